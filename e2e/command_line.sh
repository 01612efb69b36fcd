#!/usr/bin/env bash
# The programs' command lines: --help and --version end at once with exit code 0 and take no
# terminal; --socket picks the console's socket, and a console that finds no driver names the
# socket it tried; velmard warns at load about a device line that cannot be opened.
. "$(dirname "$0")/lib.sh"

start_driver

# With the driver up and no terminal, a real start would fail; --help and --version do not start.
out=$("$VELMAR_CONSOLE" --help </dev/null) || fail "--help: exit code $?"
grep -qF "usage: velmar-console" <<<"$out" || fail "--help printed: $out"
grep -qF -- "--socket PATH" <<<"$out" || fail "--help does not name --socket"
out=$("$VELMAR_CONSOLE" --version </dev/null) || fail "--version: exit code $?"
grep -qE "^velmar-console [0-9]+\.[0-9]+" <<<"$out" || fail "--version printed: $out"
out=$("$VELMARD" --version) || fail "velmard --version: exit code $?"
grep -qE "^velmard [0-9]+\.[0-9]+" <<<"$out" || fail "velmard --version printed: $out"
"$VELMAR_CONSOLE" --bogus </dev/null >/dev/null 2>&1 && fail "an unknown argument was accepted"

# No driver on the socket given: the screen's message, then the socket on standard error.
missing="$e2e_dir/none/driver.sock"
"$VELMAR_CONSOLE" --socket "$missing" </dev/null >"$e2e_dir/out" 2>"$e2e_dir/err" ||
  fail "not loaded: exit code $?"
grep -qF "The Velmar Driver is not loaded..." "$e2e_dir/out" || fail "stdout: $(cat "$e2e_dir/out")"
grep -qF "no driver answered on $missing" "$e2e_dir/err" || fail "stderr: $(cat "$e2e_dir/err")"
VELMAR_SOCKET="$missing" "$VELMAR_CONSOLE" </dev/null 2>"$e2e_dir/err" >/dev/null
grep -qF "$missing" "$e2e_dir/err" || fail "VELMAR_SOCKET not named: $(cat "$e2e_dir/err")"

# --socket reaches the running driver: the console gets as far as wanting a terminal.
"$VELMAR_CONSOLE" --socket "$VELMAR_SOCKET" </dev/null >/dev/null 2>"$e2e_dir/err" &&
  fail "a console without a terminal ran"
grep -qF "standard input must be a terminal" "$e2e_dir/err" || fail "stderr: $(cat "$e2e_dir/err")"

# A device line that cannot be opened is named at load, with or without --port.
other="$e2e_dir/other/driver.sock"
for port in "" "--port 1"; do
  # shellcheck disable=SC2086
  "$VELMARD" --socket "$other" --com1 "$e2e_dir/no-such-tty" $port --detach 2>"$e2e_dir/err" ||
    fail "velmard $port did not load"
  grep -qF "warning: --com1 $e2e_dir/no-such-tty cannot be opened" "$e2e_dir/err" ||
    fail "no warning ($port): $(cat "$e2e_dir/err")"
  "$VELMARD" --socket "$other" --unload || fail "unload"
done
echo PASS
