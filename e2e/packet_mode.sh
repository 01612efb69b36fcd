#!/usr/bin/env bash
# Mode switching on the simulated network: a wait for packet mode ended by a key, packet mode
# reached through the wait for the access port's announcement (four ESC characters after
# PACKET), back to character mode, and packet mode at once by sending six ESC characters.
. "$(dirname "$0")/lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"

# W and S do nothing until a status read has made channel 0 active.
keys M
wait_row 3 "C(haracter,  P(acket,  W(ait for packet, S(tart packet :"
keys W
sleep 0.3
row 4 | grep -qF "waiting" && fail "W ran before channel 0 was active"
keys Space
wait_row 2 "Q(uit:"
status_read
wait_row 2 "Q(uit:"

# Nothing announced yet: a key ends the wait, the device stays in character mode.
keys M W
wait_row 4 "waiting for packet mode, hit key to abort..."
wait_row 1 "success"
keys x
wait_row 5 "state= C"
row 4 | grep -qF "Packet mode" && fail "packet mode after an aborted wait"

# TTY mode on channel 0: ask the access port for packet mode; it starts announcing.
keys Space
wait_row 2 "Q(uit:"
go_online # the wait above has read the greeting
typed "PACKET"
keys Enter
wait_for "←←←←"
keys C-z
wait_row 2 "Q(uit:"
keys M W
wait_row 5 "state= P  ver=  1  rev=  0  pad avail=  1  port #= 1  PVCs=  0"
keys Space
wait_row 2 "Q(uit:"
keys D
wait_row 3 "Device changes  [P]"
keys Space
wait_row 2 "Q(uit:"

# Back to character mode; the access port greets nobody but takes typed lines again.
keys M C
wait_row 1 "success"
keys Space
wait_row 2 "Q(uit:"
status_read
wait_row 2 "Q(uit:"

# Six ESC characters take both ends to packet mode at once.
keys M S # "packet mode set..." shows only for a moment before the status line
wait_row 5 "state= P"
wait_blank_row 4
keys Space
wait_row 2 "Q(uit:"

# In packet mode a data channel is asked for; a call to the echo host proves the link is up.
keys C N
wait_row 4 "Enter Channel Number [0-F] :"
keys 1
wait_row 7 "Enter Request data (up to ^Z):"
typed "100"
keys C-z
wait_row 5 "Type ^Z to exit TTY mode"
typed "over the link"
wait_row 6 "over the link"
keys C-z
wait_row 3 "N(ET login"
keys Space
wait_row 2 "Q(uit:"
# Character mode is refused while a call is open.
keys M C
wait_row 1 "error = Pkt Chans Open  (22),  SPACE"
keys Space
wait_row 3 "S(tart packet :"
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
