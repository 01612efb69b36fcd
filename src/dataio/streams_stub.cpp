// Placeholder until this piece is built.
#include "dataio/streams.h"

void outgoing_chars(int16_t) {}
void incoming_chars(int16_t) {}
