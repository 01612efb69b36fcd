#!/usr/bin/env bash
# Driver timers on channel 0 in character mode: a timer started and watched until it stops,
# a second start refused while one runs, the check loop ended by a key, and a timer ended.
. "$(dirname "$0")/lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"

keys T
wait_row 3 "S(tart a timer, E(nd a timer, C(heck on timer :"

# Never started: STOPPED at once, a key ends the check.
keys C
wait_row 5 "Hit any key to stop check loop."
wait_row 6 "STOPPED..."
keys x
wait_blank_row 6

# A 3-second timer: RUNNING while it runs, then STOPPED when velmard writes the flag.
keys S
wait_row 5 "enter length in seconds [  0-120]:"
row 4 | grep -qF "Channel" && fail "a channel was asked in character mode"
keys 3 Enter
wait_row 1 "success"
keys C
wait_row 6 "RUNNING..."
wait_row 6 "STOPPED..." # within 10 s
keys x
wait_blank_row 5

# A second start while one runs is refused; the error waits for a key.
keys S 6 0 Enter
wait_row 1 "success"
keys S 6 0 Enter
wait_row 1 "error = Timer Running  (24),  SPACE"
keys Space
wait_row 3 "S(tart a timer, E(nd a timer, C(heck on timer :"
wait_blank_row 5

# A key during RUNNING ends the check loop and is consumed: an s does not start a timer.
keys C
wait_row 6 "RUNNING..."
keys s
wait_blank_row 6
sleep 0.3
row 5 | grep -qF "enter length" && fail "the key that ended the check reached the timer menu"
wait_row 3 "S(tart a timer, E(nd a timer, C(heck on timer :"

# Ended: a new timer may start at once, and it runs out.
keys E
wait_row 1 "success"
keys S 1 Enter
wait_row 1 "success"
row 1 | grep -qF "Timer Running" && fail "the ended timer still ran"
keys C
wait_row 6 "STOPPED..."
keys x
wait_blank_row 5

keys Space
wait_blank_row 3
wait_row 2 "Q(uit:"
quit_console
echo PASS
