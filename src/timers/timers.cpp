#include "timers/timers.h"

#include "console/prompts.h"
#include "console/screen_io.h"
#include "driver/channel.h"
#include "status/show_result.h"

// The driver counts time in sixths of a second.
constexpr int16_t ticks_per_second = 6;

void start_timer(int channel, int seconds) {
  ChannelRecord &r = channel_table[channel];
  // Running from now on; only the driver writes the word back to 0 when the time is up.
  store_word(r.timer_running, 1);
  SegWord kind(event_timer);
  SegWord flag(seg_addr(&r.timer_running));
  SegWord length(static_cast<int16_t>(seconds * ticks_per_second));
  set_params(channel, kind.addr(), flag.addr(), length.addr(), 0);
  channel_request(channel, fn_arm_event);
  show_result(channel);
}

void end_timer(int channel) {
  SegWord kind(event_timer);
  set_params(channel, kind.addr(), 0, 0, 0);
  channel_request(channel, fn_disarm_event);
  show_result(channel);
}

// In character mode only channel 0 carries anything, so it is taken without asking.
static int timer_channel() {
  if (device_status->state == 2) return 0;
  return ask_channel();
}

void check_timer() {
  int channel = timer_channel();
  clear_lines(1, 5, 5);
  con_printf("Hit any key to stop check loop.");
  for (;;) {
    clear_lines(1, 6, 6);
    if (load_word(channel_table[channel].timer_running) == 1) {
      con_printf("RUNNING...");
      delay(20000);
      if (key_hit()) break;
      // A driver that has gone never ends the timer.
      if (driver_gone_watching(channel)) break;
    } else {
      con_printf("STOPPED...");
      get_menu_key(0);
      break;
    }
  }
  clear_lines(1, 5, 6);
}

void timer_menu() {
  for (;;) {
    clear_lines(1, 3, 5);
    con_printf("S(tart a timer, E(nd a timer, C(heck on timer :");
    int key = get_menu_key(1);
    if (key == ' ') break;
    switch (key) {
    case 'S': {
      int channel = timer_channel();
      int seconds = ask_number(1, 5, "enter length in seconds", 0, 120, 3);
      start_timer(channel, seconds);
      break;
    }
    case 'E': {
      int channel = timer_channel();
      end_timer(channel);
      clear_lines(1, 5, 5);
      con_printf("ENDED...");
      break;
    }
    case 'C': check_timer(); break;
    default: break;
    }
  }
  clear_lines(1, 3, 6);
}
