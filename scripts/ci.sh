#!/usr/bin/env bash
# What CI runs (.ci/run calls it), in stages that also run one by one:
#
#   scripts/ci.sh            every stage below, in this order
#   scripts/ci.sh format     clang-format --dry-run -Werror over every C++ file of the tree
#   scripts/ci.sh gcc        ./test: the g++ build (warnings are errors) and the whole suite
#   scripts/ci.sh clang      the clang build of everything (warnings are errors) with
#                            AddressSanitizer, UndefinedBehaviorSanitizer and the fuzz targets,
#                            into build-clang/, and the whole suite on it
#   scripts/ci.sh fuzz       each fuzz target of build-clang/ for FUZZ_SECONDS (5) from its
#                            corpus in tests/fuzz/corpus (needs the clang stage's build), with
#                            the fixed FUZZ_SEED (1) so that a run is repeated as it was;
#                            FUZZ_SEED=0 picks a new one each time
#
# Arguments after the stage go to ctest (gcc and clang stages), e.g. scripts/ci.sh clang -R Xot.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

# Tests that cannot run under the sanitizers, by name, each with its reason. Empty today: every
# test of the suite runs under them.
sanitizer_skips=()

stage_format() {
  local files
  mapfile -t files < <(find src velmard proto tests bench -name '*.cpp' -o -name '*.h' | sort)
  clang-format --dry-run -Werror "${files[@]}"
  echo "format: ${#files[@]} files formatted"
}

stage_gcc() {
  "$top/test" "$@"
}

stage_clang() {
  # -O1 with line tables: the sanitizers' usual level, and the build takes half the time of
  # -O2 -g while the reports still name file and line.
  cmake -S "$top" -B "$top/build-clang" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DVELMAR_WERROR=ON -DVELMAR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" >/dev/null
  ninja -C "$top/build-clang"
  # Reports go to files as well as failing the program: a detached driver's stderr is
  # /dev/null, and its report would be lost otherwise.
  local reports="$top/build-clang/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  local skip=() entry
  for entry in "${sanitizer_skips[@]}"; do
    echo "clang: skipped under the sanitizers: ${entry%%|*} (${entry#*|})"
    skip+=("${entry%%|*}")
  done
  local exclude=()
  if [ ${#skip[@]} -gt 0 ]; then
    exclude=(-E "^($(
      IFS='|'
      echo "${skip[*]}"
    ))\$")
  fi
  local rc=0
  (cd "$top/build-clang" &&
    ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:strict_string_checks=1" \
      UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1" \
      ctest --output-on-failure -j "$jobs" "${exclude[@]}" "$@") || rc=$?
  if compgen -G "$reports/*" >/dev/null; then
    echo "clang: sanitizer reports:"
    cat "$reports"/*
    rc=1
  fi
  return $rc
}

stage_fuzz() {
  local seconds=${FUZZ_SECONDS:-5} seed=${FUZZ_SEED:-1} targets=() t
  for t in "$top"/build-clang/tests/*_fuzz; do
    [ -x "$t" ] && targets+=("$t")
  done
  if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no targets in build-clang/tests (run the clang stage first)" >&2
    return 1
  fi
  local work="$top/build-clang/fuzz"
  rm -rf "$work"
  mkdir -p "$work"
  # New inputs go to a scratch directory (the first one named), so that the corpus kept in the
  # repository changes only by hand (merge new finds with -merge=1).
  run_target() {
    local t=$1 name
    name=$(basename "$t")
    mkdir -p "$work/$name" "$top/tests/fuzz/corpus/$name"
    if "$t" -max_total_time="$seconds" -seed="$seed" -max_len=512 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$name-" "$work/$name" "$top/tests/fuzz/corpus/$name" \
      >"$work/$name.log" 2>&1; then
      echo "fuzz: $name $(grep -o 'Done [0-9]* runs' "$work/$name.log" || true) in ${seconds} s"
    else
      echo "fuzz: $name FAILED; its log:"
      tail -n 60 "$work/$name.log"
      return 1
    fi
  }
  local pids=() rc=0 i=0 p
  for t in "${targets[@]}"; do
    run_target "$t" &
    pids+=($!)
    i=$((i + 1))
    if [ $((i % jobs)) -eq 0 ]; then
      for p in "${pids[@]}"; do wait "$p" || rc=1; done
      pids=()
    fi
  done
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  return $rc
}

"$top/scripts/setup.sh"
if [ $# -gt 0 ]; then
  stage=$1
  shift
  case "$stage" in
  format | gcc | clang | fuzz) "stage_$stage" "$@" ;;
  *)
    echo "usage: scripts/ci.sh [format|gcc|clang|fuzz] [ctest arguments]" >&2
    exit 2
    ;;
  esac
  exit
fi

passed=0 failed=0
for stage in format gcc clang fuzz; do
  start=$(date +%s)
  if "stage_$stage"; then
    passed=$((passed + 1))
    echo "ci: stage $stage passed in $(($(date +%s) - start)) s"
  else
    failed=$((failed + 1))
    echo "ci: stage $stage FAILED after $(($(date +%s) - start)) s"
  fi
done
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
