// Placeholder until this piece is built.
#include "calls/calls.h"

void clear_call(int) {}
