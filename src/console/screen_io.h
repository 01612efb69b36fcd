// Terminal control and keys: cursor positioning and erasing by ANSI escape sequences, single
// bytes out, the bell, single keys in.
#pragma once

#include <cstdint>

#include "platform/io.h"

void raw_putc(int value);
void beep();
void cursor_to(int column, int row);
void cursor_step(int direction, int count); // 0 up, 1 down, 2 right, 3 left
void clear_screen();
void erase_line();
void save_cursor();
void restore_cursor();
void clear_lines(int column, int first_row, int last_row);
void rub_out(int count);

int poll_key();
int get_key(int echo);
// get_key for menus and prompts: an extended key (0, then its scan code) is taken whole and
// ignored, so that a cursor or function key never acts as the letter of its scan code.
int get_menu_key(int echo);
// Consumes the key that was waiting (both bytes of an extended key).
int key_hit();
// The key poll of a loop that waits for the line. After a pass that left nothing to do at once
// (busy 0) it first sleeps until a key or driver activity, at most line_wait_max_ms; after a
// busy pass it does not pause, so that data moves at the pace of the line.
int poll_key_paced(int busy);
// key_hit with the pace of poll_key_paced; it consumes both bytes of an extended key too.
int key_hit_paced(int busy);
// The pause of a waiting loop, at most count delay units long: it ends early on a key or on
// driver activity, which the loop's next pass then looks at.
void pause_for_line(int count);
constexpr int line_wait_max_ms = 500;
int ask_yes_no(const char *text);

// The console's formatted output: printf formats, each byte through raw_putc, "\n" as CR LF.
void con_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same for a plain string.
void con_puts(const char *text);

enum CursorDirection { cursor_up = 0, cursor_down = 1, cursor_right = 2, cursor_left = 3 };
