#include "status/show_result.h"

#include "console/screen_io.h"
#include "driver/channel.h"

void show_result(int channel) {
  save_cursor();
  clear_lines(1, 1, 1);
  int code = channel_table[channel].result;
  if (code == 0) {
    con_printf("success");
  } else if (code == result_not_loaded) {
    con_printf("Driver is not loaded, SPACE");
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
