// Code page 437: the glyph of every byte as a Unicode code point, and back.
#pragma once

#include <cstdint>

// The CP437 glyph of a byte, as a Unicode code point (0x263A for 1, 0x2502 for 179, ...).
uint32_t cp437_to_unicode(uint8_t byte);
// The CP437 byte of a Unicode code point, or -1 when CP437 has none.
int unicode_to_cp437(uint32_t cp);
