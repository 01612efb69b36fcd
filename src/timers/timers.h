// Driver timers on a channel: started and ended by the operator, and used to bound waits.
#pragma once

void start_timer(int channel, int seconds);
void end_timer(int channel);
void timer_menu();
void check_timer();
