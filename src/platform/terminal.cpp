// The real terminal: raw keyboard input, ncursesw rendering of the screen model, and the
// restoring of the terminal on every way out.
//
// Output never goes to the terminal directly: the console writes into the screen model, and
// the model is drawn here whenever the program is about to look at the keyboard or sleep,
// only the rows that changed, and only when anything changed at all. Keys are read with
// read(2) after poll(2) (curses never reads the keyboard) and decoded into PC keys.
//
// Signals: SIGTERM, SIGHUP, SIGINT, SIGQUIT and the fatal ones put the terminal back with
// async-signal-safe calls only (tcsetattr and one write of a sequence prepared at start) and
// then take their default action. SIGTSTP does the same, stops, and on continuing puts raw
// mode back; SIGWINCH and SIGCONT only raise flags that the key poll looks at.
#define NCURSES_WIDECHAR 1
#include "platform/terminal.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/io.h"
#include "platform/key_decode.h"
#include "platform/pc_screen.h"

namespace {

constexpr int poll_pause_ms = 10; // the pause of a key poll with no key
// A loop that polls and finds nothing for a while (an idle TTY session) is woken by a key or by
// the driver's activity anyway, so after idle_polls_before_rest empty polls in a row the pause
// grows to rest_pause_ms; any key or activity brings it back.
constexpr int rest_pause_ms = 40;
constexpr int idle_polls_before_rest = 25;
constexpr uint64_t esc_quiet_us = 50000;  // a lone ESC is the Escape key after this quiet
constexpr uint64_t busy_frame_us = 20000; // how often a busy loop's screen is drawn
constexpr int read_chunk = 64;            // bytes read from the terminal at once
constexpr int key_queue_size = 512;       // decoded keys not yet taken
static_assert(key_queue_size > 3 * read_chunk + 2 * key_decoder_max,
              "one read must always fit into an empty key queue");

bool started = false;
SCREEN *curses_screen = nullptr;
bool utf8 = false;    // the terminal takes UTF-8: CP437 glyphs are drawn as Unicode
bool colours = false; // colour pairs for every PC foreground/background are set up

termios saved_tty; // the terminal as we found it
termios raw_tty;   // the terminal as we run it
volatile sig_atomic_t tty_raw = 0;
char restore_seq[256]; // what puts the terminal's screen back, sent from a signal handler
size_t restore_len = 0;

volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;

int wake_fd = -1;

KeyDecoder decoder;
uint16_t key_queue[key_queue_size];
int queue_head = 0; // next key to take
int queue_count = 0;
uint64_t last_byte_us = 0;
uint64_t last_render_us = 0; // when a key poll last drew the screen
int idle_polls = 0;          // key polls in a row that ended with neither a key nor driver activity

// What the real screen shows of the model.
uint32_t drawn_generation = 0;
uint32_t rung_bells = 0;
bool redraw_all = true;
bool had_notice = false; // the size notice covers the terminal's last line

uint64_t now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// --- restoring ------------------------------------------------------------------------------

// Async-signal-safe: the terminal modes and screen as they were.
void restore_from_signal() {
  if (!tty_raw) return;
  tty_raw = 0;
  write_all(1, restore_seq, restore_len);
  tcsetattr(0, TCSANOW, &saved_tty);
}

void append_cap(const char *name) {
  char *s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char *>(-1)) return;
  size_t n = strlen(s);
  if (restore_len + n > sizeof restore_seq) return;
  memcpy(restore_seq + restore_len, s, n);
  restore_len += n;
}

void prepare_restore_sequence() {
  // CAN first: a signal may come while a sequence of ours is half written, and CAN ends it.
  restore_seq[0] = 0x18;
  restore_len = 1;
  append_cap("sgr0");  // plain attributes
  append_cap("cnorm"); // visible cursor
  append_cap("rmkx");  // normal cursor keys
  append_cap("rmcup"); // the screen as it was before we started
}

