#!/usr/bin/env bash
# Payload throughput between two velmards running as separate processes on the loopback, each
# served through its socket by the minimal client (bench/wire_client: xsend on a, xrecv on b),
# over XOT and over the TCP cable, with one call and with sixteen; against, in the same run, a
# plain TCP copy (bench/tcp_copy) and socat copying over TCP. Beside each rate: the processor
# time and the system calls per MiB of both drivers together (CPU from /proc/PID/schedstat,
# system calls counted by perf when it can count them). And the request floor
# (bench/request_floor): the same four processes with their requests and one TCP connection,
# no protocol between the drivers, which is the most the socket requests allow.
#
# Targets (printed with each figure):
#   XOT, one call, packets 4096 and the largest window there is (127, modulo 128): at least
#   0.5 of the plain TCP copy, and the drivers' CPU per MiB at most 5 times socat's; with
#   modulo 8 (window 7) the same CPU target, and the ratio shown with what holds it: 7
#   packets per round trip;
#   the cable at 128/2: faster than a timer of 1 ms per window would let it be (2 x 128
#   octets per ms).
# Usage: bench/two_drivers.sh [build-dir]   (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
velmard=$build/velmard
client=$build/bench/wire_client
copy=$build/bench/tcp_copy
work=$(mktemp -d "${TMPDIR:-/tmp}/velmar-bench.XXXXXX")
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" >/dev/null 2>&1 || true; done
  for p in "${pids[@]}"; do wait "$p" >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
have_perf=0
if perf stat -e raw_syscalls:sys_enter -x, -o "$work/probe" -- true >/dev/null 2>&1; then
  have_perf=1
fi
# count_syscalls OUT PID...: counts the system calls of the processes until killed (SIGINT).
count_syscalls() {
  local out=$1
  shift
  if [ $have_perf = 1 ]; then
    perf stat -e raw_syscalls:sys_enter -x, -o "$out" -p "$(
      IFS=,
      echo "$*"
    )" >/dev/null 2>&1 &
    counter=$!
  else
    counter=
  fi
}
stop_counting() {
  [ -z "$counter" ] && return 0
  kill -INT "$counter" 2>/dev/null || true
  wait "$counter" 2>/dev/null || true
}
counted() { if [ -s "$1" ]; then awk -F, '/raw_syscalls/ {print $1; exit}' "$1"; else echo -1; fi; }

# start_driver NAME ARGS...: velmard with its own socket; its pid in driver_pid.
start_driver() {
  local name=$1
  shift
  mkdir -p -m 700 "$work/$name"
  "$velmard" --socket "$work/$name/driver.sock" "$@" >"$work/$name.log" 2>&1 &
  driver_pid=$!
  pids+=("$driver_pid")
  for _ in $(seq 100); do
    [ -S "$work/$name/driver.sock" ] && return 0
    sleep 0.05
  done
  cat "$work/$name.log" >&2
  echo "velmard $name did not open its socket" >&2
  exit 1
}

