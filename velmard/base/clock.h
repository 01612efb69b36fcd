// The driver's clock: monotonic milliseconds. The daemon runs on the real monotonic clock; tests
// run the driver on a manual clock that they advance themselves.
#pragma once

#include <cstdint>
#include <ctime>

namespace velmard {

class Clock {
public:
  virtual ~Clock() = default;
  virtual int64_t now_ms() const = 0;
};

class MonotonicClock : public Clock {
public:
  int64_t now_ms() const override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
};

class ManualClock : public Clock {
public:
  explicit ManualClock(int64_t start_ms = 1000) : now_(start_ms) {}
  int64_t now_ms() const override { return now_; }
  void set(int64_t ms) { now_ = ms; }
  void advance(int64_t ms) { now_ += ms; }

private:
  int64_t now_;
};

// Driver time is given in sixths of a second.
inline int64_t sixths_to_ms(int64_t sixths) {
  return (sixths * 1000 + 3) / 6;
}

} // namespace velmard
