#!/usr/bin/env bash
# velmard --status from a shell while the console is attached and a call is up: the call with
# its LCN, addresses, facilities and counters, as text and as JSON; and the call's data log
# (--data-log: a private directory, a private file with the data both ways).
. "$(dirname "$0")/lib.sh"

log_dir="$e2e_dir/data-log"
start_driver --com1 sim --port 1 --address 1111 --data-log "$log_dir"
start_console
wait_row 2 "Q(uit:"
status_read
keys M S
wait_row 5 "state= P"
keys Space
wait_row 2 "Q(uit:"

out=$("$VELMARD" --status) || fail "--status before the call: exit code $?"
grep -qE "^console: attached \(process $(console_pid), segment [0-9]+\)$" <<<"$out" ||
  fail "no console in: $out"
grep -qF "calls: none" <<<"$out" || fail "calls before the call: $out"

call_echo_host
typed "hello echo"
wait_for "hello echo"
# The echo has come back once it shows; the status reads it then.
for _ in $(seq 50); do
  out=$("$VELMARD" --status) || fail "--status: exit code $?"
  grep -qE "received [1-9][0-9]* bytes" <<<"$out" && break
  sleep 0.1
done
grep -qE "^velmard [0-9.]+, up [0-9]+:[0-9]{2}:[0-9]{2}$" <<<"$out" || fail "the first line: $out"
grep -qF "port 1: line sim, assigned, open, role DTE" <<<"$out" || fail "the port: $out"
grep -qE "^  link information-transfer \(up\), packet level ready$" <<<"$out" || fail "the link: $out"
grep -qE "^  lapb frames sent [1-9][0-9]*, received [1-9][0-9]*, retransmissions 0, resets 0, FRMR sent 0, received 0, bad frames 0$" <<<"$out" ||
  fail "the LAPB counters: $out"
grep -qE "^channel 1: connected, LCN [0-9]+, from 1111 to 100, packet size 128/128, window 2/2 \(send/receive\)$" <<<"$out" ||
  fail "the call: $out"
grep -qE "^  sent 10 bytes in ([1-9]|10) packets, received [1-9][0-9]* bytes in [1-9][0-9]* packets, resets 0$" <<<"$out" ||
  fail "the call's counters: $out"
grep -qF "  data log $log_dir/" <<<"$out" || fail "the data log's file: $out"

json=$("$VELMARD" --status --json) || fail "--status --json: exit code $?"
grep -qF '"calls":[{"channel":1,"state":3,' <<<"$json" || fail "the JSON call: $json"
command -v python3 >/dev/null || json='{}' # what follows parses it where python3 is at hand
[ "$json" = '{}' ] || python3 - "$json" <<'PY' || fail "the JSON status: $json"
import json, sys
s = json.loads(sys.argv[1])
assert s["console"]["attached"] is True and s["console"]["pid"] > 0
assert s["device"]["state"] == 3
port = s["ports"][0]
assert port["line"] == "sim" and port["assigned"] and port["role"] == "DTE"
assert port["link"]["up"] and port["link"]["frames_sent"] > 0
(call,) = s["calls"]
assert call["channel"] == 1 and call["lcn"] > 0 and call["state_name"] == "connected"
assert call["calling"] == "1111" and call["called"] == "100"
assert call["packet_size"] == {"send": 128, "receive": 128}
assert call["window"] == {"send": 2, "receive": 2}
assert call["bytes_sent"] == 10 and call["bytes_received"] >= 10 and call["resets"] == 0
PY

# The data log: the directory and the file private, the data both ways in it.
[ "$(stat -c %a "$log_dir")" = 700 ] || fail "the data log directory is $(stat -c %a "$log_dir")"
file=$(ls "$log_dir"/*-p1-ch01-100.log) || fail "no data log file: $(ls -l "$log_dir")"
[ "$(stat -c %a "$file")" = 600 ] || fail "the data log file is $(stat -c %a "$file")"
head -1 "$file" | grep -qE "^# [0-9T:.-]+Z port 1 channel 1: call to 100 \(from 1111 to 100\)$" ||
  fail "the data log's first line: $(head -1 "$file")"
sent=$(sed -n 's/^[0-9T:.-]*Z > //p' "$file" | tr -d '\n')
[ "$sent" = "hello echo" ] || fail "the data sent in the log: '$sent' in $(cat "$file")"
received=$(sed -n 's/^[0-9T:.-]*Z < //p' "$file" | tr -d '\n')
case "$received" in
*"hello echo"*) ;;
*) fail "the data received in the log: '$received'" ;;
esac

# The call ends: its file says so; the status no longer lists the call.
keys C-z
wait_row 3 "S(tatus :"
keys Space
wait_row 2 "Q(uit:"
"$VELMARD" --unload || fail "unload"
wait "$velmard_pid" 2>/dev/null || true
velmard_pid=
tail -1 "$file" | grep -qE "^# [0-9T:.-]+Z call ended: " || fail "the data log's end: $(tail -1 "$file")"
"$VELMARD" --status >"$e2e_dir/status.out" 2>&1 && fail "--status without a driver succeeded"
grep -qF "no driver is running on $VELMAR_SOCKET" "$e2e_dir/status.out" ||
  fail "--status without a driver: $(cat "$e2e_dir/status.out")"
echo PASS
