#!/usr/bin/env bash
# Going on line without a link reset: TTY mode on channel 0 over rows 1 to 24 with the
# simulated network's access port, then the I/O status watch on channel 0.
. "$(dirname "$0")/lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"

go_online
wait_for "access port ready"
typed "hello"
wait_for "hello"
keys C-z
wait_row 2 "D(ev, M(ode, O(nline"
screen | grep -qF "hello" && fail "the window was not blanked at the end of TTY mode"

# The I/O menu in character mode works on channel 0 without asking; C watches the status.
keys I
wait_row 3 "T(ty, O(utput, I(nput"
keys C
wait_row 24 "incnt    0   inst 0"
keys x
wait_blank_row 24 # erased after the watch
row 4 | grep -qF "Enter Channel" && fail "the key that ended the watch reached the menu"
keys Space
wait_row 2 "Q(uit:"

quit_console Y
echo PASS
