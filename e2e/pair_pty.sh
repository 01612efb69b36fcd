#!/usr/bin/env bash
# Two velmards joined by a pty pair that socat makes, a console on each: character-mode bytes
# both ways, packet mode agreed by the escapes, a call from one console to the other, talk,
# and a clearing whose cause the far side shows.
. "$(dirname "$0")/lib_pair.sh"

command -v socat >/dev/null || fail "socat is missing (scripts/setup.sh installs it)"
socat -d -d "pty,raw,echo=0,link=$e2e_dir/A" "pty,raw,echo=0,link=$e2e_dir/B" \
  2>"$e2e_dir/socat.log" &
pair_pids+=($!)
for _ in $(seq 100); do
  [ -e "$e2e_dir/A" ] && [ -e "$e2e_dir/B" ] && break
  sleep 0.05
done
[ -e "$e2e_dir/A" ] && [ -e "$e2e_dir/B" ] || fail "socat made no pty pair: $(cat "$e2e_dir/socat.log")"

# The journey accepts with data: fast select on every call (serial devices ask for it only
# for long call data).
start_pair_driver a --com1 "$e2e_dir/A" --port 1 --fast-select always --trace-log "$e2e_dir/a.trace"
start_pair_driver b --com1 "$e2e_dir/B" --port 1 --fast-select always --trace-log "$e2e_dir/b.trace"
pair_journey
echo PASS
