// Placeholder until this piece is built.
#include "pad/pad.h"

void pad_menu() {}
void show_pad_params(int) {}
int read_pad_flag(int, int) { return 0; }
