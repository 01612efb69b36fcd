// The PC text screen: 80x25 cells of (glyph byte, attribute), one cursor and one saved cursor.
//
// pc_byte and pc_sequence are what the ANSI console driver does with a byte and with a control
// sequence that its parser (ansi_parser.h) has read; ansi_console.h puts the two together.
// The bios_* operations are the BIOS video services on the same cells and cursor. Everything
// here is pure: no I/O.
#pragma once

#include <cstdint>

constexpr int screen_rows = 25;
constexpr int screen_cols = 80;
constexpr uint8_t default_attr = 7;

struct ScreenCell {
  uint8_t ch;
  uint8_t attr;
};

struct PcScreen {
  ScreenCell cells[screen_rows][screen_cols];
  int row; // 0-based cursor
  int col;
  int saved_row;
  int saved_col;
  uint8_t attr;        // attribute for bytes drawn by pc_byte (set by ESC [ m)
  uint32_t bells;      // BEL count, rung by the terminal when it changes
  uint32_t generation; // bumped on every change, so a renderer knows when to draw
  bool dirty_rows[screen_rows];
};

// The console's one screen.
extern PcScreen screen;

void pc_reset(PcScreen &s); // blank cells of attribute 7, cursor home
// A byte that takes effect as usual: CR, LF (scrolls on the last row), BS, BEL, TAB, and
// every other byte drawn as its glyph.
void pc_byte(PcScreen &s, uint8_t byte);
// ESC '[' params final: H and f (row;column), A, B, C, D, 2J, K, s, u, m; others do nothing.
void pc_sequence(PcScreen &s, uint8_t final, const int *params, int count);

// BIOS video services (0-based rows and columns, as interrupt 10h takes them).
void bios_read_cursor(const PcScreen &s, int *row, int *col);
void bios_set_cursor(PcScreen &s, int row, int col);
void bios_write_char(PcScreen &s, uint8_t byte); // keeps the cell's attribute; cursor stays
// Scrolls the rectangle up by lines (0 blanks it); freed lines get attribute 7.
void bios_scroll_up(PcScreen &s, int lines, int top, int left, int bottom, int right);

// True when nothing shows on the row (0-based): every cell a blank or a NUL on a black
// background.
bool pc_row_blank(const PcScreen &s, int row);

// Row text (0-based row) without trailing blanks, for tests and diagnostics. out holds 81.
void pc_row_text(const PcScreen &s, int row, char *out);
