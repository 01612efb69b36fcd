// The ANSI console driver: the escape-sequence parser in front of the screen model.
#pragma once

#include <cstdint>

#include "platform/ansi_parser.h"
#include "platform/pc_screen.h"

// The parser of the console's one screen.
extern AnsiParser screen_parser;

// Interprets one byte written to the screen: sequences move the cursor, erase and set
// attributes, every other byte takes effect on the screen as usual.
void ansi_put(PcScreen &s, AnsiParser &p, uint8_t byte);
