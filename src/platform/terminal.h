// The real terminal: raw mode, rendering of the screen model with ncursesw, and key decoding
// into PC key codes. Knows nothing of menus.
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

// Key decoding, pure: bytes from an xterm-like terminal (UTF-8, escape sequences) in, PC key
// codes out. ASCII as is, Enter 13, the Backspace key 8 (DEL and ^H alike), extended keys as 0
// then the scan code, typed non-ASCII characters as their CP437 byte where one exists; ESC
// alone is 27.
constexpr int key_decoder_max = 16;
struct KeyDecoder {
  uint8_t pending[key_decoder_max]; // bytes of an unfinished sequence
  int count;
};
void key_decoder_reset(KeyDecoder &d);
// Feeds bytes; writes up to max keys into out and returns their number. An unfinished
// sequence is kept for the next call.
int key_decode(KeyDecoder &d, const uint8_t *bytes, int n, uint16_t *out, int max);
// Called when no further byte came within a short time: a lone ESC (or an unfinished
// sequence) is delivered as the keys it stands for.
int key_decode_flush(KeyDecoder &d, uint16_t *out, int max);

// The CP437 glyph of a byte, as a Unicode code point (0x263A for 1, 0x2502 for 179, ...).
uint32_t cp437_to_unicode(uint8_t byte);
// The CP437 byte of a Unicode code point, or -1 when CP437 has none.
int unicode_to_cp437(uint32_t cp);
