// velmar-console: the operator console of the resident packet driver.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "device/menus.h"
#include "driver/channel.h"
#include "platform/driver_link.h"
#include "platform/io.h"
#include "platform/terminal.h"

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

int main() {
  if (segment_init() != 0) {
    fprintf(stderr, "velmar-console: cannot create the shared data segment\n");
    return 1;
  }
  link_activity_changed = terminal_set_wake_fd;
  io_hooks.poll_key = first_poll_key;
  io_set_direct_output(true);
  main_menu();
  return 0;
}
