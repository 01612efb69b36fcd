// Prompts and text entry: a decimal number in a range, a channel as one hex digit, free text.
#pragma once

#include <cstdint>

int16_t ask_number(int column, int row, const char *text, int lowest, int highest, int digits);
int ask_channel();
int read_text(int terminator, uint8_t *buffer, int length);
