// Placeholder until this piece is built.
#include "dataio/tty.h"

void tty_mode(int16_t) {}
int16_t tab_distance(int16_t) {
  return 0;
}
