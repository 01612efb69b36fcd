#!/usr/bin/env bash
# Processor time of the console and velmard together while the console idles at the main menu
# for 10 s, as a share of one core. Target: below 0.05% (about 0).
# Usage: bench/idle_cpu.sh [build-dir]   (default: build)
set -euo pipefail
. "$(dirname "$0")/cpu_lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"
status=0
measure "main menu" 10 0.05 || status=1
keys Q
wait_for "clear device"
keys N
wait_exit >/dev/null
exit $status
