// Being called: PC login, which waits for a call, shows its data, accepts it and goes on to
// TTY mode, and the single steps of the incoming call menu.
#include "calls/calls.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "dataio/tty.h"
#include "driver/channel.h"
#include "status/chan_state.h"
#include "status/show_result.h"
#include "timers/timers.h"

constexpr int key_ctrl_z = 26;
constexpr int login_wait_seconds = 40;
constexpr int state_no_call = chan_idle;
constexpr int state_call_acc = chan_accepted;
constexpr int state_inc_call_arr = chan_incoming;
constexpr int state_inc_acc_pndg = chan_accept_pending;

// Writes the call data that a read put into the receive buffer, each byte as it is; a line
// feed starts a new line.
static void write_call_data(const ChannelRecord &r, int16_t count) {
  if (count > channel_buf_capacity) count = channel_buf_capacity;
  for (int i = 0; i < count; ++i) {
    uint8_t byte = r.receive_buf[i];
    if (byte == '\n') raw_putc('\r');
    raw_putc(byte);
  }
}

// One read of the call data into the receive buffer; the bytes are written when it succeeds.
static void read_and_write_call_data(int channel, int report) {
  ChannelRecord &r = channel_table[channel];
  SegWord capacity(channel_buf_capacity), count(0), spare(0);
  set_params(channel, seg_addr(r.receive_buf), capacity.addr(), count.addr(), spare.addr());
  channel_request(channel, fn_read_call_data);
  if (report) show_result(channel);
  if (r.result == 0) write_call_data(r, count.get());
}

static void issue_accept(int channel, int16_t length) {
  ChannelRecord &r = channel_table[channel];
  SegWord length_word(length), zero(0);
  set_params(channel, seg_addr(r.send_buf), length_word.addr(), zero.addr(), 0);
  channel_request(channel, fn_accept_call);
}

// The reading of call data goes on while the state read after it shows the call still
// arriving (or, with also_call_acc, accepted). A state read that fails leaves the state word
// as it was, so the reading stops then: the driver no longer says how the call stands.
static int call_data_state(const ChannelRecord &r, int also_call_acc) {
  if (r.result != 0) return 0;
  return r.state == state_inc_call_arr || (also_call_acc && r.state == state_call_acc);
}

// The wait of a PC login for an incoming call: 1 when one has arrived, -1 when the driver has
// gone.
static int wait_for_call(int channel) {
  ChannelRecord &r = channel_table[channel];
  for (;;) {
    if (login_wait_cut_short(channel, "\n\rABORTING wait...")) return 0;
    show_chan_state(channel, 1, 0);
    if (driver_gone(channel)) return -1;
    pause_for_line(10000);
    if (r.state == state_inc_call_arr) return 1;
    if (r.state == state_call_cleared) {
      show_chan_state(channel, 1, 1);
      return 0;
    }
    // The driver reports a clearing once and then no call: the state display above has shown
    // the cause and had its key, and the channel no longer waits for a call.
    if (r.state == state_no_call) return 0;
  }
}

void pc_login(int channel) {
  ChannelRecord &r = channel_table[channel];
  clear_lines(1, 7, 15);
  int accept = 0;
  int auto_accept = 0;
  channel_request(channel, fn_wait_call);
  if (r.result != 0) {
    show_result(channel);
  } else {
    auto_accept = ask_yes_no("Auto-accept");
    con_printf("     Waiting for a call");
    show_chan_state(channel, 1, 0);
    start_timer(channel, login_wait_seconds);
    int arrived = wait_for_call(channel);
    if (arrived < 0) {
      clear_lines(1, 7, 15);
      return;
    }
    if (arrived) {
      clear_lines(1, 9, 9);
      con_printf("Call Request data read :[");
      do {
        read_and_write_call_data(channel, 0);
        show_chan_state(channel, 0, 0);
      } while (call_data_state(r, 0));
      con_printf("]");
      show_chan_state(channel, 0, 0);
      if (r.state == state_inc_acc_pndg)
        accept = auto_accept || ask_yes_no("    accept the call");
      else
        show_result(channel);
    }
  }
  end_timer(channel);

  if (accept) {
    int16_t length = 0;
    if (!auto_accept) {
      con_printf("\n\rEnter call accept data (up to ^Z):");
      length = static_cast<int16_t>(read_text(key_ctrl_z, r.send_buf, channel_buf_capacity));
    }
    issue_accept(channel, length);
    show_result(channel);
    if (r.result == 0) show_chan_state(channel, 1, 0);
    if (r.state == state_connect) {
      beep();
      delay(10000);
      tty_mode(static_cast<int16_t>(channel));
    } else {
      con_printf("\n\rERROR after call accept");
      get_menu_key(0);
    }
  }
  clear_lines(1, 7, 15);
}

void listen_for_call(int channel) {
  channel_request(channel, fn_wait_call);
  show_result(channel);
  if (channel_table[channel].result == 0) show_chan_state(channel, 1, 1);
}

void accept_call(int channel) {
  ChannelRecord &r = channel_table[channel];
  clear_lines(1, 7, 10);
  con_printf("Enter call accept data (up to ^Z):");
  int16_t length = static_cast<int16_t>(read_text(key_ctrl_z, r.send_buf, channel_buf_capacity));
  issue_accept(channel, length);
  show_result(channel);
  if (r.result == 0) show_chan_state(channel, 1, 1);
}

void read_call_data(int channel) {
  ChannelRecord &r = channel_table[channel];
  show_chan_state(channel, 1, 0);
  clear_lines(1, 8, 10);
  con_printf("Call Request/Accept data read :[");
  do {
    read_and_write_call_data(channel, 1);
    show_chan_state(channel, 0, 0);
  } while (call_data_state(r, 1));
  con_printf("]");
  show_chan_state(channel, 1, 1);
}
