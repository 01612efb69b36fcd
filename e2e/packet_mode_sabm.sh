#!/usr/bin/env bash
# M P on the sim network: the driver goes to packet mode and starts its link without the
# escapes; the access port takes the SABM as the switch to packet mode, so a NET login to the
# login host works as after W or S.
. "$(dirname "$0")/lib.sh"

start_with_status
wait_row 2 "Q(uit:"
keys M
wait_row 3 "P(acket"
keys P
wait_row 1 "success"
keys Space
wait_row 2 "Q(uit:"
status_read P
keys C N 3
wait_row 7 "Enter Request data (up to ^Z):"
typed "200"
keys C-z
wait_row 5 "Type ^Z to exit TTY mode"
wait_for "login:"
typed "guest"
keys Enter
wait_for "Password:"
typed "pw"
keys Enter
wait_for "Welcome. Type help for the commands."
typed "bye"
keys Enter
wait_row 1 "state of chan  3 =  8, Call Cleared cause= 0, Normal Call End"
keys x
wait_row 3 "N(ET login"
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
