// Placing an outgoing call with typed call request data: NET login, which waits for the
// called side and goes on to TTY mode on Connect, and the plain call request.
#include "calls/calls.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "dataio/tty.h"
#include "driver/channel.h"
#include "status/chan_state.h"
#include "status/show_result.h"
#include "timers/timers.h"

constexpr int key_ctrl_z = 26;
constexpr int net_login_data_limit = 60;
constexpr int call_request_data_limit = 50;
constexpr int login_wait_seconds = 40;
constexpr int state_no_call = chan_idle;
constexpr int state_call_acc = chan_accepted;

// Issues the call request with the typed data in the channel's send_buf.
static void issue_call_request(int channel, int16_t length) {
  ChannelRecord &r = channel_table[channel];
  SegWord length_word(length), zero(0);
  set_params(channel, seg_addr(r.send_buf), length_word.addr(), zero.addr(), 0);
  channel_request(channel, fn_call_request);
}

// The wait of a NET login for the called side: 1 when the call got connected, -1 when the
// driver has gone.
static int wait_for_accept(int channel) {
  ChannelRecord &r = channel_table[channel];
  for (;;) {
    if (login_wait_cut_short(channel, "\n\rABORTING login...")) return 0;
    show_chan_state(channel, 1, 0);
    if (driver_gone(channel)) return -1;
    if (r.state == state_call_acc) {
      // Take in the accept data (not shown), then look whether the call is through.
      clear_lines(1, 9, 9);
      SegWord capacity(channel_buf_capacity), count(0), spare(0);
      set_params(channel, seg_addr(r.receive_buf), capacity.addr(), count.addr(), spare.addr());
      channel_request(channel, fn_read_call_data);
      show_chan_state(channel, 1, 0);
      if (r.result == 0 && r.state == state_connect) {
        beep();
        delay(10000);
        return 1;
      }
      show_result(channel);
      return 0;
    }
    if (r.state == state_call_cleared) {
      show_chan_state(channel, 1, 1);
      return 0;
    }
    // The driver reports a clearing once and then no call: the state display above has shown
    // the cause and had its key, and there is nothing left to wait for.
    if (r.state == state_no_call) return 0;
    pause_for_line(10000);
  }
}

void net_login(int channel) {
  ChannelRecord &r = channel_table[channel];
  clear_lines(1, 7, 15);
  con_printf("Enter Request data (up to ^Z):");
  int16_t length = static_cast<int16_t>(read_text(key_ctrl_z, r.send_buf, net_login_data_limit));
  issue_call_request(channel, length);
  if (r.result != 0) {
    show_result(channel);
    clear_lines(1, 7, 15);
    return;
  }
  start_timer(channel, login_wait_seconds);
  int connected = wait_for_accept(channel);
  if (connected < 0) {
    // The driver has gone (its text is on the status line): there is no timer to end.
    clear_lines(1, 7, 15);
    return;
  }
  end_timer(channel);
  if (connected) {
    tty_mode(static_cast<int16_t>(channel));
    return;
  }
  clear_lines(1, 7, 15);
}

void call_request(int channel) {
  ChannelRecord &r = channel_table[channel];
  show_chan_state(channel, 1, 0);
  clear_lines(1, 7, 10);
  con_printf("Enter Request data (up to ^Z) :");
  clear_lines(1, 8, 8);
  int16_t length = static_cast<int16_t>(read_text(key_ctrl_z, r.send_buf, call_request_data_limit));
  issue_call_request(channel, length);
  show_result(channel);
  if (r.result == 0) show_chan_state(channel, 1, 1);
  clear_lines(1, 4, 10);
}
