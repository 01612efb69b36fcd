// Clearing the call on a channel with a cause and a time-out, then watching its state.
#include "calls/calls.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "driver/channel.h"
#include "status/chan_state.h"
#include "status/show_result.h"

constexpr int operator_causes = operator_cause_count; // the operator may give causes 0 to 7
static_assert(operator_causes <= cause_name_count);

void clear_call(int channel) {
  show_chan_state(channel, 1, 0);
  for (;;) {
    clear_lines(1, 7, 8);
    int cause = ask_number(1, 7, "Enter clear cause code ", 0, operator_causes - 1, 1);
    con_printf("   %s", cause_names[cause]);
    int seconds = ask_number(1, 8, "Enter timeout in seconds ", 1, 60, 2);
    if (ask_yes_no("     OK to clear")) {
      SegWord cause_word(static_cast<int16_t>(cause));
      SegWord timeout(static_cast<int16_t>(seconds * 6)); // the driver counts sixths of a second
      set_params(channel, cause_word.addr(), timeout.addr(), 0, 0);
      channel_request(channel, fn_clear_call);
      if (channel_table[channel].result != 0) return;
      clear_lines(1, 7, 8);
      con_printf("\n\rHit key to abort wait...");
      // After the first pass each one sleeps until a key or the driver's activity (the
      // confirmation, the time-out).
      for (int first = 1;; first = 0) {
        if (key_hit_paced(first)) return;
        show_chan_state(channel, 1, 0);
        if (driver_gone(channel)) return;
      }
    }
    if (!ask_yes_no("   try again")) return;
  }
}
