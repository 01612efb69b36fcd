// The console's clock: a monotonic microsecond count, real or virtual.
//
// In a test the clock is virtual: sleeping advances it at once and calls the tick hook, so
// that a scripted driver can act at a given time and no test waits for real time.
#pragma once

#include <cstdint>

uint64_t clock_now_us();
void clock_sleep_us(uint64_t us);

void clock_use_virtual(bool on);
void clock_set_virtual(uint64_t now_us);
extern void (*clock_tick_hook)(uint64_t now_us); // virtual clock only; may be null
// Called before every real sleep (the terminal brings the screen up to date, so that output
// and bells show while the program waits); may be null.
extern void (*clock_before_sleep)();
