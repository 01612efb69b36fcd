// The link menu and the modem signal commands: DTR, RTS, break, modem status reporting, and
// reading or watching the modem lines.
#include "console/prompts.h"
#include "console/screen_io.h"
#include "driver/channel.h"
#include "link/link.h"
#include "status/show_result.h"

namespace {

constexpr int16_t event_modem_change = event_modem;

// Takes the modem status word and clears its change bits in one step, so that a change the
// driver stores at the same moment is not lost.
int16_t take_modem_status() {
  return __atomic_fetch_and(modem_status, static_cast<int16_t>(modem_lines_mask), __ATOMIC_ACQ_REL);
}

char yes_no(int value, int bit) {
  return (value & bit) != 0 ? 'Y' : 'N';
}

void show_modem_status(int value) {
  clear_lines(1, 4, 4);
  con_printf(" %cCarrier %c  %cRING %c  %cDSR %c  %cCTS %c", 127, yes_no(value, modem_delta_dcd),
             127, yes_no(value, modem_delta_ri), 127, yes_no(value, modem_delta_dsr), 127,
             yes_no(value, modem_delta_cts));
  con_printf("  Carrier %c  RING %c  DSR %c  CTS %c", yes_no(value, modem_dcd),
             yes_no(value, modem_ri), yes_no(value, modem_dsr), yes_no(value, modem_cts));
}

// Shows the modem status reported by the driver, pass after pass, until a key is pressed.
void watch_modem_status() {
  do {
    int value = take_modem_status();
    show_modem_status(value);
    if ((value & modem_delta_mask) != 0) {
      delay(20000);
      beep();
    }
    delay(10000);
    // A driver that has gone reports no change any more.
    if (driver_gone_watching(0)) break;
  } while (key_hit() == 0);
  clear_lines(1, 4, 4);
}

struct SignalRead {
  int key;
  const char *rest; // completes the echoed key into the signal's name
  DriverFunction function;
};

const SignalRead signal_reads[] = {
    {'D', "SR", fn_read_dsr},
    {'C', "arrier", fn_read_carrier},
    {'R', "ing", fn_read_ring},
};
static_assert(sizeof signal_reads / sizeof signal_reads[0] == 3);

void read_signal(const SignalRead &s) {
  // Zero first, so that a failed read shows OFF rather than a stale word.
  SegWord signal(0);
  set_params(0, signal.addr(), 0, 0, 0);
  con_puts(s.rest);
  channel_request(0, s.function);
  con_printf(" signal is %s", signal.get() != 0 ? "ON " : "OFF");
}

} // namespace

void set_modem_signals() {
  clear_lines(1, 4, 4);
  con_printf("D(TR, R(TS, B(reak, M(dm upd :");
  int key = get_menu_key(1);
  int channel = 0;
  switch (key) {
  case 'D': channel_request(0, ask_yes_no("     Y (on), N (off)") ? fn_dtr_on : fn_dtr_off); break;
  case 'R': channel_request(0, ask_yes_no("     Y (on), N (off)") ? fn_rts_on : fn_rts_off); break;
  case 'B':
    // In character mode only channel 0 exists.
    if (device_status->state != 2) channel = ask_channel();
    channel_request(channel, fn_send_break);
    break;
  case 'M': {
    SegWord kind(event_modem_change);
    SegWord flag_addr(seg_addr(modem_status));
    set_params(0, kind.addr(), flag_addr.addr(), 0, 0);
    channel_request(0, ask_yes_no("     Y (on), N (off)") ? fn_arm_event : fn_disarm_event);
    break;
  }
  default: break;
  }
  show_result(channel);
}

void request_modem_signals() {
  clear_lines(1, 4, 4);
  con_printf("D(SR, C(arrier, R(ing, M(dm upd :");
  int key = get_menu_key(1);
  if (key == 'M') {
    watch_modem_status();
    return;
  }
  for (const SignalRead &s : signal_reads) {
    if (s.key == key) {
      read_signal(s);
      return;
    }
  }
}

void link_menu() {
  for (;;) {
    clear_lines(1, 3, 5);
    con_printf("M(odem,  C(har. :");
    int which = get_menu_key(1);
    if (which == ' ') break;
    if (which == 'M')
      con_puts("odem");
    else if (which == 'C')
      con_puts("har.");
    else
      continue;
    for (;;) {
      clear_lines(30, 3, 3);
      con_printf("S(et, R(eq :");
      int key = get_menu_key(1);
      if (key == 'S') {
        con_puts("et");
        if (which == 'M')
          set_modem_signals();
        else
          set_line_chars();
      } else if (key == 'R') {
        con_puts("eq");
        if (which == 'M')
          request_modem_signals();
        else
          show_line_chars();
      } else {
        break;
      }
    }
  }
  clear_lines(1, 3, 5);
}
