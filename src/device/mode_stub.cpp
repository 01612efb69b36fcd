// Placeholder until this piece is built.
#include "device/mode.h"

void mode_menu() {}
void wait_for_packet() {}
void start_packet() {}
