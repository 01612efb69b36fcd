#!/usr/bin/env bash
# A small mutation check: each mutation below changes one of the protocol's key comparisons in a
# scratch copy of the tree, and the whole suite must then fail. Prints each as caught or
# survived; exits 1 when one survived (or did not apply or build).
#
#   scripts/mutate.sh            every mutation (a build and a suite run each: minutes)
#   scripts/mutate.sh NAME...    only these
#   scripts/mutate.sh --list     the names
#
# A mutation names the text to find and what to put instead; the file is found by searching
# velmard/ for that text, so that the mutation follows its line when code moves between files.
# The text must occur in exactly one file.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# name | what to find | what to put instead
mutations=(
  "x25-receive-window|seq(p.ps - ch.pr_sent) >= ch.call.rx_window|seq(p.ps - ch.pr_sent) > ch.call.rx_window"
  "x25-send-window|seq(ch.vs - ch.acked) < ch.call.tx_window|seq(ch.vs - ch.acked) <= ch.call.tx_window"
  "x25-pr-range|seq(pr - ch.acked) > seq(ch.vs - ch.acked)|seq(pr - ch.acked) > seq(ch.vs - ch.acked) + 1"
  "read-more-waits|c.in.empty() ? no_more_input : more_input|c.in.empty() ? more_input : no_more_input"
  "output-blocked|return output_blocked;|return output_pending;"
  "lapb-nr-range|if (acked > sent_) {|if (acked > sent_ + 1) {"
  "lapb-ns-sequence|if (f.ns != vr_) {|if (false) {"
  "lapb-send-window|next_ < static_cast<size_t>(cfg_.window) &&|next_ <= static_cast<size_t>(cfg_.window) &&"
  "lapb-n2|if (retries_ >= cfg_.n2)|if (retries_ > cfg_.n2)"
  "hdlc-fcs|!= kFcsGood|!= kFcsGood && false"
  "x25-rr-half-window|return window > 2 ? (window + 1) / 2 : window;|return window;"
  "xot-write-blocked|state_ == State::open && !write_blocked_) {|state_ == State::open) {"
  "board-clearing-kept|b.clearing_unreported = chans_[ch].cleared ? 1 : 0;|b.clearing_unreported = 0;"
  "xot-output-window|kOutputLimit = 2 * kWindowPackets * (kHeaderSize + kMaxPacket);|kOutputLimit = 64 * 1024;"
)

if [ "${1:-}" = "--list" ]; then
  for m in "${mutations[@]}"; do echo "${m%%|*}"; done
  exit 0
fi
selected=("$@")

scratch=$(mktemp -d /tmp/velmar-mutate.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
echo "mutate: scratch copy in $scratch"
(cd "$top" && tar --exclude='./build*' --exclude='./.git' -cf - .) | (cd "$scratch" && tar -xf -)
cmake -S "$scratch" -B "$scratch/build" -G Ninja -DVELMAR_BENCH=OFF >/dev/null
ninja -C "$scratch/build" >/dev/null
run_suite() {
  (cd "$scratch/build" && ctest -j "$(nproc)" --timeout 120 --stop-on-failure >/dev/null 2>&1)
}
if ! run_suite; then
  echo "mutate: the suite fails without any mutation; nothing to measure" >&2
  exit 1
fi

caught=0 survived=0 broken=0
for m in "${mutations[@]}"; do
  IFS='|' read -r name from to <<<"$m"
  if [ ${#selected[@]} -gt 0 ] && [[ ! " ${selected[*]} " =~ " $name " ]]; then continue; fi
  mapfile -t files < <(cd "$scratch" && grep -rlF -- "$from" velmard || true)
  if [ ${#files[@]} -ne 1 ]; then
    echo "$name: NOT APPLIED (its text is in ${#files[@]} files)"
    broken=$((broken + 1))
    continue
  fi
  file="$scratch/${files[0]}"
  cp "$file" "$file.orig"
  FROM="$from" TO="$to" perl -pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/g' "$file"
  if ! ninja -C "$scratch/build" >/dev/null 2>&1; then
    echo "$name: DID NOT BUILD (${files[0]})"
    broken=$((broken + 1))
  elif run_suite; then
    echo "$name: survived (${files[0]})"
    survived=$((survived + 1))
  else
    echo "$name: caught (${files[0]})"
    caught=$((caught + 1))
  fi
  # Back as it was, and newer than the mutant's objects, so that the next build redoes them.
  mv "$file.orig" "$file"
  touch "$file"
done
ninja -C "$scratch/build" >/dev/null 2>&1 || true
echo "mutations: $caught caught, $survived survived, $broken not applied or not built"
[ "$survived" -eq 0 ] && [ "$broken" -eq 0 ]
