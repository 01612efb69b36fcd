// TTY mode: every key typed is sent on the channel as one byte, and what arrives on the
// channel is shown in the channel's own window, until ^Z or until the call is gone.
#include "dataio/tty.h"

#include "console/screen_io.h"
#include "console/window.h"
#include "dataio/io_menu.h"
#include "driver/channel.h"
#include "status/chan_state.h"
#include "status/show_result.h"

const int16_t tab_stops[tab_stop_count] = {0,  8,  16, 24, 32,  40,  48,  56,  64,
                                           72, 80, 88, 96, 104, 112, 120, 128, 132};

int16_t tab_distance(int16_t column) {
  for (int16_t stop : tab_stops)
    if (stop > column) return static_cast<int16_t>(stop - column);
  return 0;
}

constexpr int key_ctrl_z = 26;
constexpr int scan_delete = 83;
constexpr int key_del = 127;

// The most bytes one read asks for, by line speed: slow lines get small reads so that the
// keyboard is polled often.
static int16_t read_size() {
  int16_t speed = line_chars->speed;
  if (speed <= 4) return 10;
  if (speed == 5) return 30;
  return 50;
}

static void show_received(const ChannelRecord &r, int count) {
  for (int i = 0; i < count; ++i) {
    uint8_t byte = r.receive_buf[i];
    if (byte == '\t') {
      for (int n = tab_distance(static_cast<int16_t>(cursor_column())) - 1; n > 0; --n)
        win_putc(' ');
    } else {
      show_data_char(byte);
    }
  }
}

void tty_mode(int16_t channel) {
  ChannelRecord &r = channel_table[channel];
  int first_row = r.first_row;
  int last_row = r.last_row;
  if (status_display != 0) {
    // Keep the status line and the I/O status line outside the window.
    if (first_row == 1) first_row = 2;
    if (last_row == 24) last_row = 23;
  }
  set_window(r.first_col, first_row, r.last_col, last_row);
  clear_window();
  win_puts("Type ^Z to exit TTY mode\n\r");
  // The keys typed and not yet sent wait in send_buf in order, the next one to send (the
  // pending key) in byte 0, which is 0 when none waits. While the channel's output is blocked
  // they queue up rather than replace each other, so nothing typed ahead is lost; ^Z, which
  // is never sent, ends TTY mode whatever waits before it.
  uint8_t &pending_key = r.send_buf[0];
  pending_key = 0;
  int waiting = 0;
  bool ctrl_z = false;

  SegWord send_count(1), taken(0), zero(0);
  SegWord size(0), got(0), spare(0);
  for (;;) {
    // A pass that read a full read's worth, or sent a key with more waiting behind it, has
    // more to do at once; any other pass waits for a key or for the driver's next activity.
    int busy = 0;
    io_status(channel);
    if (driver_gone(channel)) break;
    if (r.xmit_ready != 0 && waiting > 0) {
      send_count.set(1);
      zero.set(0);
      set_params(channel, seg_addr(r.send_buf), send_count.addr(), taken.addr(), zero.addr());
      channel_request(channel, fn_write_data);
      // The byte is gone, also when its write failed: a failed byte is dropped.
      --waiting;
      for (int i = 0; i < waiting; ++i)
        r.send_buf[i] = r.send_buf[i + 1];
      r.send_buf[waiting] = 0;
      if (waiting > 0) busy = 1;
    }
    if (status_display != 0 && r.result != result_not_loaded) {
      save_cursor();
      show_result(channel);
      restore_cursor();
    }
    io_status(channel);
    if (r.recv_ready != 0) {
      int16_t asked = read_size();
      size.set(asked);
      got.set(0);
      set_params(channel, seg_addr(r.receive_buf), size.addr(), got.addr(), spare.addr());
      channel_request(channel, fn_read_data);
      if (r.result == 0) {
        // Never show more than was asked for, whatever count comes back.
        int16_t count = got.get();
        if (count > asked) count = asked;
        show_received(r, count);
        if (count == asked) busy = 1;
      }
    }
    // With send_buf full of waiting keys the keyboard is left alone until one is sent.
    int key = waiting < channel_buf_size ? poll_key_paced(busy) : no_key;
    if (key != no_key) {
      if (key == 0) {
        // An extended key: only Delete is sent, as DEL.
        key = poll_key() == scan_delete ? key_del : no_key;
      }
      if (key == key_ctrl_z) {
        ctrl_z = true;
        pending_key = key_ctrl_z;
      } else if (key != no_key) {
        r.send_buf[waiting++] = static_cast<uint8_t>(key);
      }
    }
    show_chan_state(channel, 0, 0);
    // A driver that has gone leaves the state word as it was: the loop ends on the result,
    // with the driver-missing text on the status line.
    if (driver_gone(channel)) break;
    if (r.state != state_connect || ctrl_z) break;
  }
  set_window(r.first_col, r.first_row, r.last_col, r.last_row);
  clear_window();
}
