#!/usr/bin/env bash
# Two velmards on a TCP cable, faults on the far side: while the far driver is stopped, a
# clearing gets no confirmation and ends after its time-out with cause 9 (the far side, going
# on, learns the cause given), and a NET login nobody answers is ended by a key; when the far
# driver dies the call is lost with cause 13.
. "$(dirname "$0")/lib_pair.sh"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
  echo $((20000 + RANDOM % 20000)))
start_pair_driver b --com1 "tcp-listen:$port" --port 1 --trace-log "$e2e_dir/b.trace"
b_pid=${pair_pids[-1]}
start_pair_driver a --com1 "tcp:127.0.0.1:$port" --port 1 --trace-log "$e2e_dir/a.trace"
start_pair_console a
start_pair_console b
pair_packet_mode
pair_call

# b leaves TTY mode (the call stays) and idles in its call menu; then its driver stops.
on b
keys C-z
wait_row 3 "N(ET login, P(C login"
kill -STOP "$b_pid"
pair_clear_from_a 2 2
wait_row 6 "state of chan  1 =  4, Clear Cnf Pndg"
wait_row 6 "state of chan  1 =  8, Call Cleared cause= 9, Confirm Timeout"
keys x
wait_row 6 "state of chan  1 =  0, Disconnect"
keys x
wait_row_re 5 "S\(tatus :$"
# A NET login that nobody answers, ended by a key.
keys Space
wait_row 3 "N(ET login, P(C login"
keys N 2
wait_row 7 "Enter Request data (up to ^Z):"
typed "777"
keys C-z
wait_row 6 "state of chan  2 =  1, Call Acc Pndg"
keys x
wait_for "ABORTING login..."
keys x
wait_blank_row 8
wait_row_re 3 "S\(tatus :$"
keys O 1
wait_row 5 "R(equest, I(nput accept data, C(lear, S(tatus :"
kill -CONT "$b_pid"
# The clear request reaches b once its driver runs again: the cause a gave.
on b
keys S 1
wait_row 6 "state of chan  1 =  8, Call Cleared cause= 2, Host Unavail"
keys x
wait_row 3 "S(tatus :"
keys Space
wait_row 2 "Q(uit:"
on a
keys Space Space
wait_row 2 "Q(uit:"

# A second call; then b's driver dies: the cable drops and a's call is lost.
pair_call
{ kill -KILL "$b_pid" && wait "$b_pid"; } 2>/dev/null || true
on a
wait_row 1 "state of chan  1 =  8, Call Cleared cause=13, Remote Velmar Lost"
keys x
wait_row 3 "N(ET login, P(C login"
wait_blank_row 5
keys Space
wait_row 2 "Q(uit:"
quit_pair_console a
echo PASS
