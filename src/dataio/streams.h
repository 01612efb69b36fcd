// The data commands of the I/O menu: character streams, file send, continuous output and the
// channel's window settings.
#pragma once

#include <cstdint>

void outgoing_chars(int16_t channel);
void incoming_chars(int16_t channel);
void file_send(int16_t channel);
void expand_tabs(const char *source, char *dest, int16_t limit);
void continuous_output(int16_t channel);
void window_settings(int16_t channel);
