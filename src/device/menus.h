// The submenus that the main menu enters; each returns on the space bar.
#pragma once

void main_menu();
void toggle_status_display();
void device_menu();
void show_device(int show);
void mode_menu();
void go_online();
void call_menu();
void io_menu();
void link_menu();
void timer_menu();
void pad_menu();
