// Placeholder until this piece is built.
#include "calls/calls.h"

void call_menu() {}
void incoming_menu(int) {}
void outgoing_menu(int) {}
void watch_state(int) {}
