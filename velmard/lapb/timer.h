// A one-shot protocol timer on the caller's clock (milliseconds).
#pragma once

#include <cstdint>

namespace lapb {

class Timer {
public:
  void start(int64_t now_ms, int64_t duration_ms) { due_ = now_ms + duration_ms; }
  void stop() { due_ = -1; }
  bool running() const { return due_ >= 0; }
  bool expired(int64_t now_ms) const { return due_ >= 0 && now_ms >= due_; }
  // When it runs out, or -1 when stopped.
  int64_t due_ms() const { return due_; }

private:
  int64_t due_ = -1;
};

} // namespace lapb