// The signal's default action, taken now: unblocked, since its handler is running.
void raise_default(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void on_fatal_signal(int sig) {
  restore_from_signal();
  raise_default(sig);
}

void on_stop_signal(int sig) {
  int saved_errno = errno;
  bool was_raw = tty_raw != 0;
  restore_from_signal();
  raise_default(sig); // stops here until continued
  // Continued: back to raw mode; the screen is drawn anew by the next key poll.
  struct sigaction sa = {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  if (was_raw) {
    tcsetattr(0, TCSANOW, &raw_tty);
    tty_raw = 1;
    continued = 1;
  }
  errno = saved_errno;
}

void on_flag_signal(int sig) {
  if (sig == SIGWINCH) resized = 1;
  if (sig == SIGCONT) continued = 1;
}

void install(int sig, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Installs the handler unless the signal is ignored (as nohup leaves SIGHUP): an ignored
// signal stays ignored.
void install_unless_ignored(int sig, void (*handler)(int)) {
  struct sigaction old = {};
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  install(sig, handler);
}

void install_signal_handlers() {
  static constexpr int ending[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE};
  static constexpr int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
  for (int sig : ending)
    install_unless_ignored(sig, on_fatal_signal);
  for (int sig : faults)
    install(sig, on_fatal_signal);
  install_unless_ignored(SIGTSTP, on_stop_signal);
  install(SIGWINCH, on_flag_signal);
  install(SIGCONT, on_flag_signal);
}

// The terminal has gone away (hang-up, end of input): put it back and end as on SIGHUP.
[[noreturn]] void terminal_lost() {
  terminal_stop();
  signal(SIGHUP, SIG_DFL);
  raise(SIGHUP);
  _exit(129);
}

void end_program(int code) {
  terminal_stop();
  exit(code);
}

// --- rendering ------------------------------------------------------------------------------

// PC colour numbers (blue 1, green 2, red 4) to curses colours.
constexpr short pc_to_curses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Pair fg * 8 + bg; black on black, which would be pair 0 (the terminal's own colours), is
// drawn invisible instead, so that 64 pairs (xterm, screen, tmux) are enough.
short pair_of(int fg, int bg) {
  return static_cast<short>(fg * 8 + bg);
}

void setup_colours() {
  colours = false;
  if (!has_colors() || start_color() == ERR) return;
  if (COLORS < 8 || COLOR_PAIRS < 64) return;
  for (int fg = 0; fg < 8; ++fg)
    for (int bg = 0; bg < 8; ++bg)
      if (pair_of(fg, bg) != 0) init_pair(pair_of(fg, bg), pc_to_curses[fg], pc_to_curses[bg]);
  // Light grey on black, the normal attribute, is drawn in the terminal's own colours.
  use_default_colors();
  colours = true;
}

// The curses attributes and colour pair for a PC attribute byte: bits 0-2 foreground, bit 3
// intense, bits 4-6 background, bit 7 blink.
void curses_attr(uint8_t pc, attr_t *attr, short *pair) {
  int fg = pc & 7;
  int bg = (pc >> 4) & 7;
  *attr = A_NORMAL;
  *pair = 0;
  if (pc & 0x08) *attr |= A_BOLD;
  if (pc & 0x80) *attr |= A_BLINK;
  if (fg == 7 && bg == 0) return; // normal: the terminal's colours
  if (fg == 0 && bg == 7) {       // reverse video
    *attr |= A_REVERSE;
    return;
  }
  if (fg == 0 && bg == 0) { // black on black
    *attr |= A_INVIS;
    return;
  }
  if (colours) {
    *pair = pair_of(fg, bg);
    return;
  }
  // Monochrome, as the monochrome adapter shows it: foreground 1 on black underlines, any
  // other background is reverse video.
  if (bg == 0 && fg == 1)
    *attr |= A_UNDERLINE;
  else if (bg != 0)
    *attr |= A_REVERSE;
}

wchar_t glyph_of(uint8_t byte) {
  uint32_t cp = cp437_to_unicode(byte);
  if (cp == 0 || cp == 0xA0) return L' ';
  if (utf8 || cp < 0x80) return static_cast<wchar_t>(cp);
  return byte >= 0x20 && byte < 0x7F ? static_cast<wchar_t>(byte) : L'?';
}

void draw_cell(int row, int col, const ScreenCell &cell) {
  wchar_t text[2] = {glyph_of(cell.ch), 0};
  attr_t attr;
  short pair;
  curses_attr(cell.attr, &attr, &pair);
  cchar_t cc;
  setcchar(&cc, text, attr, pair, nullptr);
  mvadd_wch(row, col, &cc);
}

// The console's rows 1 to 24 are its whole working screen; row 25 is never written by the
// console itself. So a terminal of 80x24 shows the screen, and only needs a notice while
// something stands on row 25 (then 80x25 is needed) or when it is smaller still.
constexpr int rows_always_used = screen_rows - 1;

int rows_needed() {
  return pc_row_blank(screen, screen_rows - 1) ? rows_always_used : screen_rows;
}

// The notice shown on the terminal's last line while it cannot show what is drawn.
void draw_size_notice(int row, int rows) {
  char text[96];
  snprintf(text, sizeof text, " terminal is %dx%d; the console needs %dx%d ", COLS, LINES,
           screen_cols, rows);
  move(row, 0);
  clrtoeol();
  attron(A_REVERSE);
  mvaddnstr(row, 0, text, COLS);
  attroff(A_REVERSE);
}

void take_new_size() {
  resized = 0;
  winsize ws = {};
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resizeterm(ws.ws_row, ws.ws_col);
  clearok(curscr, TRUE);
  redraw_all = true;
}

void resume_after_stop() {
  continued = 0;
  tcsetattr(0, TCSANOW, &raw_tty);
  tty_raw = 1;
  // curses still believes its screen is up: send what starts it again and draw everything.
  reset_prog_mode();
  char *smcup = tigetstr("smcup");
  if (smcup != nullptr && smcup != reinterpret_cast<char *>(-1)) write_all(1, smcup, strlen(smcup));
  tcsetattr(0, TCSANOW, &raw_tty);
  take_new_size();
}

void handle_flags() {
  if (continued) resume_after_stop();
  if (resized) take_new_size();
}

void render_before_sleep() {
  terminal_render();
}

// --- keys -----------------------------------------------------------------------------------

void queue_keys(const uint16_t *keys, int n) {
  for (int i = 0; i < n && queue_count < key_queue_size; ++i) {
    key_queue[(queue_head + queue_count) % key_queue_size] = keys[i];
    ++queue_count;
  }
}

int take_key() {
  if (queue_count == 0) return no_key;
  int key = key_queue[queue_head];
  queue_head = (queue_head + 1) % key_queue_size;
  --queue_count;
  return key;
}

void read_keys() {
  uint8_t bytes[read_chunk];
  ssize_t n = read(0, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) terminal_lost();
  uint16_t keys[3 * read_chunk + 2 * key_decoder_max];
  queue_keys(keys, key_decode(decoder, bytes, static_cast<int>(n), keys,
                              static_cast<int>(sizeof keys / sizeof keys[0])));
  last_byte_us = now_us();
}

void flush_lone_escape() {
  uint16_t keys[2 * key_decoder_max];
  queue_keys(keys, key_decode_flush(decoder, keys, static_cast<int>(sizeof keys / sizeof keys[0])));
}

void drain_wake_fd() {
  uint64_t count;
  ssize_t n = read(wake_fd, &count, sizeof count);
  (void)n;
}

// Sleeps until a key waits in the queue, or at most pause_ms (-1: no limit) without one; with
// wake, also ends early on driver activity. Takes no key.
void wait_keys(int pause_ms, bool wake) {
  if (!started) {
    pollfd p = {0, POLLIN, 0};
    poll(&p, 1, pause_ms < 0 || pause_ms > poll_pause_ms ? poll_pause_ms : pause_ms);
    return;
  }
  handle_flags();
  if (queue_count > 0) return;
  // A poll that does not pause (a loop busy moving data) draws at most every frame: output
  // still shows within a frame, and a fast transfer is not held up by drawing every pass.
  const uint64_t now = now_us();
  if (pause_ms != 0 || now - last_render_us >= busy_frame_us) {
    terminal_render();
    last_render_us = now;
  }

  int timeout = pause_ms;
  if (decoder.state != key_ground) {
    uint64_t quiet = now_us() - last_byte_us;
    if (quiet >= esc_quiet_us) {
      flush_lone_escape();
      return;
    }
    int left_ms = static_cast<int>((esc_quiet_us - quiet + 999) / 1000);
    if (timeout < 0 || left_ms < timeout) timeout = left_ms;
  }

  pollfd fds[2] = {{0, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  int nfds = wake && wake_fd >= 0 ? 2 : 1;
  int n = poll(fds, static_cast<nfds_t>(nfds), timeout);
  if (n == 0)
    ++idle_polls;
  else
    idle_polls = 0;
  if (n < 0) {
    handle_flags();
    return;
  }
  if (nfds == 2 && fds[1].revents != 0) {
    if (fds[1].revents & POLLIN)
      drain_wake_fd();
    else
      wake_fd = -1; // closed or broken: no longer a reason to wake
  }
  if (fds[0].revents & POLLIN)
    read_keys();
  else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
    terminal_lost();
  if (queue_count == 0 && decoder.state != key_ground && now_us() - last_byte_us >= esc_quiet_us)
    flush_lone_escape();
}

// A key, or no_key after at most pause_ms (-1: no limit) without one; with wake, also early
// on driver activity.
int poll_keys(int pause_ms, bool wake) {
  wait_keys(pause_ms, wake);
  return take_key();
}

int terminal_poll_key() {
  bool resting = wake_fd >= 0 && idle_polls >= idle_polls_before_rest;
  return poll_keys(resting ? rest_pause_ms : poll_pause_ms, true);
}

// The key poll of a loop that waits for the line: sleeps until a key or driver activity, at
// most max_ms.
int terminal_poll_key_wait(int max_ms) {
  return poll_keys(max_ms, true);
}

// Every key typed so far: those decoded and queued, a sequence half decoded, and the bytes
// the terminal holds that were not read yet.
void terminal_drop_keys() {
  queue_head = queue_count = 0;
  key_decoder_reset(decoder);
  tcflush(0, TCIFLUSH);
}

void terminal_wait_input(int max_ms) {
  wait_keys(max_ms, true);
}

// Sleeps until a key comes: a wait for a key alone needs no periodic wake-up. A signal (a
// resize, a continue) ends the poll early so that the screen is drawn again.
int terminal_wait_key() {
  int key;
  while ((key = poll_keys(-1, false)) == no_key) {
  }
  return key;
}

bool locale_is_utf8() {
  const char *codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (strcmp(codeset, "UTF-8") == 0 || strcmp(codeset, "utf8") == 0);
}

} // namespace

int terminal_start() {
  if (started) return 0;
  if (!isatty(0)) return -1;
  if (tcgetattr(0, &saved_tty) != 0) return -1;

  // The terminal is taken to speak UTF-8; without a UTF-8 locale the wide curses functions
  // could not draw the CP437 glyphs.
  setlocale(LC_ALL, "");
  if (!locale_is_utf8()) setlocale(LC_CTYPE, "C.UTF-8");
  utf8 = locale_is_utf8();

  // Our handlers first, so that curses keeps its hands off these signals.
  install_signal_handlers();

  fflush(stdout);
  curses_screen = newterm(nullptr, stdout, stdin);
  if (curses_screen == nullptr) {
    const char *term = getenv("TERM");
    fprintf(stderr, "velmar-console: cannot drive terminal type \"%s\"\n", term ? term : "");
    return -1;
  }
  set_term(curses_screen);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  typeahead(-1);
  setup_colours();
  prepare_restore_sequence();

  // Fully raw input whatever curses left: no signals (Ctrl-C is key 3, Ctrl-Z key 26), no
  // flow control (Ctrl-S, Ctrl-Q are keys), Enter as CR, eight bits.
  tcgetattr(0, &raw_tty);
  raw_tty.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                            ICRNL | IXON | IXOFF | INPCK);
  raw_tty.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw_tty.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw_tty.c_cflag |= CS8;
  raw_tty.c_cc[VMIN] = 1;
  raw_tty.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &raw_tty);
  tty_raw = 1;

  static bool at_exit_registered = false;
  if (!at_exit_registered) {
    atexit(terminal_stop);
    at_exit_registered = true;
  }
  started = true;
  key_decoder_reset(decoder);
  queue_head = queue_count = 0;
  redraw_all = true;
  rung_bells = screen.bells;
  io_hooks.poll_key = terminal_poll_key;
  io_hooks.wait_key = terminal_wait_key;
  io_hooks.poll_key_wait = terminal_poll_key_wait;
  io_hooks.wait_input = terminal_wait_input;
  io_hooks.end_program = end_program;
  io_hooks.drop_keys = terminal_drop_keys;
  clock_before_sleep = render_before_sleep;
  terminal_render();
  return 0;
}

void terminal_stop() {
  if (!started) return;
  started = false;
  clock_before_sleep = nullptr;
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGWINCH);
  sigprocmask(SIG_BLOCK, &set, &old);
  tty_raw = 0;
  endwin();
  fflush(stdout);
  tcsetattr(0, TCSANOW, &saved_tty);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void terminal_render() {
  if (!started) return;
  handle_flags();
  if (!redraw_all && screen.generation == drawn_generation && screen.bells == rung_bells) return;

  const int rows = rows_needed();
  bool small = LINES < rows || COLS < screen_cols;
  if (small != had_notice) redraw_all = true; // the row under the notice comes and goes
  had_notice = small;
  int notice_row = small ? LINES - 1 : -1;
  int cols = COLS < screen_cols ? COLS : screen_cols;
  if (redraw_all) erase();
  for (int r = 0; r < screen_rows; ++r) {
    if (!redraw_all && !screen.dirty_rows[r]) continue;
    screen.dirty_rows[r] = false;
    if (r >= LINES || r == notice_row) continue;
    for (int c = 0; c < cols; ++c)
      draw_cell(r, c, screen.cells[r][c]);
  }
  if (small) draw_size_notice(notice_row, rows);

  if (screen.bells != rung_bells) {
    rung_bells = screen.bells;
    beep();
  }
  int row = screen.row < LINES ? screen.row : LINES - 1;
  int col = screen.col < COLS ? screen.col : COLS - 1;
  move(row < 0 ? 0 : row, col < 0 ? 0 : col);
  refresh();
  drawn_generation = screen.generation;
  redraw_all = false;
}

void terminal_set_wake_fd(int fd) {
  wake_fd = fd;
}
