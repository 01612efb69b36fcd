#include "driver/trace.h"

#include <cstdarg>

namespace velmard {

Trace::~Trace() {
  if (file_) fclose(file_);
}

bool Trace::open_file(const char *path) {
  FILE *f = fopen(path, "a");
  if (!f) return false;
  setvbuf(f, nullptr, _IOLBF, 0);
  if (file_) fclose(file_);
  file_ = f;
  return true;
}

void Trace::line(const char *fmt, ...) {
  if (!file_ && !keep_ && !listener_) return;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (file_) fprintf(file_, "%s\n", buf);
  if (listener_) listener_(buf);
  if (keep_) {
    if (lines_.size() >= max_kept) lines_.pop_front();
    lines_.emplace_back(buf);
  }
}

bool Trace::has(const std::string &text) const {
  for (const auto &l : lines_)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

} // namespace velmard
