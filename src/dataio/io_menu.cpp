// The I/O menu: the door to the data commands of a channel, flushing a channel, and reading
// and watching the channel's I/O status.
#include "dataio/io_menu.h"

#include "console/prompts.h"
#include "console/screen_io.h"
#include "dataio/streams.h"
#include "dataio/tty.h"
#include "driver/channel.h"
#include "status/show_result.h"

void io_status(int16_t channel) {
  ChannelRecord &r = channel_table[channel];
  SegWord in_count(0), in_state(0), out_state(0);
  set_params(channel, in_count.addr(), in_state.addr(), out_state.addr(), 0);
  channel_request(channel, fn_io_status);
  int16_t count = in_count.get();
  int16_t out = out_state.get();
  r.recv_ready = count > 0 ? 1 : 0;
  r.xmit_ready = out == output_blocked ? 0 : 1;
  if (status_display == 0) return;
  save_cursor();
  clear_lines(1, 24, 24);
  con_printf("incnt %4d   inst %1d   outst %1d  recv  %c  xmit %c  ", count, in_state.get(), out,
             r.recv_ready ? 'Y' : 'N', r.xmit_ready ? 'Y' : 'N');
  restore_cursor();
  delay(500);
}

void watch_status(int channel) {
  int16_t kept = status_display;
  status_display = 1;
  while (!key_hit()) {
    io_status(static_cast<int16_t>(channel));
    if (driver_gone(channel)) break;
  }
  clear_lines(1, 24, 24);
  status_display = kept;
}

// The D key: flush the channel's input or output. The result is shown in every case; after
// any other key it is the channel's previous result.
static void flush_prompt(int channel) {
  clear_lines(1, 7, 7);
  con_printf("Flush:  I(nput or O(output:");
  switch (get_menu_key(1)) {
  case 'I': channel_request(channel, fn_flush_input); break;
  case 'O': channel_request(channel, fn_flush_output); break;
  default: break;
  }
  show_result(channel);
}

void io_menu() {
  for (;;) {
    clear_lines(1, 3, 23);
    con_printf("T(ty, O(utput, I(nput, F(ilesend, C(kstatus, D(ump, S(tuff, W(indow :");
    int key = get_menu_key(1);
    if (key == ' ') break;
    // In character mode only channel 0 carries data.
    int16_t channel = device_status->state == device_char ? 0 : static_cast<int16_t>(ask_channel());
    if (channel_table[channel].active == 0) continue;
    switch (key) {
    case 'T': tty_mode(channel); break;
    case 'O': outgoing_chars(channel); break;
    case 'I': incoming_chars(channel); break;
    case 'F': file_send(channel); break;
    case 'C': watch_status(channel); break;
    case 'D': flush_prompt(channel); break;
    case 'S': continuous_output(channel); break;
    case 'W': window_settings(channel); break;
    default: break;
    }
  }
  clear_lines(1, 3, 23);
}
