#!/usr/bin/env bash
# Continuous output with running numbers in character mode on channel 0: the simulated access
# port echoes every write, so the numbered strings come back into the window in order.
. "$(dirname "$0")/lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"
keys D
wait_row 3 "Device changes"
keys S
wait_row 5 "state= C"
keys Space

keys I
wait_row 3 "S(tuff, W(indow :"
keys S
wait_row 7 "continuous output, string up to ^Z (to exit: ^Z only):"
typed "1234abc"
keys C-z
wait_row 10 "delay between writes [ 0-25]:"
typed "10"
keys Enter
wait_row 10 "serialize lines?:"
keys y
wait_for "[00]abc[01]abc[02]abc"
keys Space
wait_row 3 "S(tuff, W(indow :"
[ -z "$(row 9)" ] || fail "window not blank: $(row 9)"

keys Space
keys Q
wait_for "clear device"
keys N
[ "$(wait_exit)" = 0 ] || fail "console exit code"
echo PASS
