#!/usr/bin/env bash
# A call from the console to an XOT peer (e2e/rfc1613_peer.py, written from RFC 1613) that
# answers on another logical channel than the call request's and uses a new one for every
# packet: the call connects, carries data both ways and clears from the console; the peer's
# clear of the next call during its set-up ends that call at once with its cause.
. "$(dirname "$0")/lib_pair.sh"

python3 "$(dirname "$0")/rfc1613_peer.py" "$e2e_dir/peer.port" &
pair_pids+=($!)
for _ in $(seq 100); do
  [ -s "$e2e_dir/peer.port" ] && break
  sleep 0.05
done
[ -s "$e2e_dir/peer.port" ] || fail "the XOT peer did not start"
start_pair_driver a --com1 "xot:127.0.0.1:$(cat "$e2e_dir/peer.port")" --address 1111 \
  --port 1 --trace-log "$e2e_dir/a.trace"
tmux -f /dev/null new-session -d -s a -x 80 -y 25 \
  "VELMAR_SOCKET='$e2e_dir/a/driver.sock' '$VELMAR_CONSOLE'; echo \$? >'$e2e_dir/a/exit'; sleep 30"
tmux set-option -t a remain-on-exit on >/dev/null
on a
wait_row 2 "Q(uit:"
status_read P
wait_row 2 "Q(uit:"

keys C N 1
wait_row 7 "Enter Request data (up to ^Z):"
typed "2222"
keys C-z
wait_row 5 "Type ^Z to exit TTY mode"
typed "ping"
# The keys go in one packet or several; each comes back behind "echo: ".
echoed() { [ "$(row 6 | sed 's/echo: //g')" = "ping" ]; }
retry echoed || fail "the peer's echo never came back whole: $(row 6)"
wait_trace a "xot ch 1 call to 2222"
trace_has a "unassigned" && fail "a packet of the call was taken for one on another channel"
pair_clear_from_a 3 5
wait_row 6 "state of chan  1 =  0, Disconnect"
wait_trace a "xot ch 1 connection closed"
keys x
wait_row_re 5 "S\(tatus :$"
keys Space Space
wait_row 2 "Q(uit:"

# The second call: the peer clears it at once (number busy), on yet another channel.
keys C N 1
wait_row 7 "Enter Request data (up to ^Z):"
typed "2222"
keys C-z
wait_trace a "x25 ch 1 p2->p1 clear-indication cause 0x01"
wait_row 6 "state of chan  1 =  8, Call Cleared cause= 1, No Ports"
keys x
wait_blank_row 6
wait_row 3 "S(tatus :"
keys Space
wait_row 2 "Q(uit:"
quit_pair_console a
echo PASS
