// Virtual calls: the call menus, placing, awaiting, accepting and clearing calls.
#pragma once

void call_menu();
void incoming_menu(int channel);
void outgoing_menu(int channel);
void watch_state(int channel);

void net_login(int channel);
void call_request(int channel);

void pc_login(int channel);
void listen_for_call(int channel);
void accept_call(int channel);
void read_call_data(int channel);

void clear_call(int channel);

// The two ways out of a login's wait besides the call itself: the channel's timer ran out
// ("\n\rTIMEOUT waiting...") or a key was pressed (abort_text). Either is shown and waits for
// a key; returns 1 when the wait must end.
int login_wait_cut_short(int channel, const char *abort_text);
