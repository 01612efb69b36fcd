#!/usr/bin/env bash
# Going on line without a link reset: TTY mode on channel 0 over rows 1 to 24 with the
# simulated network's access port, then the I/O status watch on channel 0.
. "$(dirname "$0")/lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"

keys O
wait_row 6 "Reset link?:"
keys N
wait_row 1 "Type ^Z to exit TTY mode"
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
for _ in $(seq 100); do
  [ -z "$(row 24 | tr -d ' ')" ] && break
  sleep 0.05
done
[ -z "$(row 24 | tr -d ' ')" ] || fail "row 24 not erased after the watch: $(row 24)"
row 4 | grep -qF "Enter Channel" && fail "the key that ended the watch reached the menu"
keys Space
wait_row 2 "Q(uit:"

keys Q
wait_for "clear device"
keys Y
code=$(wait_exit)
[ "$code" = 0 ] || fail "console exit code $code"
echo PASS
