#include "platform/clock.h"

#include <ctime>

void (*clock_tick_hook)(uint64_t now_us) = nullptr;
void (*clock_before_sleep)() = nullptr;

static bool virtual_clock = false;
static uint64_t virtual_now = 0;

uint64_t clock_now_us() {
  if (virtual_clock) return virtual_now;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void clock_sleep_us(uint64_t us) {
  if (virtual_clock) {
    virtual_now += us;
    if (clock_tick_hook) clock_tick_hook(virtual_now);
    return;
  }
  if (clock_before_sleep) clock_before_sleep();
  timespec ts;
  ts.tv_sec = static_cast<time_t>(us / 1000000u);
  ts.tv_nsec = static_cast<long>((us % 1000000u) * 1000u);
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void clock_use_virtual(bool on) {
  virtual_clock = on;
}
void clock_set_virtual(uint64_t now_us) {
  virtual_now = now_us;
}
