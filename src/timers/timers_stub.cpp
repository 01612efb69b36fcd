// Placeholder until this piece is built.
#include "timers/timers.h"

void start_timer(int, int) {}
void end_timer(int) {}
void timer_menu() {}
void check_timer() {}
