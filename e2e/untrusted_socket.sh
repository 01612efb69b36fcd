#!/usr/bin/env bash
# The console hands its segment only to a driver of its own user behind a private directory:
# a socket whose directory others may enter, and (as root) a driver run by another user, are
# refused with the path and the reason, and the console ends as when no driver is loaded.
. "$(dirname "$0")/lib.sh"

# refused WHAT: runs the console, which must name the socket, say WHAT, and end with exit 0.
refused() {
  local out
  out=$("$VELMAR_CONSOLE" </dev/null 2>&1) || fail "console exited $? for: $1"
  echo "$out" | grep -qF "The driver socket $VELMAR_SOCKET is not used: " || fail "no refusal: $out"
  echo "$out" | grep -qF "$1" || fail "refusal without its reason ($1): $out"
  echo "$out" | grep -qF "The Velmar Driver is not loaded..." || fail "not ended as without a driver: $out"
}

start_driver
chmod 0755 "$e2e_dir/run"
refused "the socket directory $e2e_dir/run may be entered by others (mode 0755)"
grep -q "console attached" "$e2e_dir/velmard.log" && fail "the segment reached the driver"
chmod 0700 "$e2e_dir/run"

if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  # Another user's driver, in that user's directory.
  kill "$velmard_pid"; wait "$velmard_pid" 2>/dev/null || true; velmard_pid=
  chmod 0711 "$e2e_dir" # so that the other user reaches its directory
  other=$e2e_dir/other
  mkdir -m 0711 "$other"
  mkdir -m 0700 "$other/run"
  chown 65534:65534 "$other/run"
  export VELMAR_SOCKET=$other/run/driver.sock
  setpriv --reuid=65534 --regid=65534 --clear-groups "$VELMARD" --socket "$VELMAR_SOCKET" \
    >"$e2e_dir/velmard.log" 2>&1 &
  velmard_pid=$!
  for _ in $(seq 100); do [ -S "$VELMAR_SOCKET" ] && break; sleep 0.05; done
  [ -S "$VELMAR_SOCKET" ] || fail "the other user's velmard did not open its socket"
  refused "belongs to another user (uid 65534)"
  grep -q "console attached" "$e2e_dir/velmard.log" && fail "the segment reached the other driver"
fi
echo PASS
