// Reading and showing a channel's call state and clear cause.
#pragma once

#include "proto/codes.h"

constexpr int state_name_count = 12;
constexpr int cause_name_count = 15;
extern const char *const state_names[state_name_count]; // indexed by the state value
extern const char *const cause_names[cause_name_count]; // indexed by the clear cause value

// Call states that the console acts on.
constexpr int state_connect = chan_connected;
constexpr int state_call_cleared = chan_cleared;

// The name of a state or cause, "?" for a value beyond the tables.
const char *state_name(int state);
const char *cause_name(int cause);

// Reads the channel's state into its record. show: write the state line on row 6; wait: wait
// for a key afterwards. A cleared call is always shown, with its cause, and waits for a key.
void show_chan_state(int channel, int show, int wait);
