// The data window: a rectangle of the screen into which channel data and the data commands'
// messages are written, scrolling inside the rectangle only.
#pragma once

#include <cstdint>

// The window's corners: 0-based screen coordinates, compared as signed bytes. Full window:
// columns 0 to 79, rows 0 to 23 (the screen's last row stays out).
struct DataWindow {
  int8_t left_col;
  int8_t top_row;
  int8_t right_col;
  int8_t bottom_row;
};
extern DataWindow data_window;

void set_window(int first_col, int first_row, int last_col, int last_row); // 1-based
void full_window();
void clear_window();
void win_putc(uint8_t byte);
void win_puts(const char *text);
void show_data_char(uint8_t byte);
int cursor_column();
