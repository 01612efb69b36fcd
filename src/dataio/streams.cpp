// The character streams: typed lines sent on a channel, and received data shown.
#include "dataio/streams.h"

#include "console/screen_io.h"
#include "console/window.h"
#include "dataio/channel_data.h"
#include "dataio/io_menu.h"
#include "driver/channel.h"
#include "status/chan_state.h"
#include "status/show_result.h"

constexpr int outgoing_line_max = 74;

// Keys typed while the channel's output was blocked, in order: the start of the next line.
struct Typeahead {
  uint8_t keys[outgoing_line_max];
  int count;
  int next;
};

// Reads one typed line into send_buf, showing each byte; a carriage return ends it, and is
// followed by a line feed on the screen. The keys typed ahead come first. Returns the number
// of bytes stored.
static int type_line(ChannelRecord &r, Typeahead &ahead) {
  int count = 0;
  while (count < outgoing_line_max) {
    int key = no_key;
    if (ahead.next < ahead.count) key = ahead.keys[ahead.next++];
    if (key >= no_key) key = io_wait_key();
    r.send_buf[count++] = static_cast<uint8_t>(key);
    show_data_char(static_cast<uint8_t>(key));
    if (key == 13) {
      show_data_char(10);
      break;
    }
  }
  // Keys typed ahead behind the end of this line wait for the next one.
  int left = 0;
  while (ahead.next < ahead.count)
    ahead.keys[left++] = ahead.keys[ahead.next++];
  ahead.count = left;
  ahead.next = 0;
  return count;
}

void outgoing_chars(int16_t channel) {
  ChannelRecord &r = channel_table[channel];
  set_window(1, 7, 80, 23);
  clear_window();
  win_puts("OUTgoing characters (enter ^Z+CR to quit) :\n\r");
  Typeahead ahead = {{}, 0, 0};
  int count = 0; // the bytes of the line typed last
  int sent = 0;  // how many of them the driver has taken
  for (;;) {
    io_status(channel);
    if (driver_gone(channel)) break;
    if (r.xmit_ready == 1) {
      if (sent >= count) {
        show_data_char('>');
        count = type_line(r, ahead);
        sent = 0;
        if (r.send_buf[0] == 26) break;
      }
      // A driver whose queue fills takes only the first part of a line; the rest is offered
      // again once the channel takes data, so that nothing typed is lost.
      sent += write_channel_data(channel, sent, count - sent);
      if (driver_gone(channel)) break;
      if (r.result != 0) {
        show_result(channel);
        sent = count;
      }
    } else if (ahead.count < outgoing_line_max) {
      // Output blocked, perhaps for good (a far end that reads no more): ^Z leaves at once.
      // Other keys are kept for the next line. The key poll also paces the passes: it sleeps
      // until a key or until the driver has room again.
      int key = poll_key_paced(0);
      if (key == 26) break;
      if (key < no_key) ahead.keys[ahead.count++] = static_cast<uint8_t>(key);
    } else {
      delay(500);
    }
    show_chan_state(channel, 0, 0);
    if (driver_gone(channel)) break;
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
    int busy = 0; // a full read: more may wait
    io_status(channel);
    if (driver_gone(channel)) break;
    if (r.recv_ready != 0) {
      int count = read_channel_data(channel);
      if (count >= 0)
        show_received(channel, count);
      else if (driver_gone(channel))
        break;
      else
        show_result(channel);
      busy = count == channel_buf_capacity;
    }
    if (key_hit_paced(busy)) break;
    show_chan_state(channel, 0, 0);
    if (driver_gone(channel)) break;
    if (r.state != 3) break;
  }
  clear_window();
  full_window();
}
