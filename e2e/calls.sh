#!/usr/bin/env bash
# Calls on the simulated network: NET logins to the busy host 500 and to an unknown address,
# cleared with their causes; a call request refused for its format; an outgoing call to the
# echo host from the outgoing menu, its accept data read, its state watched, and the call
# cleared with a cause and a time-out.
. "$(dirname "$0")/lib_packet.sh"

start_in_packet_mode
keys C
wait_row 3 "N(ET login, P(C login, I(ncoming, O(utgoing, S(tatus :"

# The busy host clears the call: number busy, shown as cause 1.
keys N 3
wait_row 7 "Enter Request data (up to ^Z):"
typed "500"
keys C-z
wait_row 6 "state of chan  3 =  8, Call Cleared cause= 1, No Ports"
keys x
wait_blank_row 6
wait_row 3 "S(tatus :"
wait_blank_row 7

# An address nobody has: not obtainable, cause 7.
keys N 3
wait_row 7 "Enter Request data (up to ^Z):"
typed "123"
keys C-z
wait_row 6 "state of chan  3 =  8, Call Cleared cause= 7, Address Error"
keys x
wait_blank_row 6
wait_row 3 "S(tatus :"

# The outgoing menu on channel 4.
keys O 4
wait_row 5 "R(equest, I(nput accept data, C(lear, S(tatus :"
keys R
wait_row 6 "state of chan  4 =  0, Disconnect"
wait_row 7 "Enter Request data (up to ^Z) :"
typed "abc"
keys C-z
wait_row 1 "error = Illegal Call Format  (17),  SPACE"
keys Space
wait_row 5 "R(equest, I(nput accept data, C(lear, S(tatus :"
wait_blank_row 7

# A call to the echo host with user data; the state line stays until a key.
keys R
wait_row 7 "Enter Request data (up to ^Z) :"
typed "100*hi there"
keys C-z
wait_row 1 "success"
wait_row_re 6 "^state of chan  4 =  [12], Call Acc"
keys x
wait_blank_row 7
wait_row_re 5 "S\(tatus :$"
# The watch ends when the call request is accepted (or runs on if it already was: the key,
# harmless at the menu, ends it). Until its accept data is read the call stays in Call Acc.
keys S
wait_row 6 "state of chan  4 =  2, Call Acc"
keys x
wait_row_re 5 "S\(tatus :$"

# The accept data the echo host returned.
keys I
wait_row 8 "Call Request/Accept data read :[echo]"
wait_row 6 "state of chan  4 =  3, Connect"
keys x
wait_blank_row 8

# The state watch runs while nothing changes, until a key.
keys S
wait_row 6 "state of chan  4 =  3, Connect"
sleep 0.5
wait_row 5 "S(tatus : S"
keys x
wait_row_re 5 "S\(tatus :$" # the menu drawn again

# Clear with cause 3 and a time-out of 5 seconds; the watch shows the clearing finish.
keys C
wait_row 7 "Enter clear cause code  [0-7]:"
keys 9 Enter # out of range: asked again
wait_row 7 "Enter clear cause code  [0-7]:"
keys 3 Enter
wait_row 7 "Enter clear cause code  [0-7]:3   Access Denied"
wait_row 8 "Enter timeout in seconds  [ 1-60]:"
keys 0 Enter # below the range: asked again
wait_row 8 "Enter timeout in seconds  [ 1-60]:"
keys 5 Enter
wait_row 8 "Enter timeout in seconds  [ 1-60]:5     OK to clear?:"
keys N
wait_row 8 "   try again?:"
keys Y
wait_row 7 "Enter clear cause code  [0-7]:"
keys 3 Enter 5 Enter
wait_row 8 "OK to clear?:"
keys Y
wait_row 8 "Hit key to abort wait..."
wait_row 6 "state of chan  4 =  0, Disconnect"
keys x
wait_row 5 "R(equest, I(nput accept data, C(lear, S(tatus :"
keys Space
wait_row 3 "N(ET login, P(C login, I(ncoming, O(utgoing, S(tatus :"
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