results=()
# run_case LABEL xot|cable PACKET WINDOW CALLS BYTES_PER_CALL [OPTION...]: the options go to
# both drivers.
run_case() {
  local label=$1 kind=$2 size=$3 window=$4 calls=$5 bytes=$6 pid_a pid_b role
  shift 6
  local opts=(--port 1 --packet-size "$size" --window "$window" "$@")
  if [ "$kind" = xot ]; then
    local pa pb
    pa=$(free_port) pb=$(free_port)
    start_driver b --com1 "xot:127.0.0.1:$pa" --xot-listen "$pb" "${opts[@]}"
    pid_b=$driver_pid
    start_driver a --com1 "xot:127.0.0.1:$pb" --xot-listen "$pa" "${opts[@]}"
    pid_a=$driver_pid
    role=dte
  else
    local port
    port=$(free_port)
    start_driver b --com1 "tcp-listen:$port" "${opts[@]}"
    pid_b=$driver_pid
    start_driver a --com1 "tcp:127.0.0.1:$port" "${opts[@]}"
    pid_a=$driver_pid
    role=dce # a is the DTE: one end of the LAPB link must be the other role
  fi
  # The copy this case is measured against: one right before it and one right after, on the
  # machine as it is then (a figure from the start of the run may have met another load).
  local beside_s=0 beside_b=0 t b
  read -r t _ b _ < <("$copy" $beside_bytes)
  beside_s=$t beside_b=$b
  "$client" xrecv "$work/b/driver.sock" "$calls" "$bytes" $role >"$work/recv" &
  local reader=$!
  sleep 0.3
  local c0 c1
  c0=$(($(cpu_ns $pid_a) + $(cpu_ns $pid_b)))
  count_syscalls "$work/calls" $pid_a $pid_b
  "$client" xsend "$work/a/driver.sock" "$calls" "$bytes" >"$work/send"
  wait $reader
  c1=$(($(cpu_ns $pid_a) + $(cpu_ns $pid_b)))
  stop_counting
  kill $pid_a $pid_b
  wait $pid_a $pid_b 2>/dev/null || true
  rm -rf "$work/a" "$work/b"
  read -r t _ b _ < <("$copy" $beside_bytes)
  local beside_rate
  beside_rate=$(awk -v s1="$beside_s" -v s2="$t" -v b1="$beside_b" -v b2="$b" \
    'BEGIN {printf "%.1f", (b1 + b2) / 1048576 / (s1 + s2)}')
  # label seconds bytes expected cpu_ns syscalls copy_MiB/s
  results+=("$label $(awk '{print $1, $3}' "$work/recv") $((calls * bytes)) $((c1 - c0)) $(counted "$work/calls") $beside_rate")
}

# The plain TCP copy and socat, 1 GiB each.
copy_bytes=1073741824
beside_bytes=268435456
read -r copy_s _ copy_b _ copy_ns _ < <("$copy" $copy_bytes)
head -c $copy_bytes /dev/zero >"$work/big"
port=$(free_port)
if [ $have_perf = 1 ]; then
  perf stat -e task-clock,raw_syscalls:sys_enter -x, -o "$work/sink" -- \
    socat -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" OPEN:/dev/null &
else
  socat -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" OPEN:/dev/null &
fi
sink=$!
sleep 0.3
t0=$(date +%s.%N)
if [ $have_perf = 1 ]; then
  perf stat -e task-clock,raw_syscalls:sys_enter -x, -o "$work/source" -- \
    socat -u "OPEN:$work/big" "TCP:127.0.0.1:$port"
else
  socat -u "OPEN:$work/big" "TCP:127.0.0.1:$port"
fi
wait $sink || true
t1=$(date +%s.%N)
rm -f "$work/big"
socat_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
# task-clock is in milliseconds; without perf socat's CPU is not known (-1).
socat_field() { awk -F, -v e="$2" '$3 == e || $3 ~ "^" e {print $1; exit}' "$work/$1" 2>/dev/null; }
if [ $have_perf = 1 ]; then
  socat_ns=$(awk -v a="$(socat_field sink task-clock)" -v b="$(socat_field source task-clock)" \
    'BEGIN {printf "%d", (a + b) * 1e6}')
  socat_calls=$(($(socat_field sink raw_syscalls) + $(socat_field source raw_syscalls)))
else
  socat_ns=-1 socat_calls=-1
fi

# The request floor: the four processes with their requests and one TCP connection, and no
# protocol between the drivers; what the socket requests allow at most.
floor=$build/bench/request_floor
read -r floor_s floor_b floor_ns < <("$floor" $beside_bytes)
read -r t _ b _ < <("$copy" $beside_bytes)
floor_beside=$(awk -v s="$t" -v b="$b" 'BEGIN {printf "%.1f", b / 1048576 / s}')

run_case "XOT 4096/7, 1 call" xot 4096 7 1 $((64 << 20))
run_case "XOT 4096/7, 16 calls" xot 4096 7 16 $((4 << 20))
run_case "XOT 4096/127 mod 128, 1 call" xot 4096 127 1 $((64 << 20)) --modulo 128
run_case "cable 1024/127 mod 128, 1 call" cable 1024 127 1 $((8 << 20)) --modulo 128 \
  --lapb-modulo 128 --lapb-k 127
