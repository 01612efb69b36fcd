// The PC text screen: 80x25 cells of (glyph byte, attribute), one cursor and one saved cursor.
//
// pc_put is the ANSI console driver: it interprets the escape sequences the console writes and
// draws every other byte. The bios_* operations are the BIOS video services on the same cells
// and cursor. Everything here is pure: no I/O.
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
  uint8_t attr;        // attribute for bytes drawn by pc_put (set by ESC [ m)
  uint32_t bells;      // BEL count, rung by the terminal when it changes
  uint32_t generation; // bumped on every change, so a renderer knows when to draw
  // escape sequence parser state
  int esc_state;
  int esc_params[8];
  int esc_count;
  bool dirty_rows[screen_rows];
};

// The console's one screen.
extern PcScreen screen;

void pc_reset(PcScreen &s);             // blank cells of attribute 7, cursor home
void pc_put(PcScreen &s, uint8_t byte); // ANSI console driver

// BIOS video services (0-based rows and columns, as interrupt 10h takes them).
void bios_read_cursor(const PcScreen &s, int *row, int *col);
void bios_set_cursor(PcScreen &s, int row, int col);
void bios_write_char(PcScreen &s, uint8_t byte); // keeps the cell's attribute; cursor stays
// Scrolls the rectangle up by lines (0 blanks it); freed lines get attribute 7.
void bios_scroll_up(PcScreen &s, int lines, int top, int left, int bottom, int right);

// Row text (0-based row) without trailing blanks, for tests and diagnostics. out holds 81.
void pc_row_text(const PcScreen &s, int row, char *out);
