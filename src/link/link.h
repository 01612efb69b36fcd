// The link: going on line, modem signals and line characteristics.
#pragma once

void go_online();
void link_menu();
void set_modem_signals();
void request_modem_signals();
void set_line_chars();
void show_line_chars();
