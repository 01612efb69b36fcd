#!/usr/bin/env bash
# PAD parameters in packet mode: the full display of channel 1 with echo off and then on, and
# what they do on a call to the echo host: velmard echoes typed bytes at once (LF on CR), while
# the forward character CR holds them back from the host until the CR is typed.
. "$(dirname "$0")/lib_packet.sh"

start_in_packet_mode
keys P
wait_row 3 "PAD parameters:  S(et,  R(ead:"
keys R
wait_row 4 "Enter Channel Number [0-F] :"
keys 1
wait_row 6 "parity = N"
wait_row 7 "echo enabled = N"
wait_row 8 "SPACE to continue"
keys x
wait_blank_row 8
wait_row 3 "PAD parameters:  S(et,  R(ead:"

keys S 1
wait_row 6 "T(imeout forward :"
keys E
wait_row 7 "echo enabled = N   change?:"
keys Y Y
wait_row 8 "echo ^I = N   change?:"
keys N N N
wait_row 11 "echo LF on CR = N   change?:"
keys Y Y
wait_row 12 "echo CR on LF = N   change?:"
keys N
wait_row 13 "Enter SPACE to continue..."
keys x
wait_blank_row 13
keys C
wait_row 7 "forward char = 00   change?:"
keys Y 0 d
wait_blank_row 7
keys Space
wait_row 3 "PAD parameters:  S(et,  R(ead:"
keys R 1
wait_row 15 "SPACE to continue"
expected=("parity = N" "echo enabled = Y" "TAB = N" "BACKSP = N" "ESC = N" "LF on CR = Y"
  "CR on LF = N" "FORWARD CHAR = 0d" "FORWARD TIME = 00")
for i in "${!expected[@]}"; do
  [ "$(row $((6 + i)))" = "${expected[$i]}" ] || fail "row $((6 + i)): $(row $((6 + i)))"
done
keys x
wait_blank_row 15
keys Space
wait_row 2 "Q(uit:"

call_echo_host
typed "held"
wait_row 6 "held" # velmard's echo
sleep 0.5
[ "$(row 6)" = "held" ] || fail "row 6: $(row 6)"
[ -z "$(row 7)" ] || fail "the host answered before the forward character: $(row 7)"
keys Enter
wait_row 7 "held" # the host's echo, once the CR let the packet go
keys C-z
wait_row 3 "S(tatus :"
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
