#include "console/screen_io.h"
#include "device/menus.h"
#include "driver/channel.h"
#include "platform/clock.h"
#include "platform/driver_link.h"

// The pause between the two beeps of the status display switching on: long enough for the
// terminal to sound them as two.
constexpr uint64_t second_beep_pause_us = 250000;

void init_channel_table() {
  for (int ch = 0; ch < channel_count; ++ch) {
    ChannelRecord &r = channel_table[ch];
    r.channel = static_cast<int16_t>(ch);
    r.first_row = 5;
    r.last_row = 23;
    r.first_col = 1;
    r.last_col = 80;
  }
}

void toggle_status_display() {
  status_display = status_display == 0 ? 1 : 0;
  beep();
  if (status_display == 1) {
    clock_sleep_us(second_beep_pause_us);
    beep();
  }
}

[[noreturn]] static void quit() {
  if (ask_yes_no("\n\rclear device")) channel_request(0, fn_clear_device);
  clear_screen();
  io_end_program(0);
}

void main_menu() {
  if (!driver_present()) {
    if (driver_attach_status == attach_busy) {
      con_printf("The Velmar Driver is in use by another console...\n\r");
    } else {
      if (driver_attach_status == attach_untrusted) con_printf("%s\n\r", link_refusal);
      con_printf("The Velmar Driver is not loaded...\n\r");
    }
    io_end_program(0);
  }
  data_segment = link_segment_number;
  con_printf("!!! IF YOU CAN SEE THIS, YOU NEED TO LOAD THE 'ANSI.SYS' DRIVER !!!\n\r");
  clear_screen();
  set_params(0, seg_addr(device_status), 0, 0, 0);
  channel_request(0, fn_read_status);
  init_channel_table();

  for (;;) {
    clear_lines(1, 2, 3);
    con_printf("D(ev, M(ode, O(nline, C(all, I(O, L(ink, T(imer, P(AD, Q(uit:");
    switch (get_menu_key(1)) {
    case 'D': device_menu(); break;
    case 'M': mode_menu(); break;
    case 'O': go_online(); break;
    case 'C': call_menu(); break;
    case 'I': io_menu(); break;
    case 'L': link_menu(); break;
    case 'T': timer_menu(); break;
    case 'P': pad_menu(); break;
    case 'F': toggle_status_display(); break;
    case ' ': clear_screen(); break;
    case 'Q': quit();
    default: break;
    }
  }
}
