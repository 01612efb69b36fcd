#!/usr/bin/env bash
# Incoming calls from the simulated network's caller 999: a PC login accepted on request with
# typed accept data, then TTY mode with the caller's greeting and echo; the same step by step
# from the incoming menu (wait, watch, read, accept, clear); a PC login with auto-accept, and
# one whose wait a key ends.
. "$(dirname "$0")/lib_packet.sh"

start_in_packet_mode
keys C
wait_row 3 "N(ET login, P(C login, I(ncoming, O(utgoing, S(tatus :"

# A key ends the wait for a call before the caller rings; one more key and the menu is back.
keys P 7
wait_row 7 "Auto-accept?:"
keys N
wait_row 7 "Waiting for a call"
keys x
wait_row 8 "ABORTING wait..."
keys x
wait_blank_row 8
wait_row_re 3 "S\(tatus :$"

keys P 5
wait_row 7 "Auto-accept?:"
keys N
wait_row 7 "Auto-accept?:N     Waiting for a call"
wait_row 6 "state of chan  5 =  5, Inc Call Pndg"
# About two seconds later the caller rings.
wait_row 9 "Call Request data read :[999*hello]    accept the call?:"
wait_row 6 "state of chan  5 =  6, Inc Call Arr"
keys Y
wait_row 10 "Enter call accept data (up to ^Z):"
typed "welcome in"
keys C-z
wait_row 5 "Type ^Z to exit TTY mode"
wait_row 6 "hello from 999"
typed "how are you"
wait_row 7 "how are you"
keys C-z
wait_row 3 "S(tatus :"
wait_blank_row 5
wait_blank_row 7

# The call stands: clear it from the incoming menu.
keys I 5
wait_row 5 "W(ait for call, R(ead request data, A(ccept, C(lear, S(tatus :"
keys C
wait_row 6 "state of chan  5 =  3, Connect"
wait_row 7 "Enter clear cause code  [0-7]:"
keys 0 Enter 2 Enter
wait_row 8 "OK to clear?:"
keys Y
wait_row 8 "Hit key to abort wait..."
wait_row 6 "state of chan  5 =  0, Disconnect"
keys x
wait_row_re 5 "S\(tatus :$"

# Step by step on channel 5.
keys W
wait_row 1 "success"
wait_row 6 "state of chan  5 =  5, Inc Call Pndg"
keys x
wait_row_re 5 "S\(tatus :$"
keys S # watched until the call arrives
wait_row 6 "state of chan  5 =  6, Inc Call Arr"
wait_row_re 5 "S\(tatus :$"
keys R
wait_row 8 "Call Request/Accept data read :[999*hello]"
wait_row 6 "state of chan  5 =  7, Inc Acc Pndg"
keys x
wait_row_re 5 "S\(tatus :$"
keys A
wait_row 7 "Enter call accept data (up to ^Z):"
typed "step by step"
keys C-z
wait_row 1 "success"
wait_row 6 "state of chan  5 =  3, Connect"
keys x
wait_row_re 5 "S\(tatus :$"
keys Space
wait_row 3 "N(ET login, P(C login, I(ncoming, O(utgoing, S(tatus :"
keys Space
wait_row 2 "Q(uit:"
# Talk on it from the I/O menu, which asks for the channel in packet mode.
keys I
wait_row 3 "W(indow :"
keys T
wait_row 4 "Enter Channel Number [0-F] :"
keys 5
wait_row 5 "Type ^Z to exit TTY mode"
wait_row 6 "hello from 999"
typed "via io"
wait_row 7 "via io"
keys C-z
wait_blank_row 5
keys Space
wait_row 2 "Q(uit:"

# Auto-accept on channel 6: no question, straight to TTY mode.
keys C P 6
wait_row 7 "Auto-accept?:"
keys Y
wait_row 7 "Waiting for a call"
wait_row 5 "Type ^Z to exit TTY mode"
wait_row 6 "hello from 999"
keys C-z
wait_row 3 "S(tatus :"
keys S 6
wait_row 6 "state of chan  6 =  3, Connect"
keys x
wait_row 3 "S(tatus :"
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
