// Placeholder until this piece is built.
#include "calls/calls.h"

void pc_login(int) {}
void listen_for_call(int) {}
void accept_call(int) {}
void read_call_data(int) {}
