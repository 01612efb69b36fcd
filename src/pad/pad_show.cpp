// The PAD menu and the display of all of a channel's PAD parameters.
#include "console/prompts.h"
#include "console/screen_io.h"
#include "driver/channel.h"
#include "pad/pad.h"
#include "status/show_device.h"
#include "status/show_result.h"

namespace {

// The echo sub-options, shown only while echo is on.
struct PadFlagLine {
  int param;
  const char *text;
};

const PadFlagLine echo_option_lines[] = {
    {2, "TAB = %c\n\r"},      {3, "BACKSP = %c\n\r"},   {4, "ESC = %c\n\r"},
    {5, "LF on CR = %c\n\r"}, {6, "CR on LF = %c\n\r"},
};
static_assert(sizeof echo_option_lines / sizeof echo_option_lines[0] == 5);

char yes_no(int flag) {
  return flag != 0 ? 'Y' : 'N';
}

} // namespace

int16_t read_pad_param(int channel, int param) {
  SegWord number(static_cast<int16_t>(param));
  SegWord value(0);
  set_params(channel, number.addr(), value.addr(), 0, 0);
  channel_request(channel, fn_read_pad);
  return value.get();
}

int read_pad_flag(int channel, int param) {
  int16_t value = read_pad_param(channel, param);
  if (channel_table[channel].result != 0) value = 0;
  show_result(channel);
  return value == 1 ? 1 : 0;
}

void show_pad_params(int channel) {
  clear_lines(1, 6, 14);
  int16_t parity = read_pad_param(channel, pad_parity);
  if (channel_table[channel].result == 0) {
    con_printf("parity = %c\n\r", yes_no(parity));
    int echo = read_pad_flag(channel, pad_echo);
    con_printf("echo enabled = %c\n\r", yes_no(echo));
    if (echo != 0) {
      for (const PadFlagLine &l : echo_option_lines)
        con_printf(l.text, yes_no(read_pad_flag(channel, l.param)));
      int16_t forward_char = read_pad_param(channel, pad_forward_char);
      con_printf("FORWARD CHAR = %02x\n\r",
                 static_cast<unsigned>(static_cast<uint16_t>(forward_char)));
      int16_t forward_time = read_pad_param(channel, pad_forward_time);
      con_printf("FORWARD TIME = %02d\n\r", forward_time);
    }
  }
  con_printf("SPACE to continue");
  get_menu_key(0);
  clear_lines(1, 6, 15);
}

void pad_menu() {
  show_device(0);
  for (;;) {
    clear_lines(1, 3, 7);
    con_printf("PAD parameters:  S(et,  R(ead:");
    int key = get_menu_key(1);
    if (key == ' ') break;
    if (key == 'R') {
      // The parameters can only be read in packet mode.
      if (device_status->state == 3) show_pad_params(ask_channel());
    } else if (key == 'S') {
      pad_set_menu(ask_channel());
    }
  }
  clear_lines(1, 3, 7);
}
