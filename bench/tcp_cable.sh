#!/usr/bin/env bash
# 1 MiB across a TCP cable between two velmards on the loopback, in character mode on
# channel 0, read at the far end by a minimal client of the socket protocol:
#   1. sent by the same minimal client (the baseline),
#   2. sent by the console's file send, driven under tmux;
# and the same bytes copied by socat over TCP. Prints the console's throughput as a ratio of
# the client's (target 0.5 or more) and the processor time per MiB of both drivers against
# socat's, all measured in this run (real time, real processes; CPU from /proc/PID/schedstat).
# Usage: bench/tcp_cable.sh [build-dir]   (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
export VELMARD=$build/velmard VELMAR_CONSOLE=$build/velmar-console
client=$build/bench/wire_client
. "$top/e2e/lib_pair.sh"
export E2E_WAIT=180

cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

bytes=1048576
file=$e2e_dir/m.txt # at most 30 characters: the console's file name prompt takes no more
# 16384 lines of 63 characters and a line feed (sent as a carriage return).
awk 'BEGIN { for (i = 0; i < 16384; i++) printf "%063d\n", i }' >"$file"
[ "$(stat -c %s "$file")" = $bytes ] || fail "test file is not 1 MiB"
[ ${#file} -le 30 ] || fail "test file path too long for the prompt: $file"

port=$(free_port)
start_pair_driver b --com1 "tcp-listen:$port" --port 1
start_pair_driver a --com1 "tcp:127.0.0.1:$port" --port 1
pid_a=${pair_pids[1]} pid_b=${pair_pids[0]}
sleep 0.5

# run_transfer NAME COMMAND...: the reader on b, the sender given; prints "seconds cpu_a cpu_b".
drivers_cpu() { echo $(($(cpu_ns "$pid_a") + $(cpu_ns "$pid_b"))); }

# 1. The minimal client sends.
"$client" recv "$e2e_dir/b/driver.sock" $bytes >"$e2e_dir/recv1" &
reader=$!
sleep 0.2
c0=$(drivers_cpu)
"$client" send "$e2e_dir/a/driver.sock" "$file" >"$e2e_dir/send1"
wait $reader
c1=$(drivers_cpu)
client_s=$(awk '{print $1}' "$e2e_dir/recv1")
client_drivers_ns=$((c1 - c0))

# 2. The console sends the file.
start_pair_console a
"$client" recv "$e2e_dir/b/driver.sock" $bytes >"$e2e_dir/recv2" &
reader=$!
sleep 0.2
console=$(pgrep -P "$(tmux display-message -p -t a '#{pane_pid}')" -x velmar-console)
keys I
wait_row 3 "W(indow :"
keys F
wait_row 7 "TEXT file name (CR:exit) :"
typed "$file"
keys Enter
wait_row 7 "local echo?:"
c0=$(drivers_cpu)
k0=$(cpu_ns "$console")
keys N N
wait $reader
wait_for "file sent"
c1=$(drivers_cpu)
k1=$(cpu_ns "$console")
console_s=$(awk '{print $1}' "$e2e_dir/recv2")
keys Space
wait_row 3 "W(indow :"
keys Space
quit_pair_console a

# 3. socat copies the same bytes over TCP: 64 times over, so that the processor time sampled
# while the two processes live is long against the sampling step.
copies=64
for _ in $(seq $copies); do cat "$file"; done >"$e2e_dir/big"
port2=$(free_port)
socat -u "TCP-LISTEN:$port2,bind=127.0.0.1,reuseaddr" OPEN:/dev/null &
sink=$!
sleep 0.3
socat -u "OPEN:$e2e_dir/big" "TCP:127.0.0.1:$port2" &
source=$!
s_sink=0 s_source=0
while kill -0 $source 2>/dev/null; do
  s_source=$(cpu_ns $source 2>/dev/null || echo "$s_source")
  s_sink=$(cpu_ns $sink 2>/dev/null || echo "$s_sink")
  sleep 0.001
done
wait $source || true
wait $sink || true
socat_ns=$(((s_source + s_sink) / copies))

awk -v cs="$client_s" -v ks="$console_s" -v cd="$client_drivers_ns" -v kd="$((c1 - c0))" \
  -v kc="$((k1 - k0))" -v so="$socat_ns" -v mib="$(awk -v b=$bytes 'BEGIN{print b/1048576}')" 'BEGIN {
  printf "1 MiB over a TCP cable, character mode, channel 0 (real time):\n"
  printf "  minimal client: %.2f s, %.0f KB/s; both drivers %.1f ms CPU\n", cs, mib*1024/cs, cd/1e6
  printf "  console file send: %.2f s, %.0f KB/s; both drivers %.1f ms CPU, console %.1f ms CPU\n",
    ks, mib*1024/ks, kd/1e6, kc/1e6
  printf "  console / client throughput: %.2f (target >= 0.5)\n", cs/ks
  printf "  CPU per MiB, both drivers (client run): %.1f ms; socat copy (both ends): %.1f ms; ratio %.1f\n",
    cd/1e6/mib, so/1e6/mib, (so > 0 ? cd/so : 0)
  exit cs/ks >= 0.5 ? 0 : 1 }'
