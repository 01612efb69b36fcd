#!/usr/bin/env bash
# A console that leaves without clearing the device leaves its call up: the next console finds
# velmard still in packet mode and the call to the echo host connected, and talks on it.
. "$(dirname "$0")/lib_packet.sh"

start_in_packet_mode
call_echo_host
typed "first console"
wait_row 6 "first console"
keys C-z
wait_row 3 "S(tatus :"
keys Space
wait_row 2 "Q(uit:"
quit_console

# The next console, in a new session.
restart_console
wait_row 2 "Q(uit:"
status_read P
wait_row 2 "Q(uit:"
keys C S 1
wait_row 6 "state of chan  1 =  3, Connect"
keys x
wait_row 3 "S(tatus :"
keys Space
wait_row 2 "Q(uit:"
keys I T 1
wait_row 5 "Type ^Z to exit TTY mode"
typed "second console"
wait_row 6 "second console"
keys C-z
wait_blank_row 5
keys Space
wait_row 2 "Q(uit:"
# Quitting with Y clears the device: the next start finds character mode.
quit_console Y
restart_console
wait_row 2 "Q(uit:"
status_read
wait_row 2 "Q(uit:"
quit_console
echo PASS