run_case "XOT 128/2, 1 call" xot 128 2 1 $((8 << 20))
run_case "cable 1024/7, 1 call" cable 1024 7 1 $((8 << 20))
run_case "cable 1024/7, 16 calls" cable 1024 7 16 $((1 << 19))
run_case "cable 128/2, 1 call" cable 128 2 1 $((1 << 20))
run_case "cable 128/2, 16 calls" cable 128 2 16 $((1 << 16))

printf '%s\n' "${results[@]}" | awk -v cs="$copy_s" -v cb="$copy_b" -v cn="$copy_ns" \
  -v fs="$floor_s" -v fb="$floor_b" -v fn="$floor_ns" -v fc="$floor_beside" \
  -v ss="$socat_s" -v sn="$socat_ns" -v sc="$socat_calls" -v sb="$copy_bytes" '
  function mib(b) { return b / 1048576 }
  BEGIN {
    ok = 1
    copy_rate = mib(cb) / cs
    socat_cpu = sn >= 0 ? sn / 1e6 / mib(sb) : -1
    printf "Two velmards, each served by the minimal client through its socket (real time);\n"
    printf "each ratio is to the plain TCP copy measured right before and after that case\n"
    printf "(its MiB/s in brackets):\n"
    printf "  %-29s %10.1f MiB/s  CPU %7.2f ms/MiB (both ends)\n", "plain TCP copy", copy_rate,
      cn / 1e6 / mib(cb)
    if (sn >= 0)
      printf "  %-29s %10.1f MiB/s  CPU %7.2f ms/MiB  %8.1f syscalls/MiB (both ends)\n", "socat",
        mib(sb) / ss, socat_cpu, sc / mib(sb)
    else
      printf "  %-29s %10.1f MiB/s  (CPU and system calls not counted: no perf)\n", "socat",
        mib(sb) / ss
    printf "  %-29s %10.1f MiB/s  %.4f of the copy (%.0f)  drivers %7.1f ms CPU/MiB\n",
      "request floor (no protocol)", mib(fb) / fs, mib(fb) / fs / fc, fc, fn / 1e6 / mib(fb)
  }
  {
    n = split($0, f, " ")
    beside = f[n]; calls_n = f[n - 1]; cpu = f[n - 2]; want = f[n - 3]; bytes = f[n - 4]
    secs = f[n - 5]
    label = f[1]; for (i = 2; i <= n - 6; i++) label = label " " f[i]
    rate = secs > 0 ? mib(bytes) / secs : 0
    cpu_mib = bytes > 0 ? cpu / 1e6 / mib(bytes) : 0
    # The ratio is to the copy measured beside the case.
    base = beside > 0 ? beside : copy_rate
    printf "  %-29s %10.2f MiB/s  %.4f of the copy (%.0f)  drivers %7.1f ms CPU/MiB", label,
      rate, rate / base, base, cpu_mib
    if (socat_cpu > 0) printf " (%.1fx socat)", cpu_mib / socat_cpu
    if (calls_n >= 0) printf "  %8.0f syscalls/MiB", calls_n / mib(bytes)
    printf "\n"
    if (bytes < want) {
      printf "    LOST: %d of %d bytes never reached the reader\n", want - bytes, want
      ok = 0
    }
    if (label == "XOT 4096/7, 1 call" || label == "XOT 4096/127 mod 128, 1 call") {
      if (label == "XOT 4096/7, 1 call") {
        printf "    window 7 (modulo 8): 7 packets per round trip hold it; no throughput target\n"
      } else {
        printf "    target: at least 0.5 of the plain TCP copy: %.4f %s\n", rate / base,
          (rate / base >= 0.5 ? "met" : "NOT MET")
        if (rate / base < 0.5) ok = 0
      }
      if (socat_cpu > 0)
        printf "    target: drivers CPU per MiB at most 5x socat: %.1fx %s\n", cpu_mib / socat_cpu,
          (cpu_mib / socat_cpu <= 5 ? "met" : "NOT MET")
      if (socat_cpu > 0 && cpu_mib / socat_cpu > 5) ok = 0
    }
    if (label == "cable 128/2, 1 call") {
      bound = 2 * 128 * 1000 / 1048576
      printf "    target: above what one 1 ms wait per window allows (%.3f MiB/s): %s\n", bound,
        (rate > bound ? "met" : "NOT MET")
      if (rate <= bound) ok = 0
    }
  }
  END { exit ok ? 0 : 1 }'
