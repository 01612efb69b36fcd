// The real terminal: raw mode, rendering of the screen model with ncursesw, and keys read and
// decoded into PC key codes (key_decode.h). Knows nothing of menus.
#pragma once

#include <cstdint>

// Puts the terminal into raw mode and starts rendering; installs its poll_key and
// end_program into io_hooks and restores the terminal on SIGTERM, SIGHUP and every exit.
// Returns 0, or -1 when standard input is not a terminal or curses cannot drive the terminal
// type (then a message on standard error names it).
int terminal_start();
// Puts the terminal back as it was. Safe to call twice.
void terminal_stop();
// Brings the real screen up to date with the model (done before every wait for a key).
void terminal_render();
// A descriptor whose readiness wakes the key poll (the driver's activity); -1 for none.
void terminal_set_wake_fd(int fd);
