#!/usr/bin/env bash
# A 5,000-character paste into the NET login's call data entry, menu letters and spaces among
# it: the entry keeps its first 60 characters and places no call until ^Z; the rest only beeps.
# The call then goes to the echo host with the kept user data, and no key of the paste has
# driven a menu.
. "$(dirname "$0")/lib_packet.sh"

paste="100*"
while [ "${#paste}" -lt 5000 ]; do paste="${paste}DTMPQ CNI O "; done
paste=${paste:0:5000}

start_in_packet_mode
keys C
wait_row 3 "N(ET login, P(C login, I(ncoming, O(utgoing, S(tatus :"
keys N 1
wait_row 7 "Enter Request data (up to ^Z):"
typed "$paste"
# The entry shows the first 60 characters and waits: no call, the status line still holds the
# result of the status read before.
wait_row 7 "Enter Request data (up to ^Z):${paste:0:49}"
sleep 0.5 # the last keys of the paste have been read (and refused)
row_has 8 "${paste:50:10}" || fail "the entry does not end with the 60th character: $(row 8)"
[ "$(row 1)" = "success" ] || fail "something happened before ^Z: $(row 1)"
row_blank 9 || fail "the paste went on past the entry: $(row 9)"
keys C-z
wait_row 5 "Type ^Z to exit TTY mode"
# On the call to the echo host: what is typed comes back.
typed "still here"
wait_for "still here"
keys C-z
wait_row 3 "N(ET login, P(C login, I(ncoming, O(utgoing, S(tatus :"
keys O 1 C
wait_row 7 "Enter clear cause code  [0-7]:"
keys 0 Enter 5 Enter Y
wait_for "Hit key to abort wait..."
keys x
wait_row 5 "R(equest, I(nput accept data, C(lear, S(tatus :"
keys Space Space
wait_blank_row 3
quit_console
echo PASS
