#include "console/prompts.h"
#include "console/screen_io.h"
#include "device/menus.h"
#include "driver/channel.h"
#include "status/show_device.h"
#include "status/show_result.h"

void device_menu() {
  clear_lines(1, 3, 4);
  for (;;) {
    clear_lines(1, 3, 3);
    con_printf("Device changes  [%c]  C(lear, R(eset, S(tatus :", state_letter);
    int key = get_menu_key(1);
    if (key == ' ') break;
    switch (key) {
    case 'S': show_device(1); break;
    case 'R':
      device_status->port = ask_number(60, 3, "port # ", 0, 2, 1);
      set_params(0, seg_addr(device_status), 0, 0, 0);
      channel_request(0, fn_reset_port);
      show_device(1);
      break;
    case 'C':
      if (ask_yes_no("    are you sure ")) {
        channel_request(0, fn_clear_device);
        show_device(1);
      }
      break;
    default: break;
    }
    if (channel_table[0].result == 0) show_result(0);
  }
  clear_lines(1, 3, 4);
}
