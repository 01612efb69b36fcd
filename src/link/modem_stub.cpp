// Placeholder until this piece is built.
#include "link/link.h"

void link_menu() {}
void set_modem_signals() {}
void request_modem_signals() {}
