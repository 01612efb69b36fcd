// Going on line on channel 0, after an optional reset of the serial link: the port is taken
// away, the line characteristics are set, the port is assigned again and DTR is dropped for
// three seconds; then TTY mode runs on channel 0 over rows 1 to 24.
#include "console/screen_io.h"
#include "console/window.h"
#include "dataio/tty.h"
#include "driver/channel.h"
#include "link/link.h"
#include "status/show_device.h"
#include "status/show_result.h"
#include "timers/timers.h"

constexpr int dtr_drop_seconds = 3;

static void reset_port(int16_t port) {
  device_status->port = port;
  set_params(0, seg_addr(device_status), 0, 0, 0);
  channel_request(0, fn_reset_port);
}

static int16_t speed_for_key(int key) {
  switch (key) {
  case '4': return 6; // 4800
  case '2': return 5; // 2400
  default: return 4;  // 1200
  }
}

static void reset_link() {
  reset_port(0);
  show_device(1);
  clear_lines(18, 6, 6);
  con_printf("1(200, 2(400, 4(800 :");
  LineChars &lc = *line_chars;
  lc.speed = speed_for_key(get_menu_key(1));
  lc.data_bits = 8;
  lc.parity = 0;
  lc.stop_bits = 0;
  lc.xon_xoff = 1;
  lc.dte = ask_yes_no("   as DTE") ? 1 : 0;
  set_params(0, seg_addr(line_chars), 0, 0, 0);
  channel_request(0, fn_set_line);
  reset_port(ask_yes_no("   using COM1") ? 1 : 2);

  // Drop DTR until the driver's timer runs out or a key is pressed.
  channel_request(0, fn_dtr_off);
  start_timer(0, dtr_drop_seconds);
  ChannelRecord &r = channel_table[0];
  if (r.result == 0) {
    while (load_word(r.timer_running) == 1) {
      if (key_hit()) break;
      pause_for_line(500);
      if (driver_gone_watching(0)) return;
    }
  }
  channel_request(0, fn_dtr_on);
  show_device(1);
}

void go_online() {
  show_device(1);
  clear_lines(1, 6, 6);
  if (ask_yes_no("Reset link")) reset_link();

  ChannelRecord &r = channel_table[0];
  int16_t kept_first = r.first_row;
  int16_t kept_last = r.last_row;
  r.first_row = 1;
  r.last_row = 24;
  tty_mode(0);
  clear_window();
  r.first_row = kept_first;
  r.last_row = kept_last;
}
