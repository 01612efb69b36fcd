#include "platform/io.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "platform/pc_screen.h"

static int no_keyboard() { return no_key; }
static void plain_exit(int code) { exit(code); }

IoHooks io_hooks = {no_keyboard, nullptr, plain_exit};

static bool direct_output = false;
void (*io_output_tap)(uint8_t byte) = nullptr;

void io_set_direct_output(bool on) { direct_output = on; }

void io_putc(uint8_t byte) {
  pc_put(screen, byte);
  if (io_output_tap) io_output_tap(byte);
  if (direct_output) {
    ssize_t n;
    do {
      n = write(1, &byte, 1);
    } while (n < 0 && errno == EINTR);
  }
}

int io_poll_key() { return io_hooks.poll_key(); }

int io_wait_key() {
  int key;
  do {
    key = io_hooks.wait_key ? io_hooks.wait_key() : io_hooks.poll_key();
  } while (key > 255);
  return key;
}

void io_end_program(int code) {
  io_hooks.end_program(code);
  exit(code); // a hook that returns still ends the program
}
