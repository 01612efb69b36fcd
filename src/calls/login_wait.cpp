// The time-out and the abort key shared by the waits of the logins.
#include "calls/calls.h"
#include "console/screen_io.h"
#include "driver/channel.h"

int login_wait_cut_short(int channel, const char *abort_text) {
  if (load_word(channel_table[channel].timer_running) == 0) {
    con_printf("\n\rTIMEOUT waiting...");
    get_menu_key(0);
    return 1;
  }
  if (key_hit_paced(1)) {
    con_puts(abort_text);
    get_menu_key(0);
    return 1;
  }
  return 0;
}
