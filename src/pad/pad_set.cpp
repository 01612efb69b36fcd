// Setting a channel's PAD parameters: echo and its options, parity, the forwarding character
// and the forwarding time-out.
#include "console/prompts.h"
#include "console/screen_io.h"
#include "driver/channel.h"
#include "pad/pad.h"
#include "status/show_result.h"

namespace {

struct EchoOptionRow {
  int row;
  int param;
  const char *text;
};

const EchoOptionRow echo_option_rows[] = {
    {8, 2, "echo ^I = %c"},        {9, 3, "echo ^H = %c"},        {10, 4, "echo ESC = %c"},
    {11, 5, "echo LF on CR = %c"}, {12, 6, "echo CR on LF = %c"},
};
static_assert(sizeof echo_option_rows / sizeof echo_option_rows[0] == 5);

char yes_no(int flag) {
  return flag != 0 ? 'Y' : 'N';
}

int hex_digit_value(int key) {
  if (key >= '0' && key <= '9') return key - '0';
  if (key >= 'a' && key <= 'f') return key - 'a' + 10;
  if (key >= 'A' && key <= 'F') return key - 'A' + 10;
  return -1;
}

bool is_blank(int key) {
  return key == ' ' || (key >= 9 && key <= 13);
}

// One key read with echo, as typed (no case folding); extended keys (0 and the scan code) are
// skipped whole.
int read_echoed_key() {
  int key;
  do {
    key = poll_key();
    if (key == 0) {
      while (poll_key() == no_key) {
      }
      key = no_key;
    }
  } while (key > 255);
  raw_putc(key);
  return key;
}

// Reads up to two hexadecimal digits: blanks and line ends before the first digit are
// skipped, the entry ends after the second digit or at the first other key, which is
// consumed. With no digit typed the value stays as it was.
int16_t read_hex2(int16_t value) {
  int key = read_echoed_key();
  while (is_blank(key))
    key = read_echoed_key();
  int digit = hex_digit_value(key);
  if (digit < 0) return value;
  int entered = digit;
  digit = hex_digit_value(read_echoed_key());
  if (digit >= 0) entered = entered * 16 + digit;
  return static_cast<int16_t>(entered);
}

void set_parity(int channel) {
  clear_lines(1, 7, 7);
  int16_t parity = read_pad_param(channel, pad_parity);
  if (channel_table[channel].result != 0) {
    show_result(channel);
    return;
  }
  con_printf("parity = %c", yes_no(parity));
  if (ask_yes_no("   change") == 0) return;
  set_pad_flag(channel, pad_parity);
}

} // namespace

void write_pad_param(int channel, int param, int16_t value) {
  SegWord number(static_cast<int16_t>(param));
  SegWord word(value);
  set_params(channel, number.addr(), word.addr(), 0, 0);
  channel_request(channel, fn_set_pad);
}

void set_pad_flag(int channel, int param) {
  int16_t value = ask_yes_no("   Y enables, N disables") ? 1 : 0;
  write_pad_param(channel, param, value);
  show_result(channel);
}

void set_echo_params(int channel) {
  clear_lines(1, 7, 7);
  int echo = read_pad_flag(channel, pad_echo);
  if (channel_table[channel].result == 0) {
    con_printf("echo enabled = %c", yes_no(echo));
    if (ask_yes_no("   change")) set_pad_flag(channel, pad_echo);
    // Read again: the options are offered only while echo is now on.
    if (read_pad_flag(channel, pad_echo) != 0) {
      for (const EchoOptionRow &o : echo_option_rows) {
        clear_lines(1, o.row, o.row);
        con_printf(o.text, yes_no(read_pad_flag(channel, o.param)));
        if (ask_yes_no("   change")) set_pad_flag(channel, o.param);
      }
      con_printf("\n\rEnter SPACE to continue...");
      get_menu_key(0);
    }
  }
  clear_lines(1, 7, 13);
}

void set_forward_char(int channel) {
  int16_t value = read_pad_param(channel, pad_forward_char);
  if (channel_table[channel].result != 0) return;
  clear_lines(1, 7, 7);
  con_printf("forward char = %02x", static_cast<unsigned>(static_cast<uint16_t>(value)));
  if (ask_yes_no("   change") == 0) return;
  clear_lines(40, 7, 7);
  con_printf("ok (enter hex) :");
  value = read_hex2(value);
  write_pad_param(channel, pad_forward_char, value);
  show_result(channel);
}

void set_forward_time(int channel) {
  int16_t value = read_pad_param(channel, pad_forward_time);
  if (channel_table[channel].result != 0) return;
  clear_lines(1, 7, 7);
  con_printf("forward timeout = %02d", value);
  if (ask_yes_no("   change") == 0) return;
  value = ask_number(40, 7, "ok (time events) ", 0, 60, 2);
  write_pad_param(channel, pad_forward_time, value);
  show_result(channel);
}

void pad_set_menu(int channel) {
  for (;;) {
    clear_lines(1, 6, 7);
    con_printf("E(cho enable, P(arity enable, C(har forward, T(imeout forward :");
    switch (get_menu_key(1)) {
    case 'E': set_echo_params(channel); break;
    case 'P': set_parity(channel); break;
    case 'C': set_forward_char(channel); break;
    case 'T': set_forward_time(channel); break;
    case ' ': return;
    default: break;
    }
  }
}
