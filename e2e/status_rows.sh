#!/usr/bin/env bash
# The status display (F) in TTY mode: going on line, the window of rows 1 to 24 gives up row 1
# to the result line and row 24 to the I/O status line; the I/O menu's TTY mode keeps its own
# window of rows 5 to 23. With the display off again nothing is written on rows 1 and 24.
. "$(dirname "$0")/lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"

keys F
go_online 2
wait_row 1 "success"
wait_row_re 24 "^incnt +[0-9]+   inst [0-9]   outst [0-9]  recv  [YN]  xmit [YN]"
wait_for "access port ready"
typed "status"
wait_for "status"
# Once the greeting and the echo have been read, the line shows an idle channel.
wait_row 24 "incnt    0   inst 0   outst 0  recv  N  xmit Y"
row 1 | grep -qF "Type ^Z" && fail "the window reached row 1"
keys C-z
wait_row 2 "Q(uit:"
wait_blank_row 24
wait_blank_row 1

keys I
wait_row 3 "T(ty, O(utput, I(nput, F(ilesend, C(kstatus, D(ump, S(tuff, W(indow :"
keys T
wait_row 5 "Type ^Z to exit TTY mode"
wait_row 24 "incnt    0   inst 0   outst 0  recv  N  xmit Y"
typed "rows"
wait_row 6 "rows"
keys C-z
wait_row 3 "T(ty, O(utput"
wait_blank_row 5
keys Space
wait_row 2 "Q(uit:"

# Display off; the main menu's space bar clears the screen.
keys F Space
wait_blank_row 24
wait_blank_row 1
keys I T
wait_row 5 "Type ^Z to exit TTY mode"
typed "quiet"
wait_row 6 "quiet"
sleep 0.3
[ -z "$(row 24 | tr -d ' ')" ] || fail "row 24 written with the display off: $(row 24)"
[ -z "$(row 1 | tr -d ' ')" ] || fail "row 1 written with the display off: $(row 1)"
keys C-z
wait_blank_row 5
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
