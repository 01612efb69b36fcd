#include "console/prompts.h"
#include "console/screen_io.h"
#include "device/menus.h"
#include "driver/channel.h"
#include "status/show_device.h"
#include "status/show_result.h"

// A reset port or clear device request, then the status read that shows what it did. A
// request that failed is reported after that read, so that its error is what row 1 keeps;
// returns 1 then (the read's own failure, if any, has been shown by the read).
static int device_change(int16_t function) {
  channel_request(0, function);
  const int16_t failed = channel_table[0].result;
  show_device(1);
  if (failed == 0 || failed == channel_table[0].result) return 0;
  show_result_code(failed);
  return 1;
}

void device_menu() {
  clear_lines(1, 3, 4);
  for (;;) {
    clear_lines(1, 3, 3);
    con_printf("Device changes  [%c]  C(lear, R(eset, S(tatus :", state_letter);
    int key = get_menu_key(1);
    if (key == ' ') break;
    int failed = 0; // a reset or clear whose failure row 1 shows
    switch (key) {
    case 'S': show_device(1); break;
    case 'R':
      device_status->port = ask_number(60, 3, "port # ", 0, 2, 1);
      set_params(0, seg_addr(device_status), 0, 0, 0);
      failed = device_change(fn_reset_port);
      break;
    case 'C':
      if (ask_yes_no("    are you sure ")) failed = device_change(fn_clear_device);
      break;
    default: break;
    }
    if (channel_table[0].result == 0 && failed == 0) show_result(0);
  }
  clear_lines(1, 3, 4);
}
