// The data window is drawn with the BIOS video services on the one screen, at its one cursor,
// which is read afresh for every byte: escape-sequence output in between moves it too.
#include "console/window.h"

#include "console/screen_io.h"
#include "driver/channel.h"
#include "platform/pc_screen.h"

DataWindow data_window = {0, 0, 79, 23};

void set_window(int first_col, int first_row, int last_col, int last_row) {
  data_window.left_col = static_cast<int8_t>(first_col - 1);
  data_window.top_row = static_cast<int8_t>(first_row - 1);
  data_window.right_col = static_cast<int8_t>(last_col - 1);
  data_window.bottom_row = static_cast<int8_t>(last_row - 1);
}

void full_window() {
  set_window(1, 1, 80, 24);
}

static void scroll_window(int lines) {
  const DataWindow &w = data_window;
  bios_scroll_up(screen, lines, w.top_row, w.left_col, w.bottom_row, w.right_col);
}

void clear_window() {
  scroll_window(0);
  bios_set_cursor(screen, data_window.top_row, data_window.left_col);
}

// Moves one row down from row r to the given column; below the window's bottom row the window
// scrolls up by one line instead.
static void line_feed(int r, int column) {
  if (r + 1 <= data_window.bottom_row) {
    bios_set_cursor(screen, r + 1, column);
  } else {
    scroll_window(1);
    bios_set_cursor(screen, data_window.bottom_row, column);
  }
}

void win_putc(uint8_t byte) {
  int r, c;
  bios_read_cursor(screen, &r, &c);
  switch (byte) {
  case '\n': line_feed(r, c); break;
  case '\r': bios_set_cursor(screen, r, data_window.left_col); break;
  case '\b':
    // Blank the cell left of the cursor and stand on it; never back into the row above.
    if (c > data_window.left_col) {
      bios_set_cursor(screen, r, c - 1);
      win_putc(' ');
      bios_set_cursor(screen, r, c - 1);
    }
    break;
  default:
    bios_write_char(screen, byte);
    if (c + 1 > data_window.right_col)
      line_feed(r, data_window.left_col);
    else
      bios_set_cursor(screen, r, c + 1);
    break;
  }
}

void win_puts(const char *text) {
  for (const char *p = text; *p != 0; ++p)
    win_putc(static_cast<uint8_t>(*p));
}

void show_data_char(uint8_t byte) {
  byte &= 0x7f; // the parity bit is not part of the data
  if (byte == 0) {
    if (status_display != 0) win_putc('&');
  } else if (byte == 7) {
    beep();
  } else {
    win_putc(byte);
  }
}

int cursor_column() {
  int r, c;
  bios_read_cursor(screen, &r, &c);
  return c + 1;
}
