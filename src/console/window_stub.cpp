// Placeholder until this piece is built.
#include "console/window.h"

void set_window(int, int, int, int) {}
void full_window() {}
void clear_window() {}
void win_putc(uint8_t) {}
void win_puts(const char *) {}
void show_data_char(uint8_t) {}
int cursor_column() { return 1; }
