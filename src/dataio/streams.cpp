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
// followed by a line feed on the screen. first is a key already typed (no_key when none), the
// line's first byte. Returns the number of bytes stored.
static int type_line(ChannelRecord &r, int first) {
  int count = 0;
  while (count < outgoing_line_max) {
    int key = first;
    first = no_key;
    while (key >= no_key)
      key = poll_key();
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
  int count = 0; // the bytes of the line typed last
  int sent = 0;  // how many of them the driver has taken
  int held = no_key;
  for (;;) {
    io_status(channel);
    if (r.xmit_ready == 1) {
      if (sent >= count) {
        show_data_char('>');
        count = type_line(r, held);
        held = no_key;
        sent = 0;
        if (r.send_buf[0] == 26) break;
      }
      // A driver whose queue fills takes only the first part of a line; the rest is offered
      // again once the channel takes data, so that nothing typed is lost.
      sent += write_channel_data(channel, sent, count - sent);
      if (r.result != 0) {
        show_result(channel);
        sent = count;
      }
    } else if (held == no_key) {
      // Output blocked, perhaps for good (a far end that reads no more): ^Z leaves at once.
      // Another key is kept as the start of the next line. The key poll also paces the
      // passes instead of a spin on the driver.
      held = poll_key();
      if (held == 26) break;
    } else {
      delay(500);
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
