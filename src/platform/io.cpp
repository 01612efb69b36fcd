#include "platform/io.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "platform/ansi_console.h"
#include "platform/clock.h"

static int no_keyboard() {
  return no_key;
}
static void plain_exit(int code) {
  exit(code);
}

IoHooks io_hooks = {no_keyboard, nullptr, nullptr, nullptr, plain_exit, nullptr};

static bool direct_output = false;
void (*io_output_tap)(uint8_t byte) = nullptr;

// Output of the direct phase is held back: when the terminal takes over, the screen model has
// it already, and writing it to the user's own screen would erase that screen and leave the
// menu on it after the program has ended. Only a program that ends before the terminal takes
// over (the driver-missing message) writes it out.
static uint8_t held[1024];
static size_t held_count = 0;

static void write_held() {
  size_t done = 0;
  while (done < held_count) {
    ssize_t n = write(1, held + done, held_count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  held_count = 0;
}

void io_set_direct_output(bool on) {
  direct_output = on;
  held_count = 0;
}

void io_putc(uint8_t byte) {
  ansi_put(screen, screen_parser, byte);
  if (io_output_tap) io_output_tap(byte);
  if (direct_output) {
    if (held_count == sizeof held) write_held();
    held[held_count++] = byte;
  }
}

int io_poll_key() {
  return io_hooks.poll_key();
}

int io_wait_key() {
  int key;
  do {
    key = io_hooks.wait_key ? io_hooks.wait_key() : io_hooks.poll_key();
  } while (key > 255);
  return key;
}

int io_poll_key_wait(int max_ms) {
  return io_hooks.poll_key_wait ? io_hooks.poll_key_wait(max_ms) : io_hooks.poll_key();
}

void io_wait_input(int max_ms) {
  if (io_hooks.wait_input)
    io_hooks.wait_input(max_ms);
  else if (max_ms > 0)
    clock_sleep_us(static_cast<uint64_t>(max_ms) * 1000u);
}

void io_drop_keys() {
  if (io_hooks.drop_keys) {
    io_hooks.drop_keys();
    return;
  }
  // At most a queue's worth: a keyboard that never runs dry cannot hold the program here.
  for (int i = 0; i < 4096 && io_hooks.poll_key() != no_key; ++i) {
  }
}

void io_end_program(int code) {
  if (direct_output) write_held();
  io_hooks.end_program(code);
  exit(code); // a hook that returns still ends the program
}
