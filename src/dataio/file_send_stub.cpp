// Placeholder until this piece is built.
#include "dataio/streams.h"

void file_send(int16_t) {}
void expand_tabs(const char *, char *, int16_t) {}
