#!/usr/bin/env bash
# 1 MiB across a TCP cable between two velmards on the loopback, in character mode on
# channel 0, read at the far end by a minimal client of the socket protocol:
#   1. sent by the same minimal client (the baseline),
#   2. sent by the console's file send, driven under tmux;
# each twice: unpinned, and pinned (the sender and its velmard on one processor, the reader
# and its velmard on another, with taskset), so that a sender and a driver that wait for each
# other on a shared processor show. Then the same bytes copied by socat over TCP. Prints the
# console's throughput as a ratio of the client's in the same placement (target 0.5 or more
# for both) and the processor time per MiB of both drivers against socat's, all measured in
# this run (real time, real processes; CPU from /proc/PID/schedstat).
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
# The processors this script may use, and the two that the pinned runs take (one when there is
# only one).
all_cpus=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))')
send_cpu=$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(c[-1])')
recv_cpu=$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(c[-2] if len(c) > 1 else c[-1])')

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
console=

drivers_cpu() { echo $(($(cpu_ns "$pid_a") + $(cpu_ns "$pid_b"))); }
# place PINNED: the drivers and the console on their processors (every thread), or back on all.
place() {
  local s=$all_cpus r=$all_cpus
  if [ "$1" = 1 ]; then s=$send_cpu r=$recv_cpu; fi
  taskset -a -pc "$s" "$pid_a" >/dev/null
  [ -z "$console" ] || taskset -a -pc "$s" "$console" >/dev/null
  taskset -a -pc "$r" "$pid_b" >/dev/null
  pin_send=$s pin_recv=$r
}
# reader OUT: the minimal client reads the 1 MiB at b, on b's processors.
reader() {
  taskset -c "$pin_recv" "$client" recv "$e2e_dir/b/driver.sock" $bytes >"$1" &
  reader_pid=$!
  sleep 0.2
}

# client_send N: the minimal client sends; the reader's seconds in client_s_N.
client_send() {
  reader "$e2e_dir/recv_c$1"
  local c0 c1
  c0=$(drivers_cpu)
  taskset -c "$pin_send" "$client" send "$e2e_dir/a/driver.sock" "$file" >/dev/null
  wait $reader_pid
  c1=$(drivers_cpu)
  eval "client_s_$1=$(awk '{print $1}' "$e2e_dir/recv_c$1")"
  eval "client_cpu_$1=$((c1 - c0))"
}

# console_send N: the console sends the file; its seconds in console_s_N.
console_send() {
  on a
  keys I
  wait_row 3 "W(indow :"
  keys F
  wait_row 7 "TEXT file name (CR:exit) :"
  typed "$file"
  keys Enter
  wait_row 7 "local echo?:"
  reader "$e2e_dir/recv_k$1"
  local c0 c1 k0 k1
  c0=$(drivers_cpu)
  k0=$(cpu_ns "$console")
  keys N N
  wait $reader_pid
  wait_for "file sent"
  c1=$(drivers_cpu)
  k1=$(cpu_ns "$console")
  eval "console_s_$1=$(awk '{print $1}' "$e2e_dir/recv_k$1")"
  eval "console_cpu_$1=$((c1 - c0))"
  eval "console_own_$1=$((k1 - k0))"
  keys Space
  wait_row 3 "W(indow :"
  keys Space
  wait_row 2 "Q(uit:"
}

# The minimal client first: while the console is attached, nothing else may attach to a.
for pinned in 0 1; do
  place $pinned
  client_send $pinned
done
start_pair_console a
console=$(pgrep -P "$(tmux display-message -p -t a '#{pane_pid}')" -x velmar-console)
for pinned in 0 1; do
  place $pinned
  console_send $pinned
done
place 0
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

awk -v cs0="$client_s_0" -v ks0="$console_s_0" -v cd0="$client_cpu_0" -v kd0="$console_cpu_0" \
  -v kc0="$console_own_0" -v cs1="$client_s_1" -v ks1="$console_s_1" -v cd1="$client_cpu_1" \
  -v kd1="$console_cpu_1" -v kc1="$console_own_1" -v so="$socat_ns" -v sc="$send_cpu" \
  -v rc="$recv_cpu" -v mib="$(awk -v b=$bytes 'BEGIN{print b/1048576}')" 'BEGIN {
  printf "1 MiB over a TCP cable, character mode, channel 0 (real time):\n"
  for (p = 0; p <= 1; p++) {
    cs = p ? cs1 : cs0; ks = p ? ks1 : ks0; cd = p ? cd1 : cd0; kd = p ? kd1 : kd0
    kc = p ? kc1 : kc0
    if (p) printf " pinned (sender and its velmard on CPU %s, reader and its velmard on CPU %s):\n", sc, rc
    else printf " unpinned:\n"
    printf "  minimal client: %.2f s, %.0f KB/s; both drivers %.1f ms CPU\n", cs, mib*1024/cs, cd/1e6
    printf "  console file send: %.2f s, %.0f KB/s; both drivers %.1f ms CPU, console %.1f ms CPU\n",
      ks, mib*1024/ks, kd/1e6, kc/1e6
    r[p] = cs/ks
    printf "  console / client throughput: %.2f (target >= 0.5)\n", r[p]
  }
  printf "  CPU per MiB, both drivers (unpinned client run): %.1f ms; socat copy (both ends): %.1f ms; ratio %.1f\n",
    cd0/1e6/mib, so/1e6/mib, (so > 0 ? cd0/so : 0)
  exit r[0] >= 0.5 && r[1] >= 0.5 ? 0 : 1 }'
