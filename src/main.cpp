// velmar-console: the operator console of the resident packet driver.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "device/menus.h"
#include "driver/channel.h"
#include "platform/driver_link.h"
#include "platform/io.h"
#include "platform/terminal.h"

#ifndef VELMAR_VERSION
#define VELMAR_VERSION "unknown"
#endif

static const char usage[] =
    "usage: velmar-console [--socket PATH]\n"
    "The operator console of the resident driver velmard: menus on an 80x25 text screen\n"
    "(a terminal of 80x24 shows all of it). Load the driver first, for example with port 1\n"
    "on the simulated network: velmard --port 1 --detach.\n"
    "  --socket PATH  the driver's socket (default: VELMAR_SOCKET, else\n"
    "                 $XDG_RUNTIME_DIR/velmar/driver.sock, else /tmp/velmar-UID/driver.sock)\n"
    "  --version      show the version\n"
    "  --help         show this text\n"
    "The keys and menus: velmar-console(1) and docs/console.md.\n";

// The terminal takes over at the first key read, after the driver check and the first output.
static int first_poll_key() {
  if (terminal_start() != 0) {
    // terminal_start has said why when the terminal itself could not be driven.
    if (!isatty(0)) fprintf(stderr, "velmar-console: standard input must be a terminal\n");
    exit(1);
  }
  io_set_direct_output(false);
  terminal_set_wake_fd(driver_hooks.activity_fd());
  return io_hooks.poll_key();
}

// The end of a run before the terminal took over: when no driver could be attached, the
// screen's message is followed by the socket that was tried.
static void end_before_terminal(int code) {
  // An untrusted socket has been named on the screen already, with the reason.
  if (driver_attach_status != attach_ok && driver_attach_status != attach_untrusted) {
    const char *path = link_socket_path();
    if (path[0] == 0)
      fprintf(stderr, "velmar-console: the socket path does not fit a Unix socket address\n");
    else if (driver_attach_status == attach_busy)
      fprintf(stderr, "velmar-console: the driver on %s serves another console\n", path);
    else
      fprintf(stderr, "velmar-console: no driver answered on %s\n", path);
  }
  exit(code);
}

// Parses the arguments; returns -1 to go on, else the exit code.
static int parse(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      fputs(usage, stdout);
      return 0;
    }
    if (strcmp(a, "--version") == 0) {
      printf("velmar-console %s\n", VELMAR_VERSION);
      return 0;
    }
    if (strcmp(a, "--socket") == 0 || strncmp(a, "--socket=", 9) == 0) {
      const char *path = a[8] == '=' ? a + 9 : (i + 1 < argc ? argv[++i] : nullptr);
      if (path == nullptr || path[0] == 0) {
        fprintf(stderr, "velmar-console: --socket needs a path\n%s", usage);
        return 2;
      }
      link_use_socket(path);
      if (link_socket_path()[0] == 0) {
        fprintf(stderr, "velmar-console: the socket path does not fit a Unix socket address\n");
        return 2;
      }
      continue;
    }
    fprintf(stderr, "velmar-console: unknown argument '%s'\n%s", a, usage);
    return 2;
  }
  return -1;
}

int main(int argc, char **argv) {
  if (int rc = parse(argc, argv); rc >= 0) return rc;
  if (segment_init() != 0) {
    fprintf(stderr, "velmar-console: cannot create the shared data segment\n");
    return 1;
  }
  link_activity_changed = terminal_set_wake_fd;
  io_hooks.poll_key = first_poll_key;
  io_hooks.end_program = end_before_terminal;
  io_set_direct_output(true);
  main_menu();
  return 0;
}
