// The console's byte output, key input and program end.
//
// Output goes to the screen model (the terminal renders it). Key input and program end go
// through hooks so that a test can run the console with a scripted keyboard and end a run
// inside the test process. The real terminal installs its own on start.
#pragma once

#include <cstdint>

constexpr int no_key = 256;

struct IoHooks {
  int (*poll_key)(); // a key 0..255, or no_key; may pause up to 10 ms when none waits
  int (*wait_key)(); // sleeps until a key 0..255 comes; null: poll_key in a loop
  // A key, or no_key after sleeping at most max_ms (0: no pause) without one; wakes at once on
  // a key or on driver activity. Null: poll_key.
  int (*poll_key_wait)(int max_ms);
  // Sleeps at most max_ms, ending at once when a key waits or the driver shows activity; the
  // key is left for the next poll. Null: a plain sleep of max_ms.
  void (*wait_input)(int max_ms);
  void (*end_program)(int code); // must not return
  // Throws away every key typed so far and not yet taken. Null: poll_key until none waits.
  void (*drop_keys)();
};
extern IoHooks io_hooks;

void io_putc(uint8_t byte);
// Until the terminal takes over, output is also kept for standard output; it is written there
// only when the program ends before the terminal takes over, so that the driver-missing
// message reaches the user while a normal start leaves the user's screen alone.
void io_set_direct_output(bool on);
// Sees every byte written (tests record the console's output with it); may be null.
extern void (*io_output_tap)(uint8_t byte);
int io_poll_key();
// The next key, sleeping until it comes.
int io_wait_key();
int io_poll_key_wait(int max_ms);
void io_wait_input(int max_ms);
void io_drop_keys();
[[noreturn]] void io_end_program(int code);
