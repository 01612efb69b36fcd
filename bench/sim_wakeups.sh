#!/usr/bin/env bash
# velmard's wake-ups and processor time per second on the sim line at 9600 bit/s: idle (port 1
# open in character mode, a client attached) and busy (packet mode, a call to the character
# generator read by a minimal client five times a second). Real time; CPU and wake-ups from
# /proc/PID/schedstat (run time in ns, times scheduled in). A byte at 9600 bit/s takes 1.04 ms:
# a line looked at for every byte would wake velmard 960 times a second; the target is about
# 100 busy and near 0 idle.
# Usage: bench/sim_wakeups.sh [build-dir]   (default: build)
set -euo pipefail
. "$(dirname "$0")/cpu_lib.sh"
client=$build/bench/wire_client
seconds=5

wakeups() { awk '{print $3}' "/proc/$1/schedstat"; }
# sample LABEL REQUESTS: velmard's figures over the last $seconds, between s0 and now.
snap() { read -r t0 w0 < <(echo "$(cpu_ns "$velmard_pid") $(wakeups "$velmard_pid")"); }
report() {
  local label=$1 requests=$2 t1 w1
  t1=$(cpu_ns "$velmard_pid") w1=$(wakeups "$velmard_pid")
  awk -v l="$label" -v t=$((t1 - t0)) -v w=$((w1 - w0)) -v r="$requests" -v s="$seconds" 'BEGIN {
    printf "%s: %.1f wake-ups/s (%.1f/s besides the client'"'"'s %.1f requests/s), CPU %.3f%% of a core, %.2f ms/s\n",
      l, w / s, (w - r) / s, r / s, 100 * t / 1e9 / s, t / 1e6 / s }'
}

start_driver
sleep 1
# Idle: a client attached (it reads the greeting once), nothing moving.
"$client" recv "$VELMAR_SOCKET" 1 >/dev/null
"$client" idle "$VELMAR_SOCKET" $((seconds + 1)) &
idler=$!
sleep 0.5
snap
sleep $seconds
report "idle, character mode" 0
wait $idler || true

"$VELMARD" --unload >/dev/null 2>&1 || true
wait "$velmard_pid" 2>/dev/null || true
start_driver
sleep 1
"$client" chargen "$VELMAR_SOCKET" $((seconds + 3)) >"$e2e_dir/chargen" &
chargen=$!
sleep 3 # link up, the call connected, data flowing
snap
sleep $seconds
t_end_cpu=$(cpu_ns "$velmard_pid") w_end=$(wakeups "$velmard_pid")
wait $chargen || fail "the chargen client failed: $(cat "$e2e_dir/chargen")"
read -r secs _ bytes _ requests _ <"$e2e_dir/chargen"
awk -v t=$((t_end_cpu - t0)) -v w=$((w_end - w0)) -v b="$bytes" -v bs="$secs" -v r="$requests" -v s="$seconds" 'BEGIN {
  printf "busy, packet mode, chargen call: %.1f wake-ups/s (%.1f/s besides the client'"'"'s %.1f requests/s), CPU %.3f%% of a core, %.2f ms/s; %.0f user bytes/s\n",
    w / s, w / s - r / bs, r / bs, 100 * t / 1e9 / s, t / 1e6 / s, b / bs
  printf "busy wake-ups per byte on the line: %.3f (one per byte would be 1)\n", (w / s - r / bs) / 960 }'
