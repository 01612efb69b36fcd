// The I/O menu on a channel, flushing, and the channel's I/O status.
#pragma once

#include <cstdint>

void io_menu();
void io_status(int16_t channel);
void watch_status(int channel);
