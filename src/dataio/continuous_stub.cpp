// Placeholder until this piece is built.
#include "dataio/streams.h"

void continuous_output(int16_t) {}
