// Placeholder until this piece is built.
#include "calls/calls.h"

void net_login(int) {}
void call_request(int) {}
