#include "status/chan_state.h"

#include "console/screen_io.h"
#include "driver/channel.h"

const char *const state_names[state_name_count] = {
    "Disconnect",
    "Call Acc Pndg",
    "Call Acc",
    "Connect",
    "Clear Cnf Pndg",
    "Inc Call Pndg",
    "Inc Call Arr",
    "Inc Acc Pndg",
    "Call Cleared",
    "?",
    "?",
    "?",
};
static_assert(sizeof state_names / sizeof state_names[0] == state_name_count);

const char *const cause_names[cause_name_count] = {
    "Normal Call End",     "No Ports",           "Host Unavail",      "Access Denied",
    "Network Unavailable", "Format Error",       "Username Error",    "Address Error",
    "Password Error",      "Confirm Timeout",    "Reset Packet",      "Restart Packet",
    "Restart Ending",      "Remote Velmar Lost", "MODEM Status Lost",
};
static_assert(sizeof cause_names / sizeof cause_names[0] == cause_name_count);

const char *state_name(int state) {
  return (state >= 0 && state < state_name_count) ? state_names[state] : "?";
}

const char *cause_name(int cause) {
  return (cause >= 0 && cause < cause_name_count) ? cause_names[cause] : "?";
}

// Request 18: the driver stores the state in the record and the clear cause in the word given.
static void read_state(int channel, const SegWord &cause) {
  set_params(channel, seg_addr(&channel_table[channel].state), cause.addr(), 0, 0);
  channel_request(channel, fn_chan_state);
}

static void state_line(int channel) {
  int state = channel_table[channel].state;
  con_printf("state of chan %2d = %2d, %s", channel, state, state_name(state));
}

// After the state line: the bell and the cause, a key to acknowledge, then the state as it
// stands after the clearing. The channel no longer carries data.
static void show_clearing(int channel, const SegWord &cause) {
  beep();
  int code = cause.get();
  con_printf(" cause=%2d, %s", code, cause_name(code));
  get_menu_key(0);
  read_state(channel, cause);
  channel_table[channel].active = 0;
}

void show_chan_state(int channel, int show, int wait) {
  ChannelRecord &r = channel_table[channel];
  SegWord cause(0);
  read_state(channel, cause);
  if (show != 0) {
    save_cursor();
    clear_lines(1, 6, 6);
    state_line(channel);
    if (r.state == state_call_cleared) {
      show_clearing(channel, cause);
      wait = 0;
    }
    restore_cursor();
  }
  if (r.state == state_call_cleared && show == 0) {
    save_cursor();
    clear_lines(1, 1, 1);
    state_line(channel);
    show_clearing(channel, cause);
    wait = 0;
    restore_cursor();
  } else if (r.state == state_connect) {
    r.active = 1;
  }
  if (wait != 0) get_menu_key(0);
}
