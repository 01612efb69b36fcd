// Placeholder until this submenu is built: the key does nothing yet.
#include "device/menus.h"

void go_online() {}
