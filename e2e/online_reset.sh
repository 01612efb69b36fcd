#!/usr/bin/env bash
# Going on line with a link reset: port 0, 4800 bit/s as DTE, COM1 again, DTR dropped for
# three seconds; the access port greets when DTR comes back, echoes what is typed (a TAB shown
# as spaces to the next stop), and announces packet mode after PACKET. A second reset whose DTR
# drop a key cuts short; that key is not sent.
. "$(dirname "$0")/lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"

keys O
wait_row 5 "state= C  ver=  1  rev=  0  pad avail=  1  port #= 1  PVCs=  0"
wait_row 6 "Reset link?:"
keys Y
# The port has been reset to none.
wait_row 5 "state= W"
wait_row 5 "port #= 0"
wait_row 6 "Reset link?:Y    1(200, 2(400, 4(800 :"
keys 4
wait_row 6 "4   as DTE?:"
keys Y
wait_row 6 "Y   using COM1?:"
keys Y
# Three seconds of DTR off, then TTY mode over rows 1 to 24.
wait_row 1 "Type ^Z to exit TTY mode"
wait_for "access port ready"
typed "hi there"
keys Enter
wait_for "hi there"
typed $'a\tb'
keys Enter
wait_for "a     b"
typed "packet"
keys Enter
wait_for "←←←←" # the four ESC characters of the announcement
keys C-z
wait_row 2 "Q(uit:"
wait_blank_row 1
screen | grep -qF "hi there" && fail "the window was not blanked"

# The reset left the line at 4800 bit/s, XON/XOFF on, DTE, on port 1 in character mode.
keys L C R
wait_row 24 "LINE char: baud 4800   len= 8  parity= N  stop= 0  xon_xoff= Y  dxe= DTE"
keys Space Space
wait_row 2 "Q(uit:"
keys D S
wait_row 5 "state= C"
wait_row 5 "port #= 1"
keys Space
wait_row 2 "Q(uit:"

# A key during the DTR drop ends it and is consumed: it never reaches the access port.
keys O
wait_row 6 "Reset link?:"
keys Y
wait_row 6 "1(200, 2(400, 4(800 :"
keys 2
wait_row 6 "as DTE?:"
keys Y
wait_row 6 "using COM1?:"
keys Y
keys z
wait_row 1 "Type ^Z to exit TTY mode"
wait_for "access port ready"
typed "ok"
keys Enter
wait_for "ok"
screen | grep -qF "z" && fail "the key that cut the DTR drop short was sent"
keys C-z
wait_row 2 "Q(uit:"
keys L C R
wait_row 24 "LINE char: baud 2400 "
keys Space Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
