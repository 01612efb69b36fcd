#!/usr/bin/env bash
# Two velmards joined by a TCP cable on the loopback (one listens, one connects), a console on
# each: character-mode bytes both ways, packet mode agreed by the escapes, a call from one
# console to the other, talk, and a clearing whose cause the far side shows.
. "$(dirname "$0")/lib_pair.sh"

# A port nobody listens on now.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
  echo $((20000 + RANDOM % 20000)))

start_pair_driver b --com1 "tcp-listen:$port" --port 1 --trace-log "$e2e_dir/b.trace"
start_pair_driver a --com1 "tcp:127.0.0.1:$port" --port 1 --trace-log "$e2e_dir/a.trace"
pair_journey
echo PASS
