#!/usr/bin/env bash
# Two drivers calling each other over XOT on the loopback, each driver's gateway the other's
# listener: both devices are in packet mode from the start, character mode is refused, a call
# from a reaches b with a's address, the consoles talk, and a's clearing reaches b with its
# cause.
. "$(dirname "$0")/lib_pair.sh"

# Ports nobody listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
    echo $((20000 + RANDOM % 20000))
}
port_a=$(free_port)
port_b=$(free_port)
# The journey accepts with data: fast select on every call (XOT asks for it only for long call
# data).
start_pair_driver a --com1 "xot:127.0.0.1:$port_b" --xot-listen "$port_a" --address 1111 \
  --fast-select always --port 1 --trace-log "$e2e_dir/a.trace"
start_pair_driver b --com1 "xot:127.0.0.1:$port_a" --xot-listen "$port_b" --address 2222 \
  --fast-select always --port 1 --trace-log "$e2e_dir/b.trace"

for n in a b; do
  tmux -f /dev/null new-session -d -s "$n" -x 80 -y 25 \
    "VELMAR_SOCKET='$e2e_dir/$n/driver.sock' '$VELMAR_CONSOLE'; echo \$? >'$e2e_dir/$n/exit'; sleep 30"
  tmux set-option -t "$n" remain-on-exit on >/dev/null
  on "$n"
  wait_row 2 "Q(uit:"
  status_read P
  wait_row 2 "Q(uit:"
done

# No character mode on an XOT line.
on a
keys M
wait_row 3 "C(haracter"
keys C
wait_for "Illegal Packet RQ"
keys Space Space
wait_row 2 "Q(uit:"

pair_call
wait_trace b "channel 1 incoming call from 1111"
# The caller's status: its gateway and listener, and the call with the connection it has.
out=$("$VELMARD" --status --socket "$e2e_dir/a/driver.sock") || fail "--status on a: $?"
grep -qxF "  xot gateway 127.0.0.1:$port_b, listening on 127.0.0.1:$port_a" <<<"$out" ||
  fail "a's XOT port in its status: $out"
grep -qE "^channel 1: connected(, accept data unread)?, LCN [0-9]+, from 1111 to [0-9]+ via 127.0.0.1:$port_b, packet size 128/128, window 2/2 \(send/receive\)$" <<<"$out" ||
  fail "a's call in its status: $out"
pair_clear_from_a 3 5
wait_row 6 "state of chan  1 =  0, Disconnect"
keys x
wait_row_re 5 "S\(tatus :$"
on b
wait_row 1 "state of chan  1 =  8, Call Cleared cause= 3, Access Denied"
keys x
wait_row 3 "N(ET login, P(C login"
keys Space
wait_row 2 "Q(uit:"
on a
keys Space Space
wait_row 2 "Q(uit:"
wait_trace a "xot ch 1 connection closed"

quit_pair_console a
quit_pair_console b
echo PASS
