#!/usr/bin/env bash
# NET login to the login host 200 through its dialogue: login name echoed, password not, the
# commands help, echo and date, and bye, which clears the call with cause 0 and ends TTY mode.
. "$(dirname "$0")/lib_packet.sh"

start_in_packet_mode
keys C
wait_row 3 "N(ET login, P(C login, I(ncoming, O(utgoing, S(tatus :"
keys n # folded to N
wait_row 4 "Enter Channel Number [0-F] :"
keys 2
wait_row 4 "Enter Channel Number [0-F] : 2"
wait_row 7 "Enter Request data (up to ^Z):"
typed " 200 "
keys C-z
# Call accepted, one beep, then TTY mode in the channel's window from row 5.
wait_row 5 "Type ^Z to exit TTY mode"
wait_for "simulated host"
wait_for "login:"
typed "guest"
keys Enter
wait_for "login: guest"
wait_for "Password:"
typed "s3cr3t"
keys Enter
wait_for "Welcome. Type help for the commands."
screen | grep -qF "s3cr3t" && fail "the password was echoed"
typed "help"
keys Enter
wait_for "commands: help, date, echo TEXT, bye"
typed "echo over the call"
keys Enter
wait_row_re 15 "^over the call$"
typed "date"
keys Enter
wait_for "UTC $(date -u +%Y)"
typed "bye"
keys Enter
wait_for "Goodbye"
# The host clears the call: the state and its cause on row 1, a key, and TTY mode is over.
wait_row 1 "state of chan  2 =  8, Call Cleared cause= 0, Normal Call End"
keys x
wait_row 3 "N(ET login, P(C login, I(ncoming, O(utgoing, S(tatus :"
wait_blank_row 5
# The channel is free again.
keys S 2
wait_row 6 "state of chan  2 =  0, Disconnect"
keys x
wait_row 3 "S(tatus :"
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
