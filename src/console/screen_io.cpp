#include "console/screen_io.h"

#include <cstdarg>
#include <cstdio>

// Every sequence is composed here: ESC '[' then the body, ended by a zero byte.
static char escape_buffer[9] = {27, '['};
static int escape_pos;
static int clear_row;

static void emit_escape() {
  for (escape_pos = 0;
       escape_pos < static_cast<int>(sizeof escape_buffer) && escape_buffer[escape_pos] != 0;
       ++escape_pos)
    raw_putc(static_cast<uint8_t>(escape_buffer[escape_pos]));
}

static void put_two_digits(int at, int n) {
  escape_buffer[at] = static_cast<char>(n / 10 + '0');
  escape_buffer[at + 1] = static_cast<char>(n % 10 + '0');
}

void raw_putc(int value) {
  io_putc(static_cast<uint8_t>(value & 0xff));
}

void beep() {
  raw_putc(7);
}

void cursor_to(int column, int row) {
  put_two_digits(2, row);
  escape_buffer[4] = ';';
  put_two_digits(5, column);
  escape_buffer[7] = 'H';
  escape_buffer[8] = 0;
  emit_escape();
}

void cursor_step(int direction, int count) {
  static const char letters[4] = {'A', 'B', 'C', 'D'};
  if (direction < 0 || direction > 3) return;
  put_two_digits(2, count);
  escape_buffer[4] = letters[direction];
  escape_buffer[5] = 0;
  emit_escape();
}

void clear_screen() {
  escape_buffer[2] = '2';
  escape_buffer[3] = 'J';
  escape_buffer[4] = 0;
  emit_escape();
}

static void one_letter_sequence(char letter) {
  escape_buffer[2] = letter;
  escape_buffer[3] = 0;
  emit_escape();
}

void erase_line() {
  one_letter_sequence('K');
}
void save_cursor() {
  one_letter_sequence('s');
}
void restore_cursor() {
  one_letter_sequence('u');
}

void clear_lines(int column, int first_row, int last_row) {
  cursor_to(column, first_row);
  erase_line();
  if (first_row == last_row) return;
  for (clear_row = first_row; clear_row < last_row; ++clear_row) {
    cursor_step(cursor_down, 1);
    erase_line();
  }
  cursor_to(column, first_row);
}

void rub_out(int count) {
  do {
    cursor_step(cursor_left, 1);
    raw_putc(' ');
    cursor_step(cursor_left, 1);
    --count;
  } while (count > 0);
}

int poll_key() {
  return io_poll_key();
}

int get_key(int echo) {
  int key = io_wait_key();
  if (key >= 'a' && key <= 'z') key -= 32;
  if (echo != 0) raw_putc(key);
  return key;
}

// The scan code that follows the 0 of an extended key; the terminal delivers both at once.
static void skip_scan_code() {
  io_wait_key();
}

int get_menu_key(int echo) {
  for (;;) {
    int key = get_key(0);
    if (key == 0) {
      skip_scan_code();
      continue;
    }
    if (echo != 0) raw_putc(key);
    return key;
  }
}

int key_hit() {
  int key = poll_key();
  if (key == 0) skip_scan_code();
  return key != no_key ? 1 : 0;
}

int poll_key_paced(int busy) {
  return io_poll_key_wait(busy != 0 ? 0 : line_wait_max_ms);
}

int key_hit_paced(int busy) {
  int key = poll_key_paced(busy);
  if (key == 0) skip_scan_code();
  return key != no_key ? 1 : 0;
}

void pause_for_line(int count) {
  // One delay unit is 20 microseconds.
  if (count > 0) io_wait_input(count / 50);
}

int ask_yes_no(const char *text) {
  con_printf("%s?:", text);
  return get_menu_key(1) == 'Y' ? 1 : 0;
}

void con_puts(const char *text) {
  for (const char *p = text; *p; ++p) {
    if (*p == '\n') raw_putc('\r');
    raw_putc(static_cast<uint8_t>(*p));
  }
}

void con_printf(const char *format, ...) {
  static char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  con_puts(text);
}
