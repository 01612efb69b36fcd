# Shared by the processor-share benchmarks: the e2e helpers, and a measure of the processor
# time that the console and velmard take over a stretch of seconds.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$top/build}
export VELMARD=$build/velmard VELMAR_CONSOLE=$build/velmar-console
. "$top/e2e/lib.sh"

# Processor time of a process (all its threads) in nanoseconds: the scheduler's own count,
# finer than the clock ticks of /proc/PID/stat.
cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }

# measure LABEL SECONDS [TARGET]: prints the share of one core that each process and both
# together took; fails (after printing) when together they took TARGET percent (default 0.5)
# or more.
measure() {
  local label=$1 seconds=$2 target=${3:-0.5} console c0 d0 c1 d1
  console=$(console_pid)
  c0=$(cpu_ns "$console"); d0=$(cpu_ns "$velmard_pid")
  sleep "$seconds"
  c1=$(cpu_ns "$console"); d1=$(cpu_ns "$velmard_pid")
  awk -v l="$label" -v c=$((c1 - c0)) -v d=$((d1 - d0)) -v s="$seconds" -v g="$target" 'BEGIN {
    t = 100 * (c + d) / 1e9 / s
    printf "%s: console %.3f%%  velmard %.3f%%  together %.3f%% of one core over %d s (target < %s%%)\n",
      l, 100 * c / 1e9 / s, 100 * d / 1e9 / s, t, s, g
    exit t < g ? 0 : 1 }'
}
