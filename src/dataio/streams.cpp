// The character streams: typed lines sent on a channel, and received data shown.
#include "dataio/streams.h"

#include "calls/chan_state.h"
#include "console/screen_io.h"
#include "console/window.h"
#include "dataio/channel_data.h"
#include "dataio/io_menu.h"
#include "driver/channel.h"
#include "driver/results.h"

constexpr int outgoing_line_max = 74;

// Reads one typed line into send_buf, showing each byte; a carriage return ends it, and is
// followed by a line feed on the screen. Returns the number of bytes stored.
static int type_line(ChannelRecord &r) {
  int count = 0;
  while (count < outgoing_line_max) {
    int key;
    do {
      key = poll_key();
    } while (key >= no_key);
    r.send_buf[count++] = static_cast<uint8_t>(key);
    show_data_char(static_cast<uint8_t>(key));
    if (key == 13) {
      show_data_char(10);
      break;
    }
  }
  return count;
}

void outgoing_chars(int16_t channel) {
  ChannelRecord &r = channel_table[channel];
  set_window(1, 7, 80, 23);
  clear_window();
  win_puts("OUTgoing characters (enter ^Z+CR to quit) :\n\r");
  for (;;) {
    io_status(channel);
    if (r.xmit_ready == 1) {
      show_data_char('>');
      int count = type_line(r);
      if (r.send_buf[0] == 26) break;
      write_channel_data(channel, 0, count);
      if (r.result != 0) show_result(channel);
    } else {
      delay(500); // output blocked: look again in 10 ms rather than spin on the driver
    }
    show_chan_state(channel, 0, 0);
    if (r.state != 3) break;
  }
  clear_window();
  full_window();
}

void incoming_chars(int16_t channel) {
  ChannelRecord &r = channel_table[channel];
  set_window(1, 8, 80, 23);
  clear_window();
  win_puts("INcoming characters read (hit any key to quit) :\n\r");
  for (;;) {
    io_status(channel);
    if (r.recv_ready != 0) {
      int count = read_channel_data(channel);
      if (count >= 0)
        show_received(channel, count);
      else
        show_result(channel);
    }
    if (key_hit()) break;
    show_chan_state(channel, 0, 0);
    if (r.state != 3) break;
  }
  clear_window();
  full_window();
}
