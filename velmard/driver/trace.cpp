#include "driver/trace.h"

#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace velmard {

Trace::~Trace() {
  flush_summary();
  if (file_) fclose(file_);
}

bool Trace::open_file(const char *path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A log that was there before is made private as well, where it is ours to change.
  if (fchmod(fd, 0600) != 0) {
  }
  FILE *f = fdopen(fd, "a");
  if (!f) {
    ::close(fd);
    return false;
  }
  setvbuf(f, nullptr, _IOLBF, 0);
  if (file_) fclose(file_);
  file_ = f;
  return true;
}

int64_t Trace::now_ms() const {
  return clock_ ? clock_->now_ms() : monotonic_.now_ms();
}

void Trace::emit(const char *text) {
  if (file_) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm utc;
    gmtime_r(&ts.tv_sec, &utc);
    char stamp[32];
    const size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    fprintf(file_, "%.*s.%03ldZ %s\n", int(n), stamp, ts.tv_nsec / 1000000, text);
  }
  if (listener_) listener_(text);
  if (keep_) {
    if (lines_.size() >= kMaxKept) lines_.pop_front();
    lines_.emplace_back(text);
  }
}

bool Trace::wanted(const char *format) const {
  if (file_ || keep_) return true;
  return listener_ && (!wants_ || wants_(format));
}

void Trace::line(const char *fmt, ...) {
  if (!wanted(fmt)) return;
  if (counting_since_ >= 0 && now_ms() - counting_since_ >= kSummaryMs) flush_summary();
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  emit(buf);
}

void Trace::request(int fn, const char *name, int ch, int result) {
  if (!wanted("request fn=%d %s ch=%d result=%d")) return;
  if (!each_request_) {
    for (size_t i = 0; i < polling_.size(); ++i) {
      if (strcmp(name, polling_[i]) != 0) continue;
      const int64_t now = now_ms();
      if (counting_since_ >= 0 && now - counting_since_ >= kSummaryMs) flush_summary();
      if (counting_since_ < 0) counting_since_ = now;
      ++counts_[i];
      return;
    }
  }
  line("request fn=%d %s ch=%d result=%d", fn, name, ch, result);
}

void Trace::flush_summary() {
  if (counting_since_ < 0) return;
  const int64_t span = now_ms() - counting_since_;
  counting_since_ = -1;
  char buf[256];
  int n = snprintf(buf, sizeof buf,
                   "requests repeated in %lld.%lld s:", static_cast<long long>(span / 1000),
                   static_cast<long long>(span % 1000 / 100));
  const char *sep = " ";
  for (size_t i = 0; i < polling_.size(); ++i) {
    if (counts_[i] == 0) continue;
    n += snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%s%s %u", sep, polling_[i],
                  counts_[i]);
    sep = ", ";
    counts_[i] = 0;
  }
  emit(buf);
}

bool Trace::has(const std::string &text) const {
  for (const auto &l : lines_)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

} // namespace velmard
