// Placeholder until this piece is built.
#include "pad/pad.h"

void pad_set_menu(int) {}
void set_echo_params(int) {}
void set_forward_char(int) {}
void set_forward_time(int) {}
void set_pad_flag(int, int) {}
