// Continuous output: one typed string written on a channel again and again.
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/window.h"
#include "dataio/channel_data.h"
#include "dataio/io_menu.h"
#include "dataio/streams.h"
#include "driver/channel.h"
#include "status/chan_state.h"
#include "status/show_result.h"

constexpr int stuff_string_max = 84;
constexpr int pause_step_count = 1000; // one step of the pause between writes
constexpr int reads_per_pass = 2;
static_assert(stuff_string_max <= channel_buf_size);

// Puts "[nn]" with the running number over the first four bytes of send_buf.
static void stamp_number(ChannelRecord &r, int number) {
  r.send_buf[0] = '[';
  r.send_buf[1] = static_cast<uint8_t>('0' + number / 10);
  r.send_buf[2] = static_cast<uint8_t>('0' + number % 10);
  r.send_buf[3] = ']';
}

void continuous_output(int16_t channel) {
  ChannelRecord &r = channel_table[channel];
  clear_lines(1, 7, 23);
  con_puts("continuous output, string up to ^Z (to exit: ^Z only):");
  clear_lines(1, 8, 8);
  int length = read_text(26, r.send_buf, stuff_string_max);
  if (length == 0) return;
  int pause = ask_number(1, 10, "delay between writes", 0, 25, 2);
  int serialize = ask_yes_no("   serialize lines");
  int number = 0;
  set_window(1, 9, 80, 23);
  clear_window();
  for (;;) {
    // A pass whose string was taken whole, or whose last read was full, goes on at once; one
    // that found the output full waits for the driver's activity (room again) or a key.
    int busy = 0;
    io_status(channel);
    if (driver_gone(channel)) break;
    if (r.xmit_ready != 0) {
      if (serialize != 0) {
        stamp_number(r, number);
        number = number == 99 ? 0 : number + 1;
      }
      busy = write_channel_data(channel, 0, length) == length;
      if (driver_gone(channel)) break;
      if (r.result != 0) show_result(channel);
    }
    bool gone = false;
    for (int i = 0; i < reads_per_pass; ++i) {
      io_status(channel);
      if (r.recv_ready == 0) break;
      int count = read_channel_data(channel);
      if (count >= 0) {
        show_received(channel, count);
      } else if (driver_gone(channel)) {
        gone = true;
        break;
      } else {
        show_result(channel);
      }
      busy |= count == channel_buf_capacity;
    }
    if (gone) break;
    if (key_hit_paced(busy) != 0) break;
    show_chan_state(channel, 0, 0);
    // A driver that has gone leaves the state as it was: the loop ends on the result.
    if (driver_gone(channel)) break;
    if (r.state != 3) break;
    for (int i = 1; i < pause; ++i)
      delay(pause_step_count);
  }
  clear_window();
  full_window();
}
