#!/usr/bin/env bash
# PAD parameters of channel 0 in character mode: read, changed and read again through the set
# menu, and the echo seen in TTY mode once it is on. The full display needs packet mode.
. "$(dirname "$0")/lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"

keys P
wait_row 3 "PAD parameters:  S(et,  R(ead:"
# R outside packet mode does nothing and asks for no channel.
keys R
wait_row 3 "PAD parameters:  S(et,  R(ead:"
row 4 | grep -qF "Channel" && fail "R asked for a channel in character mode"

keys S
wait_row 4 "Enter Channel Number [0-F] :"
keys 0
wait_row 6 "E(cho enable, P(arity enable, C(har forward, T(imeout forward :"

# Echo: off as loaded; switched on, the sub-options follow at once; LF on CR switched on.
keys E
wait_row 7 "echo enabled = N   change?:"
keys Y
wait_row 7 "Y enables, N disables?:"
keys Y
wait_row 8 "echo ^I = N   change?:"
keys N
wait_row 9 "echo ^H = N   change?:"
keys N
wait_row 10 "echo ESC = N   change?:"
keys N
wait_row 11 "echo LF on CR = N   change?:"
keys Y
wait_row 11 "Y enables, N disables?:"
keys Y
wait_row 12 "echo CR on LF = N   change?:"
keys N
wait_row 13 "Enter SPACE to continue..."
keys Space
wait_blank_row 7
# Read again: the new values come back from velmard.
keys E
wait_row 7 "echo enabled = Y   change?:"
keys N
wait_row 8 "echo ^I = N"
keys N
wait_row 9 "echo ^H = N"
keys N
wait_row 10 "echo ESC = N"
keys N
wait_row 11 "echo LF on CR = Y   change?:"
keys N
wait_row 12 "echo CR on LF = N"
keys N
wait_row 13 "Enter SPACE to continue..."
keys Space
wait_blank_row 13

# Forward character, two hex digits end the entry without Enter.
keys C
wait_row 7 "forward char = 00   change?:"
keys Y
wait_row 7 "ok (enter hex) :"
keys 0 d
wait_row 1 "success"
wait_row 6 "T(imeout forward :"
keys C
wait_row 7 "forward char = 0d   change?:"
keys N
wait_blank_row 7

# Forward time-out, 0 to 60 time events.
keys T
wait_row 7 "forward timeout = 00   change?:"
keys Y
wait_row 7 "ok (time events)  [ 0-60]:"
keys 1 5 Enter
wait_blank_row 7
keys T
wait_row 7 "forward timeout = 15   change?:"
keys N
wait_blank_row 7

# Parity.
keys P
wait_row 7 "parity = N   change?:"
keys Y
wait_row 7 "Y enables, N disables?:"
keys Y
wait_blank_row 7
keys P
wait_row 7 "parity = Y   change?:"
keys N
wait_blank_row 7

keys Space
wait_row 3 "PAD parameters:  S(et,  R(ead:"
keys Space
wait_row 2 "Q(uit:"

# With echo on, a key typed in TTY mode comes back twice: from velmard and from the access
# port.
go_online
wait_for "access port ready"
wait_for "Type PACKET to go to packet mode."
typed "q"
wait_for "qq"
keys C-z
wait_row 2 "Q(uit:"
quit_console
echo PASS
