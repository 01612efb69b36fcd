# Two drivers joined by a line, each with its own console in its own tmux session (a and b).
# `on a` / `on b` choose the console that screen, row, keys, typed and the waits work on.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

pair_pids=()
pair_cleanup() {
  local p
  for p in "${pair_pids[@]}"; do kill "$p" >/dev/null 2>&1 || true; done
  for p in "${pair_pids[@]}"; do wait "$p" >/dev/null 2>&1 || true; done
  cleanup
}
trap pair_cleanup EXIT

on() { session=$1; }

# A failure shows both screens and the end of both drivers' traces.
fail() {
  local n
  echo "FAIL ($session): $*" >&2
  for n in a b; do
    if tmux has-session -t "$n" 2>/dev/null; then
      echo "--- screen $n ---" >&2
      tmux capture-pane -p -t "$n" >&2 || true
    fi
    [ -f "$e2e_dir/$n.trace" ] && { echo "--- velmard $n ---" >&2; tail -30 "$e2e_dir/$n.trace" >&2; }
    [ -s "$e2e_dir/$n/velmard.log" ] && cat "$e2e_dir/$n/velmard.log" >&2
  done
  exit 1
}

# Starts velmard NAME with its own socket and log; the remaining arguments are its options.
start_pair_driver() {
  local name=$1
  shift
  mkdir -p "$e2e_dir/$name"
  chmod 700 "$e2e_dir/$name"
  "$VELMARD" --socket "$e2e_dir/$name/driver.sock" "$@" >"$e2e_dir/$name/velmard.log" 2>&1 &
  pair_pids+=($!)
  for _ in $(seq 100); do
    [ -S "$e2e_dir/$name/driver.sock" ] && return 0
    sleep 0.05
  done
  cat "$e2e_dir/$name/velmard.log" >&2
  fail "velmard $name did not open its socket"
}

# Starts console NAME on driver NAME in tmux session NAME.
start_pair_console() {
  local name=$1
  tmux -f /dev/null new-session -d -s "$name" -x 80 -y 25 \
    "VELMAR_SOCKET='$e2e_dir/$name/driver.sock' '$VELMAR_CONSOLE'; echo \$? >'$e2e_dir/$name/exit'; sleep 30"
  tmux set-option -t "$name" remain-on-exit on >/dev/null
  on "$name"
  wait_row 2 "Q(uit:"
  # A status read makes channel 0 active.
  status_read
  wait_row 2 "Q(uit:"
}

# Quits console NAME without clearing the device.
quit_pair_console() {
  on "$1"
  keys Q
  wait_for "clear device"
  keys N
  for _ in $(seq 200); do
    [ -s "$e2e_dir/$1/exit" ] && break
    sleep 0.05
  done
  [ "$(cat "$e2e_dir/$1/exit" 2>/dev/null)" = 0 ] || fail "console $1 did not end with 0"
}

# The line characteristics of the current console set to DCE, nothing else changed.
set_dce() {
  keys L C S
  wait_row 6 " defaults?:"
  keys N
  wait_row 7 "Baud ="
  keys N N N N N
  wait_row 12 "dxe (1=DTE) = 1   change?:"
  keys Y 0 Enter
  wait_row 24 "dxe= DCE"
  keys Space Space
  wait_row 2 "Q(uit:"
}

# Waits up to 10 s until driver NAME's trace log holds the text.
trace_has() { grep -qF -- "$2" "$e2e_dir/$1.trace" 2>/dev/null; }
wait_trace() { retry trace_has "$1" "$2" || fail "velmard $1 never traced: $2"; }

# Character mode: TTY mode on channel 0 at both ends, bytes both ways.
pair_char_mode() {
  on a
  go_online
  on b
  go_online
  on a
  typed "bytes from a"
  on b
  wait_row 2 "bytes from a"
  typed "bytes from b"
  on a
  wait_row 2 "bytes from b"
  keys C-z
  wait_row 2 "Q(uit:"
  on b
  keys C-z
  wait_row 2 "Q(uit:"
}

# b set to DCE; packet mode by the escapes, W on a and S on b; both packet levels ready.
pair_packet_mode() {
  on b
  set_dce
  on a
  keys M W
  wait_row 4 "waiting for packet mode, hit key to abort..."
  on b
  keys M
  wait_row 3 "[DCE] C(haracter"
  keys S
  wait_row 5 "state= P"
  keys Space
  wait_row 2 "Q(uit:"
  on a
  wait_row 5 "state= P"
  keys Space
  wait_row 2 "Q(uit:"
  wait_trace a "packet level ready"
  wait_trace b "packet level ready"
}

# b waits for a call on channel 1 (PC login); a calls it (NET login on channel 1); b accepts
# with accept data; both end in TTY mode and talk.
pair_call() {
  on b
  keys C P 1
  wait_row 7 "Auto-accept?:"
  keys N
  wait_row 6 "state of chan  1 =  5, Inc Call Pndg"
  on a
  keys C N 1
  wait_row 7 "Enter Request data (up to ^Z):"
  typed "12345*hi b"
  keys C-z
  on b
  wait_row_re 9 '^Call Request data read :\[[0-9]*\*hi b\]    accept the call\?:$'
  keys Y
  wait_row 10 "Enter call accept data (up to ^Z):"
  typed "hi a"
  keys C-z
  wait_row 5 "Type ^Z to exit TTY mode"
  on a
  wait_row 5 "Type ^Z to exit TTY mode"
  typed "ping from a"
  on b
  wait_row 6 "ping from a"
  typed "pong from b"
  on a
  wait_row 6 "pong from b"
}

# From a's TTY mode: out of it, and a clear from the outgoing menu of channel 1 with cause $1
# and a time-out of $2 seconds, up to "Hit key to abort wait...".
pair_clear_from_a() {
  on a
  keys C-z
  wait_row 3 "S(tatus :"
  keys O 1
  wait_row 5 "R(equest, I(nput accept data, C(lear, S(tatus :"
  keys C
  wait_row 6 "state of chan  1 =  3, Connect"
  wait_row 7 "Enter clear cause code  [0-7]:"
  keys "$1" Enter "$2" Enter
  wait_row 8 "OK to clear?:"
  keys Y
  wait_row 8 "Hit key to abort wait..."
}

# The journey over whatever joins the two drivers (both started with --trace-log
# $e2e_dir/NAME.trace): character-mode bytes both ways, packet mode, a call from a to b, talk,
# and a clearing by a whose cause b shows.
pair_journey() {
  start_pair_console a
  start_pair_console b
  pair_char_mode
  pair_packet_mode
  pair_call
  pair_clear_from_a 3 5
  wait_row 6 "state of chan  1 =  0, Disconnect"
  keys x
  wait_row_re 5 "S\(tatus :$"
  on b
  wait_row 1 "state of chan  1 =  8, Call Cleared cause= 3, Access Denied"
  keys x
  wait_row 3 "N(ET login, P(C login"
  wait_blank_row 5
  keys S 1
  wait_row 6 "state of chan  1 =  0, Disconnect"
  keys x
  keys Space
  wait_row 2 "Q(uit:"
  on a
  keys Space Space
  wait_row 2 "Q(uit:"

  quit_pair_console a
  quit_pair_console b
}
