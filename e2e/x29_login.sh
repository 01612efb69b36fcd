#!/usr/bin/env bash
# A NET login to the login host 200 as an X.29 call (--protocol-id 01000000): the host steers
# the driver's echo with PAD messages, none of which shows. P R reads echo enabled = Y at the
# login prompt and N at the password prompt; the name is echoed by the driver, the password not;
# after bye the host invites the driver to clear, and the call ends cleared with cause 0, with
# all the host sent before shown.
. "$(dirname "$0")/lib_packet.sh"

# P R on channel 2 from the main menu, the echo line as given, and back to the main menu.
pad_read_echo() {
  keys P
  wait_row 3 "PAD parameters:  S(et,  R(ead:"
  keys R 2
  wait_row 7 "echo enabled = $1"
  wait_for "SPACE to continue"
  keys x
  wait_row 3 "PAD parameters:  S(et,  R(ead:"
  keys Space
  wait_row 2 "Q(uit:"
}

# TTY mode again on the call of channel 2 (I T 2).
tty_again() {
  keys I
  wait_row 3 "T(ty, O(utput"
  keys T 2
  wait_row 5 "Type ^Z to exit TTY mode"
}

# Leaves TTY mode for the main menu, through the menu it was entered from (row 3 shows its end).
leave_tty() {
  keys C-z
  wait_row 3 "$1"
  keys Space
  wait_row 2 "Q(uit:"
}

start_driver --com1 sim --port 1 --protocol-id 01000000
start_console
wait_row 2 "Q(uit:"
status_read
keys M S
wait_row 5 "state= P"
keys Space
wait_row 2 "Q(uit:"

keys C N 2
wait_row 7 "Enter Request data (up to ^Z):"
typed "200"
keys C-z
wait_row 5 "Type ^Z to exit TTY mode"
wait_for "simulated host"
wait_for "login:"
leave_tty "S(tatus :"
pad_read_echo Y

tty_again
typed "guest"
keys Enter
wait_for "guest"
wait_for "Password:"
[ "$(screen | grep -oF guest | wc -l)" = 1 ] || fail "the name was echoed twice"
leave_tty "T(ty, O(utput"
pad_read_echo N

tty_again
typed "s3cr3t"
keys Enter
wait_for "Welcome. Type help for the commands."
screen | grep -qF "s3cr3t" && fail "the password was echoed"
typed "echo over the call"
keys Enter
wait_for "over the call"
typed "bye"
keys Enter
wait_for "Goodbye"
wait_row 1 "state of chan  2 =  8, Call Cleared cause= 0, Normal Call End"
screen | grep -q $'[\x01-\x07]\|☺\|☻' && fail "a PAD message showed on the screen"
keys x
wait_row 3 "T(ty, O(utput"
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
