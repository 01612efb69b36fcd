// The ANSI escape-sequence parser of the console driver, apart from the screen it drives.
//
// Fed one byte at a time, it says what the byte means: nothing yet (part of a sequence), a
// byte that takes effect as usual (a control byte or a glyph), or the end of a control
// sequence ESC '[' params final, whose numbers it holds until the next byte. Pure: no screen,
// no I/O.
#pragma once

#include <cstdint>

enum AnsiState : uint8_t {
  ansi_ground = 0,     // plain bytes
  ansi_escape = 1,     // ESC seen
  ansi_csi = 2,        // ESC '[' seen: numbers and ';' until the final byte
  ansi_csi_ignore = 3, // a sequence that is not ours: swallowed up to its final byte
};

constexpr int ansi_param_slots = 8;
constexpr int ansi_param_max = 9999; // numbers are clamped here so they never overflow

struct AnsiParser {
  AnsiState state;
  int params[ansi_param_slots];
  int count; // numbers seen, 0 to ansi_param_slots
};

enum AnsiActionKind : uint8_t {
  ansi_nothing = 0,  // the byte was part of a sequence
  ansi_byte = 1,     // the byte takes effect as usual: a control byte or a glyph
  ansi_sequence = 2, // a control sequence ended with this final byte; its numbers are params
};

struct AnsiAction {
  AnsiActionKind kind;
  uint8_t byte;
};

void ansi_reset(AnsiParser &p);
AnsiAction ansi_feed(AnsiParser &p, uint8_t byte);
