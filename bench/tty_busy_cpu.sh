#!/usr/bin/env bash
# Processor time of the console and velmard together during 10 s of TTY mode on a call to the
# sim network's character generator, which keeps the 9600 bit/s line busy, as a share of one
# core. No target (the 100% printed is no goal): it shows what a loop at the pace of the line
# costs.
# Usage: bench/tty_busy_cpu.sh [build-dir]   (default: build)
set -euo pipefail
. "$(dirname "$0")/cpu_lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"
status_read
wait_row 2 "Q(uit:"
keys M S
wait_row 5 "state= P"
keys Space
wait_row 2 "Q(uit:"
keys C N 1
wait_row 7 "Enter Request data (up to ^Z):"
typed "300"
keys C-z
wait_row 5 "Type ^Z to exit TTY mode"
sleep 2
measure "TTY mode, call to the character generator, packet mode" 10 100 || true
keys C-z
wait_row 3 "S(tatus :"
keys Space
wait_row 2 "Q(uit:"
keys Q
wait_for "clear device"
keys Y
wait_exit >/dev/null
