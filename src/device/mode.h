// Switching the device between character and packet mode.
#pragma once

void mode_menu();
void wait_for_packet();
void start_packet();
