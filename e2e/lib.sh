# Shared helpers of the end-to-end scenarios: a private socket, velmard, and the console in a
# tmux session of 80x25 (or E2E_ROWS rows) whose screen is read with capture-pane.
set -euo pipefail

: "${VELMARD:?path of velmard}"
: "${VELMAR_CONSOLE:?path of velmar-console}"

e2e_dir=$(mktemp -d "${TMPDIR:-/tmp}/velmar-e2e.XXXXXX")
export VELMAR_SOCKET="$e2e_dir/run/driver.sock"
export TMUX_TMPDIR="$e2e_dir"
# Device locks of the scenario's drivers in a directory of its own, not in /run/lock.
export VELMAR_LOCK_DIR="$e2e_dir/lock"
mkdir -p "$VELMAR_LOCK_DIR"
session=e2e
velmard_pid=

cleanup() {
  tmux kill-server >/dev/null 2>&1 || true
  if [ -n "$velmard_pid" ]; then kill "$velmard_pid" >/dev/null 2>&1 || true; fi
  "$VELMARD" --unload >/dev/null 2>&1 || true
  rm -rf "$e2e_dir"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if tmux has-session -t "$session" 2>/dev/null; then
    echo "--- screen ---" >&2
    tmux capture-pane -p -t "$session" >&2 || true
  fi
  [ -f "$e2e_dir/velmard.log" ] && { echo "--- velmard ---" >&2; tail -50 "$e2e_dir/velmard.log" >&2; }
  exit 1
}

# Starts velmard in the background with the given options (default: sim on port 1).
start_driver() {
  [ $# -gt 0 ] || set -- --com1 sim --port 1
  "$VELMARD" "$@" >"$e2e_dir/velmard.log" 2>&1 &
  velmard_pid=$!
  for _ in $(seq 100); do
    [ -S "$VELMAR_SOCKET" ] && return 0
    kill -0 "$velmard_pid" 2>/dev/null || fail "velmard ended at start"
    sleep 0.05
  done
  fail "velmard did not open its socket"
}

# Kills the driver started by start_driver outright, as a crash would, and waits for its end.
kill_driver() {
  kill -9 "$velmard_pid"
  wait "$velmard_pid" 2>/dev/null || true
  velmard_pid=
}

# Starts the console in a detached tmux session (80x25, or E2E_ROWS rows); its exit code lands
# in $e2e_dir/exit.
start_console() {
  tmux -f /dev/null new-session -d -s "$session" -x 80 -y "${E2E_ROWS:-25}" \
    "stty -a >'$e2e_dir/stty.before'; '$VELMAR_CONSOLE'; echo \$? >'$e2e_dir/exit'; stty -a >'$e2e_dir/stty.after'; sleep 30"
  tmux set-option -t "$session" remain-on-exit on >/dev/null
}

screen() { tmux capture-pane -p -t "$session"; }
# The pid of this scenario's console (the child of the pane's shell), never another test's.
console_pid() {
  local pane
  pane=$(tmux display-message -p -t "$session" '#{pane_pid}')
  for _ in $(seq 100); do
    pgrep -P "$pane" -x velmar-console && return 0
    sleep 0.05
  done
  fail "no console process in the pane"
}
# Row n (1-based) of the screen.
row() { screen | sed -n "${1}p"; }

# Runs the command until it succeeds, for up to E2E_WAIT seconds (20 by default: a loaded
# machine running the whole suite in parallel must not fail a scenario); false if it never did.
retry() {
  local end=$((SECONDS + ${E2E_WAIT:-20}))
  while [ "$SECONDS" -lt "$end" ]; do
    "$@" && return 0
    sleep 0.05
  done
  "$@"
}
screen_has() { screen | grep -qF -- "$1"; }
row_has() { row "$1" | grep -qF -- "$2"; }
row_matches() { row "$1" | grep -qE -- "$2"; }
row_blank() { [ -z "$(row "$1" | tr -d ' ')" ]; }

# Waits until the screen shows the text (a fixed string).
wait_for() { retry screen_has "$1" || fail "the screen never showed: $1"; }

# Waits until row n contains the text.
wait_row() { retry row_has "$1" "$2" || fail "row $1 never showed: $2 (it shows: $(row "$1"))"; }

# Waits until row n matches the extended regular expression.
wait_row_re() {
  retry row_matches "$1" "$2" || fail "row $1 never matched: $2 (it shows: $(row "$1"))"
}

# Waits until row n is blank.
wait_blank_row() { retry row_blank "$1" || fail "row $1 never went blank (it shows: $(row "$1"))"; }

# A fresh console in a fresh tmux server, once the old server is gone.
restart_console() {
  tmux kill-server >/dev/null 2>&1 || true
  for _ in $(seq 100); do [ -S "$TMUX_TMPDIR/tmux-$(id -u)/default" ] || break; sleep 0.05; done
  rm -f "$e2e_dir/exit"
  start_console
}

# Quits the console, answering the clear-device question with N (the default: the device is
# left as it is) or Y, and checks its exit code.
quit_console() {
  keys Q
  wait_for "clear device"
  keys "${1:-N}"
  local code
  code=$(wait_exit)
  [ "$code" = 0 ] || fail "console exit code $code"
}

# A device status read (D S) at the main menu, which also makes channel 0 active; the device
# state shown is C (character mode, the default) or P.
status_read() {
  keys D S
  wait_row 5 "state= ${1:-C}"
  keys Space
}

# velmard on the sim line and the console at its main menu after a status read.
start_with_status() {
  start_driver
  start_console
  wait_row 2 "Q(uit:"
  status_read
}

# O(nline without a link reset: TTY mode on channel 0, its title on row n (default 1).
go_online() {
  keys O
  wait_row 6 "Reset link?:"
  keys N
  wait_row "${1:-1}" "Type ^Z to exit TTY mode"
}

# In packet mode: a NET login on channel 1 to the echo host, up to the call's TTY mode.
call_echo_host() {
  keys C N 1
  wait_row 7 "Enter Request data (up to ^Z):"
  typed "100"
  keys C-z
  wait_row 5 "Type ^Z to exit TTY mode"
}

keys() { tmux send-keys -t "$session" "$@"; }
# Types a literal string.
typed() { tmux send-keys -t "$session" -l -- "$1"; }

# Waits until the console has ended; prints its exit code.
wait_exit() {
  for _ in $(seq 200); do
    [ -s "$e2e_dir/exit" ] && { cat "$e2e_dir/exit"; return 0; }
    sleep 0.05
  done
  fail "the console did not end"
}
