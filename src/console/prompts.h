// Prompts and text entry: a decimal number in a range, a channel as one hex digit, free text.
#pragma once

#include <cstdint>

int16_t ask_number(int column, int row, const char *text, int lowest, int highest, int digits);
int ask_channel();
// Reads bytes into buffer (at most length) until the terminator key, which is neither stored
// nor echoed; a full entry waits for it, beeping at further keys. Returns the count stored.
int read_text(int terminator, uint8_t *buffer, int length);
