// The data window: a rectangle of the screen into which channel data and the data commands'
// messages are written, scrolling inside the rectangle only.
#pragma once

#include <cstdint>

void set_window(int first_col, int first_row, int last_col, int last_row); // 1-based
void full_window();
void clear_window();
void win_putc(uint8_t byte);
void win_puts(const char *text);
void show_data_char(uint8_t byte);
int cursor_column();
