#!/usr/bin/env bash
# A driver that is stopped (SIGSTOP) for longer than a request usually takes is slow, not
# gone: TTY mode waits for it, the keys typed meanwhile go out as data once it runs again, and
# the console never says the driver is not loaded. A driver killed while stopped is gone: the
# keys typed while it was stopped were meant for TTY mode, and none of them answers the
# driver-missing report or drives a menu.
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

kill -STOP "$velmard_pid"
sleep 0.3 # TTY mode waits for the stopped driver's reply
typed "xDS"
sleep 0.3
kill_driver
wait_row 1 "Driver is not loaded, SPACE"
sleep 0.5 # time for a key that had not been dropped to answer the report
row_has 1 "Driver is not loaded, SPACE" || fail "a key typed before the report answered it"
keys Space
wait_row 2 "Q(uit:"
sleep 0.3
row_blank 3 || fail "a key typed before the report drove a menu: $(row 3)"
quit_console
echo PASS
