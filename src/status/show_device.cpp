#include "status/show_device.h"

#include "console/screen_io.h"
#include "driver/channel.h"
#include "status/show_result.h"

static char letter_of_state(int state) {
  switch (state) {
  case 1: return 'W';
  case 2: return 'C';
  case 3: return 'P';
  default: return '?';
  }
}

void show_device(int show) {
  set_params(0, seg_addr(device_status), 0, 0, 0);
  channel_request(0, fn_read_status);
  if (show != 0) show_result(0);
  if (channel_table[0].result != 0) return;
  const DeviceStatus &d = *device_status;
  state_letter = letter_of_state(d.state);
  clear_lines(1, 5, 5);
  if (show != 0)
    con_printf("state= %c  ver= %2d  rev= %2d  pad avail= %2d  port #= %1d  PVCs= %2d",
               state_letter, d.version, d.revision, d.pad_avail, d.port, d.pvcs);
  channel_table[0].active = (d.state != 1 && d.port != 0) ? 1 : 0;
}
