// Placeholder until this piece is built.
#include "calls/chan_state.h"

void show_chan_state(int, int, int) {}
