// Placeholder until this piece is built.
#include "dataio/io_menu.h"

void io_menu() {}
void io_status(int16_t) {}
void watch_status(int) {}
