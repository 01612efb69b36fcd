#include "status/show_result.h"

#include "console/screen_io.h"
#include "driver/channel.h"

void show_result(int channel) {
  show_result_code(channel_table[channel].result);
}

void show_result_code(int code) {
  save_cursor();
  clear_lines(1, 1, 1);
  if (code == 0) {
    con_printf("success");
  } else if (code == result_not_loaded) {
    con_printf("Driver is not loaded, SPACE");
    // What was typed before this could be seen was meant for a driver that is no longer
    // there (a loop that has just ended on it): it must not answer this wait or drive the
    // menus, so only a key typed from now on counts.
    io_drop_keys();
    get_menu_key(0);
  } else {
    // Codes outside the table have no text of their own.
    const char *text = (code >= 1 && code <= error_text_count) ? error_texts[code - 1] : "?";
    con_printf("error = %s  (%2d),  SPACE", text, code);
    get_menu_key(0);
  }
  restore_cursor();
}

int driver_gone(int channel) {
  if (channel_table[channel].result != result_not_loaded) return 0;
  show_result(channel);
  return 1;
}

int driver_gone_watching(int channel) {
  if (driver_alive()) return 0;
  channel_table[channel].result = result_not_loaded;
  return driver_gone(channel);
}
