// The driver's trace: one fixed line for every request and every transition.
//
// Lines go to an optional file (velmard --trace-log FILE) and, for tests, to a bounded list in
// memory that a test reads and clears.
#pragma once

#include <cstdio>
#include <deque>
#include <string>

namespace velmard {

class Trace {
public:
  Trace() = default;
  ~Trace();
  Trace(const Trace &) = delete;
  Trace &operator=(const Trace &) = delete;

  // Appends every line to the file at path as well; false when it cannot be opened.
  bool open_file(const char *path);
  // Hands every line to fn as well (velmard's life log picks its own from them).
  void set_listener(void (*fn)(const char *line)) { listener_ = fn; }
  // Keeps the latest lines in memory (tests).
  void keep_lines(bool on) { keep_ = on; }

  void line(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

  const std::deque<std::string> &lines() const { return lines_; }
  void clear() { lines_.clear(); }
  // True when some kept line contains text.
  bool has(const std::string &text) const;

private:
  static constexpr size_t max_kept = 4096;
  FILE *file_ = nullptr;
  void (*listener_)(const char *line) = nullptr;
  bool keep_ = false;
  std::deque<std::string> lines_;
};

} // namespace velmard
