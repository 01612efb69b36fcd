#!/usr/bin/env bash
# Processor time of the console and velmard together during 10 s of the timer check loop
# ("RUNNING..." on a 60-second timer), as a share of one core. Target: below 0.1% (about 0;
# the loop writes its line 2.5 times a second).
# Usage: bench/timer_check_cpu.sh [build-dir]   (default: build)
set -euo pipefail
. "$(dirname "$0")/cpu_lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"
keys T
wait_row 3 "S(tart a timer, E(nd a timer, C(heck on timer :"
keys S 6 0 Enter
wait_row 1 "success"
keys C
wait_row 6 "RUNNING..."
status=0
measure "timer check loop" 10 0.1 || status=1
keys x
wait_blank_row 6
keys E
keys Space
wait_row 2 "Q(uit:"
keys Q
wait_for "clear device"
keys N
wait_exit >/dev/null
exit $status
