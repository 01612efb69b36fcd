#!/usr/bin/env bash
# Two velmards on one pty: the first opens it exclusively (TIOCEXCL) and locks it with
# LCK..NAME holding its process id; the second is refused with that id, at load and on its
# reset port. Once the first ends, the lock is gone; a lock left by a process that no longer
# runs is taken over.
. "$(dirname "$0")/lib.sh"

command -v socat >/dev/null || fail "socat is missing (scripts/setup.sh installs it)"
socat -d -d "pty,raw,echo=0,link=$e2e_dir/A" "pty,raw,echo=0,link=$e2e_dir/B" \
  2>"$e2e_dir/socat.log" &
socat_pid=$!
trap 'kill $socat_pid 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 100); do
  [ -e "$e2e_dir/A" ] && break
  sleep 0.05
done
[ -e "$e2e_dir/A" ] || fail "socat made no pty: $(cat "$e2e_dir/socat.log")"
dev=$(readlink -f "$e2e_dir/A")
lock="$VELMAR_LOCK_DIR/LCK..${dev#/dev/}"
lock=${lock//pts\//pts_}

start_driver --com1 "$e2e_dir/A" --port 1
for _ in $(seq 100); do
  grep -qF "port 1 line open" "$e2e_dir/velmard.log" && break
  sleep 0.05
done
grep -qF "port 1 line open" "$e2e_dir/velmard.log" || fail "the first driver did not open the pty"
[ -f "$lock" ] || fail "no lock $lock: $(ls -l "$VELMAR_LOCK_DIR")"
[ "$(cat "$lock")" = "$(printf '%10d' "$velmard_pid")" ] || fail "the lock holds '$(cat "$lock")'"
# The first driver's descriptor is exclusive (TIOCGEXCL on a descriptor of the same tty), where
# python3 is at hand to ask.
excl=1
if command -v python3 >/dev/null; then
  excl=$(python3 -c '
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
print(struct.unpack("i", fcntl.ioctl(fd, 0x80045440, b"\0\0\0\0"))[0])
' "$dev" 2>&1) || excl="open refused: $excl"
fi
case "$excl" in
1 | *"Device or resource busy"*) ;;
*) fail "the pty is not exclusive: $excl" ;;
esac

# The second driver on the same device (by its other name, the pts path) is refused.
second="$e2e_dir/second"
mkdir -m 700 "$second"
timeout 10 "$VELMARD" --socket "$second/driver.sock" --com1 "$dev" --port 1 --detach \
  >"$second/out" 2>&1 || fail "the second driver did not load: $(cat "$second/out")"
"$VELMARD" --unload --socket "$second/driver.sock" >/dev/null 2>&1 || true
grep -qF "warning: --com1 $dev cannot be opened: in use by process $velmard_pid" "$second/out" ||
  fail "the load warning: $(cat "$second/out")"
grep -qF "port 1 ($dev) cannot be opened: $dev: in use by process $velmard_pid" "$second/out" ||
  fail "the reset port refusal: $(cat "$second/out")"

# The first ends: its lock goes with it.
"$VELMARD" --unload || fail "unload"
wait "$velmard_pid" 2>/dev/null || true
velmard_pid=
[ ! -e "$lock" ] || fail "the lock stayed: $(cat "$lock")"

# A resident driver's lock names the resident process, not the one that started it and ended.
start_driver --com1 "$e2e_dir/A" --port 1 --detach
wait "$velmard_pid" || fail "--detach: exit code $?" # the starting process, gone once resident
velmard_pid=
[ -f "$lock" ] || fail "no lock for the resident driver"
holder=$(tr -d ' \n' <"$lock")
kill -0 "$holder" 2>/dev/null || fail "the lock names process $holder, which does not run"
"$VELMARD" --unload || fail "unload of the resident driver"
[ ! -e "$lock" ] || fail "the resident driver's lock stayed: $(cat "$lock")"

# A stale lock (a process id that runs no more) is taken over.
sh -c 'exit 0' &
dead=$!
wait "$dead"
printf '%10d\n' "$dead" >"$lock"
start_driver --com1 "$e2e_dir/A" --port 1
for _ in $(seq 100); do
  grep -qF "port 1 line open" "$e2e_dir/velmard.log" && break
  sleep 0.05
done
grep -qF "port 1 line open" "$e2e_dir/velmard.log" || fail "a stale lock was not taken over"
[ "$(cat "$lock")" = "$(printf '%10d' "$velmard_pid")" ] || fail "the lock holds '$(cat "$lock")'"
echo PASS
