// TTY mode: conversing on a channel in its window.
#pragma once

#include <cstdint>

// Columns at which a received or sent TAB stops. The last step is 4: 132 is the size of a
// channel buffer, so a TAB expanded into one never reaches past its end.
constexpr int tab_stop_count = 18;
extern const int16_t tab_stops[tab_stop_count];

void tty_mode(int16_t channel);
// The distance from column to the first tab stop beyond it; 0 when there is none.
int16_t tab_distance(int16_t column);
