#!/usr/bin/env bash
# Processor time of the console and velmard together during 10 s of TTY mode on an idle
# connected channel, as a share of one core: channel 0 in character mode (going on line), then
# a virtual call to the echo host in packet mode. Target: below 0.3% each.
# Usage: bench/tty_idle_cpu.sh [build-dir]   (default: build)
set -euo pipefail
. "$(dirname "$0")/cpu_lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"
status=0

keys O
wait_row 6 "Reset link?:"
keys N
wait_for "Type PACKET to go to packet mode."
measure "TTY mode, channel 0, character mode" 10 0.3 || status=1
keys C-z
wait_row 2 "Q(uit:"

keys M S
wait_row 5 "state= P"
keys Space
wait_row 2 "Q(uit:"
call_echo_host
measure "TTY mode, call to the echo host, packet mode" 10 0.3 || status=1
keys C-z
wait_row 3 "S(tatus :"
keys Space
wait_row 2 "Q(uit:"
keys Q
wait_for "clear device"
keys Y
wait_exit >/dev/null
exit $status
