// PAD parameters of a channel: shown all at once and set one group at a time.
#pragma once

#include <cstdint>

// The PAD parameters that the menus name.
constexpr int pad_echo = 1;
constexpr int pad_forward_char = 7;
constexpr int pad_forward_time = 8;
constexpr int pad_parity = 16;

void pad_menu();
void show_pad_params(int channel);
int read_pad_flag(int channel, int param);
void pad_set_menu(int channel);
void set_echo_params(int channel);
void set_forward_char(int channel);
void set_forward_time(int channel);
void set_pad_flag(int channel, int param);

// One PAD parameter read from or written to the driver (requests 28 and 29); the channel's
// result word tells how it went. A read that the driver does not answer gives 0.
int16_t read_pad_param(int channel, int param);
void write_pad_param(int channel, int param, int16_t value);
