#!/usr/bin/env bash
# A driver that is stopped (SIGSTOP) for longer than a request usually takes is slow, not
# gone: TTY mode waits for it, the keys typed meanwhile go out as data once it runs again, and
# the console never says the driver is not loaded.
. "$(dirname "$0")/lib.sh"

start_with_status
go_online
wait_for "Type PACKET to go to packet mode."

kill -STOP "$velmard_pid"
typed "slow but alive"
sleep 4.5
screen_has "Driver is not loaded" && { kill -CONT "$velmard_pid"; fail "a stopped driver was taken for gone"; }
kill -CONT "$velmard_pid"
# The access port echoes what was typed while the driver was stopped.
wait_for "slow but alive"
screen_has "Driver is not loaded" && fail "a stopped driver was taken for gone"
keys C-z
wait_row 2 "Q(uit:"
status_read
wait_row 1 "success"
quit_console
echo PASS
