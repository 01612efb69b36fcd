// The W(indow command: a channel's TTY window, set to the full screen or corner by corner.
#include "console/prompts.h"
#include "console/screen_io.h"
#include "dataio/streams.h"
#include "driver/channel.h"

struct CornerQuestion {
  int row;
  const char *label; // shows the current value
  const char *question;
  int16_t ChannelRecord::*word;
  int16_t ChannelRecord::*lower; // the new value must lie beyond this word; null: from 1
  int highest;
  int16_t ChannelRecord::*partner; // the last corner that must stay beyond this first one
};

static const CornerQuestion corner_questions[] = {
    {8, "first row is :%2d", "   change", &ChannelRecord::first_row, nullptr, 23,
     &ChannelRecord::last_row},
    {9, "first col is :%2d", "   change", &ChannelRecord::first_col, nullptr, 79,
     &ChannelRecord::last_col},
    {10, "last row is :%2d", "  change", &ChannelRecord::last_row, &ChannelRecord::first_row, 24,
     nullptr},
    {11, "last col is :%2d", "  change", &ChannelRecord::last_col, &ChannelRecord::first_col, 80,
     nullptr},
};
static_assert(sizeof corner_questions / sizeof corner_questions[0] == 4);

void window_settings(int16_t channel) {
  ChannelRecord &r = channel_table[channel];
  clear_lines(1, 7, 11);
  if (ask_yes_no("Full [1-80, 1-25]") != 0) {
    r.first_row = 1;
    r.first_col = 1;
    r.last_row = 24;
    r.last_col = 80;
    return;
  }
  for (const CornerQuestion &q : corner_questions) {
    cursor_to(1, q.row);
    con_printf(q.label, r.*q.word);
    if (ask_yes_no(q.question) == 0) continue;
    int lowest = q.lower ? r.*q.lower + 1 : 1;
    if (lowest > q.highest) lowest = q.highest; // a range that admits nothing would never end
    r.*q.word = ask_number(30, q.row, "ok", lowest, q.highest, 2);
    // A first corner moved to or beyond its last corner takes the last corner to the edge
    // of the screen, so that the window never turns inside out; the question about the last
    // corner that follows shows the new value and may change it.
    if (q.partner && r.*q.partner <= r.*q.word) r.*q.partner = static_cast<int16_t>(q.highest + 1);
  }
}
