#!/usr/bin/env bash
# The device menu against velmard: port reset to none and back to port 1, a port without a
# line refused, clear device (also in packet mode, where it clears the calls and returns to
# character mode); and the link menu's RTS and break on the port.
. "$(dirname "$0")/lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"
keys D
wait_row 3 "Device changes  [?]  C(lear, R(eset, S(tatus :"

keys R
wait_row 3 "port #  [0-2]:"
keys 3 Enter # out of range: asked again
wait_row 3 "port #  [0-2]:"
keys 0 Enter
wait_row 5 "state= W  ver=  1  rev=  0  pad avail=  1  port #= 0  PVCs=  0"
wait_row 3 "Device changes  [W]"
wait_row 1 "success"
keys R 1 Enter
wait_row 5 "state= C"
wait_row 5 "port #= 1"
wait_row 3 "Device changes  [C]"
# Port 2 has no line here: the reset is refused, and says so after the status read that
# shows port 1 staying; the refusal stays on row 1 once its key has been pressed.
keys R 2 Enter
wait_row 1 "error = Illegal Port  ( 7),  SPACE"
wait_row 5 "port #= 1"
keys x
wait_row 3 "Device changes  [C]  C(lear, R(eset, S(tatus :"
row_has 1 "error = Illegal Port  ( 7),  SPACE" || fail "the refusal left row 1: $(row 1)"
keys C
wait_row 3 "are you sure ?:"
keys N
wait_row_re 3 "S\(tatus :$"
keys C Y
wait_row 1 "success"
wait_row 5 "state= C"
keys Space
wait_row 2 "Q(uit:"

# RTS and break on the port (break goes to channel 0 in character mode).
keys L M S R
wait_row 4 "Y (on), N (off)?:"
keys N
wait_row 1 "success"
keys S R Y
wait_row 1 "success"
keys S B
wait_row 1 "success"
row 4 | grep -qF "Channel" && fail "break asked for a channel in character mode"
keys Space Space
wait_row 2 "Q(uit:"

# Packet mode with a call to the echo host; clear device ends both.
keys M S
wait_row 5 "state= P"
keys Space
wait_row 2 "Q(uit:"
call_echo_host
keys C-z
wait_row 3 "S(tatus :"
keys Space
# Break in packet mode goes to a chosen channel: an interrupt on the call.
keys L M S B
wait_row 4 "Enter Channel Number [0-F] :"
keys 1
wait_row 1 "success"
keys Space Space
wait_row 2 "Q(uit:"
keys D C Y
wait_row 5 "state= C"
wait_row 3 "Device changes  [C]"
keys Space
wait_row 2 "Q(uit:"
keys M P # packet mode again: no call is left
wait_row 1 "success"
keys Space
wait_row 2 "Q(uit:"
keys C S 1
wait_row 6 "state of chan  1 =  0, Disconnect"
keys x
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
