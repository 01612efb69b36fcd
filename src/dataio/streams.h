// The data commands of the I/O menu: character streams, file send, continuous output and the
// channel's window settings.
#pragma once

#include <cstdint>

void outgoing_chars(int16_t channel);
void incoming_chars(int16_t channel);
void file_send(int16_t channel);
// Copies the NUL-ended source into dest while the output position is not beyond limit, each
// TAB as the spaces up to the next tab stop, and stops after copying the NUL. A copy cut at the
// limit has no NUL. dest must hold limit + 1 bytes, and at least 132 when the source has TABs
// (the last tab stop); nothing is ever written beyond position 131 for a limit up to 131.
void expand_tabs(const char *source, char *dest, int16_t limit);
void continuous_output(int16_t channel);
void window_settings(int16_t channel);
