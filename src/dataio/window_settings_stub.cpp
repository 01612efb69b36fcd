// Placeholder until this piece is built.
#include "dataio/streams.h"

void window_settings(int16_t) {}
