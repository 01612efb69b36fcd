// PAD parameters of a channel: shown all at once and set one group at a time.
#pragma once

void pad_menu();
void show_pad_params(int channel);
int read_pad_flag(int channel, int param);
void pad_set_menu(int channel);
void set_echo_params(int channel);
void set_forward_char(int channel);
void set_forward_time(int channel);
void set_pad_flag(int channel, int param);
