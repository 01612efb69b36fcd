// The driver's trace: one fixed line for every request and every transition.
//
// Lines go to an optional file (velmard --trace-log FILE) and, for tests, to a bounded list in
// memory that a test reads and clears. In the file each line begins with its UTC time to the
// millisecond ("2026-12-24T21:03:07.042Z "); the file is created with mode 0600, since what the
// driver traces (call data, addresses) is the user's own.
//
// The requests that a console repeats many times a second while it waits (I/O status and
// channel state reads) are not traced one by one unless each_request(true): they are counted,
// and once a second has passed since the first one counted, the next trace line is preceded
// by one summary line, e.g. "requests repeated in 1.0 s: io_status 57, channel_state 12".
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "base/clock.h"

namespace velmard {

class Trace {
public:
  Trace() = default;
  ~Trace();
  Trace(const Trace &) = delete;
  Trace &operator=(const Trace &) = delete;

  // Appends every line to the file at path as well; false when it cannot be opened.
  bool open_file(const char *path);
  // Hands every line to fn as well (velmard's life log picks its own from them). With wants,
  // a line whose format wants refuses is not formatted for fn at all, so that a listener that
  // takes a few lines costs nothing on the others.
  void set_listener(void (*fn)(const char *line), bool (*wants)(const char *format) = nullptr) {
    listener_ = fn;
    wants_ = wants;
  }
  // Keeps the latest lines in memory (tests).
  void keep_lines(bool on) { keep_ = on; }
  // Traces every polling request on its own line instead of summarising them.
  void each_request(bool on) { each_request_ = on; }
  // The clock of the summaries' second (default: the monotonic clock).
  void set_clock(const Clock *clock) { clock_ = clock; }

  void line(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  // One request of the driver call, with its result.
  void request(int fn, const char *name, int ch, int result);
  // Writes the summary of the polling requests counted so far, if any.
  void flush_summary();

  const std::deque<std::string> &lines() const { return lines_; }
  void clear() { lines_.clear(); }
  // True when some kept line contains text.
  bool has(const std::string &text) const;

private:
  static constexpr size_t kMaxKept = 4096;
  static constexpr int64_t kSummaryMs = 1000;
  static constexpr std::array<const char *, 2> polling_ = {"io_status", "channel_state"};

  void emit(const char *text);
  int64_t now_ms() const;
  // True when a line of this format goes anywhere.
  bool wanted(const char *format) const;

  FILE *file_ = nullptr;
  void (*listener_)(const char *line) = nullptr;
  bool (*wants_)(const char *format) = nullptr;
  bool keep_ = false;
  bool each_request_ = false;
  const Clock *clock_ = nullptr;
  MonotonicClock monotonic_;
  std::array<unsigned, polling_.size()> counts_{};
  int64_t counting_since_ = -1; // -1: nothing counted
  std::deque<std::string> lines_;
};

} // namespace velmard
