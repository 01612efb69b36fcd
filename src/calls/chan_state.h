// Reading and showing a channel's call state and clear cause.
#pragma once

void show_chan_state(int channel, int show, int wait);
