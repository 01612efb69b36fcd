#!/usr/bin/env bash
# Processor time of the console and velmard together while the console idles at the main menu
# for 10 s, as a share of one core. Target: below 0.5%.
# Usage: bench/idle_cpu.sh [build-dir]   (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
export VELMARD=$build/velmard VELMAR_CONSOLE=$build/velmar-console
. "$top/e2e/lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"
console_pid=$(console_pid)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
seconds=10
c0=$(ticks "$console_pid"); d0=$(ticks "$velmard_pid")
sleep "$seconds"
c1=$(ticks "$console_pid"); d1=$(ticks "$velmard_pid")
awk -v c=$((c1 - c0)) -v d=$((d1 - d0)) -v hz="$hz" -v s="$seconds" 'BEGIN {
  printf "console %.3f%%  velmard %.3f%%  together %.3f%% of one core over %d s (target < 0.5%%)\n",
    100 * c / hz / s, 100 * d / hz / s, 100 * (c + d) / hz / s, s }'
keys Q
wait_for "clear device"
keys N
wait_exit >/dev/null
