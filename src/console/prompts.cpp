#include "console/prompts.h"

#include <cstring>

#include "console/screen_io.h"

int16_t ask_number(int column, int row, const char *text, int lowest, int highest, int digits) {
  for (;;) {
    clear_lines(column, row, row);
    switch (digits) {
    case 1: con_printf("%s [%1d-%1d]:", text, lowest, highest); break;
    case 2: con_printf("%s [%2d-%2d]:", text, lowest, highest); break;
    case 3: con_printf("%s [%3d-%3d]:", text, lowest, highest); break;
    default: break;
    }
    int value = 0;
    int count = 0;
    for (;;) {
      int key = get_menu_key(0);
      if (key == 13 || key == ' ') break;
      if (key < '0' || key > '9') {
        value = lowest - 1;
        break;
      }
      raw_putc(key);
      value = value * 10 + (key - '0');
      if (++count > digits) break;
    }
    int16_t entered = static_cast<int16_t>(value);
    if (lowest <= entered && entered <= highest) return entered;
    beep();
  }
}

int ask_channel() {
  for (;;) {
    clear_lines(1, 4, 4);
    con_printf("Enter Channel Number [0-F] :");
    int key = get_menu_key(0);
    int channel = -1;
    if (key >= '0' && key <= '9')
      channel = key - '0';
    else if (key >= 'A' && key <= 'F')
      channel = key - 'A' + 10;
    if (channel >= 0) {
      con_printf("%2d", channel);
      return channel;
    }
    beep();
  }
}

int read_text(int terminator, uint8_t *buffer, int length) {
  memset(buffer, 0, static_cast<size_t>(length));
  int count = 0;
  // A full entry still waits for its terminator: keys typed past the limit beep and are
  // dropped, so that none of them is left over for the menus. Backspace makes room again.
  for (;;) {
    int key = poll_key();
    if (key == (terminator & 0xff)) break;
    if (key == 0) {
      // An extended key: its scan code is taken with it and neither is stored.
      while (poll_key() == no_key) {
      }
      continue;
    }
    if (key == 8) {
      if (count > 0) {
        rub_out(1);
        --count;
      }
      continue;
    }
    if (key > 127) continue;
    if (count >= length) {
      beep();
      continue;
    }
    buffer[count++] = static_cast<uint8_t>(key);
    raw_putc(key);
    if (key == 13) raw_putc(10);
  }
  return count;
}
