// TTY mode: conversing on a channel in its window.
#pragma once

#include <cstdint>

void tty_mode(int16_t channel);
int16_t tab_distance(int16_t column);
