// The main menu, the device menu, and the submenus that the main menu enters; each submenu
// returns on the space bar.
#pragma once

#include "calls/calls.h"
#include "dataio/io_menu.h"
#include "device/mode.h"
#include "link/link.h"
#include "pad/pad.h"
#include "status/show_device.h"
#include "timers/timers.h"

void main_menu();
// Numbers every channel record and gives it the default TTY window (rows 5-23, columns 1-80).
void init_channel_table();
void toggle_status_display();
void device_menu();
