// The call menu and its incoming and outgoing submenus; each submenu works on the channel
// chosen when it was opened.
#include "calls/calls.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "driver/channel.h"
#include "status/chan_state.h"
#include "status/show_device.h"
#include "status/show_result.h"

void watch_state(int channel) {
  ChannelRecord &r = channel_table[channel];
  show_chan_state(channel, 1, 0);
  int remembered = r.state;
  while (r.state == remembered) {
    show_chan_state(channel, 1, 0);
    if (driver_gone(channel)) break;
    if (key_hit()) break;
    pause_for_line(10000);
  }
}

void incoming_menu(int channel) {
  for (;;) {
    clear_lines(1, 5, 10);
    con_printf("W(ait for call, R(ead request data, A(ccept, C(lear, S(tatus : ");
    switch (get_menu_key(1)) {
    case ' ': return;
    case 'W': listen_for_call(channel); break;
    case 'R': read_call_data(channel); break;
    case 'A': accept_call(channel); break;
    case 'C': clear_call(channel); break;
    case 'S': watch_state(channel); break;
    default: break;
    }
  }
}

void outgoing_menu(int channel) {
  for (;;) {
    clear_lines(1, 5, 10);
    con_printf("R(equest, I(nput accept data, C(lear, S(tatus : ");
    switch (get_menu_key(1)) {
    case ' ': return;
    case 'R': call_request(channel); break;
    case 'I': read_call_data(channel); break;
    case 'C': clear_call(channel); break;
    case 'S': watch_state(channel); break;
    default: break;
    }
  }
}

void call_menu() {
  clear_lines(1, 4, 5);
  show_device(0);
  for (;;) {
    clear_lines(1, 3, 10);
    con_printf("N(ET login, P(C login, I(ncoming, O(utgoing, S(tatus : ");
    switch (get_menu_key(1)) {
    case ' ': clear_lines(1, 3, 10); return;
    case 'N': net_login(ask_channel()); break;
    case 'P': pc_login(ask_channel()); break;
    case 'I': incoming_menu(ask_channel()); break;
    case 'O': outgoing_menu(ask_channel()); break;
    case 'S': watch_state(ask_channel()); break;
    default: break;
    }
  }
}
