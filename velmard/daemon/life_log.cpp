#include "daemon/life_log.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace velmard {

namespace {

struct LifeLine {
  const char *start; // how the trace line begins; '#' stands for a number
  int priority;
};

// Trace lines that belong to velmard's life. None of them holds data a channel carries.
const LifeLine life_lines[] = {
    {"listening on ", LOG_INFO},
    {"socket removed", LOG_INFO},
    {"stop signal", LOG_INFO},
    {"unload requested", LOG_INFO},
    {"poll failed", LOG_ERR},
    {"port # line ", LOG_INFO}, // open, lost (with why and when it is tried again), closed
    {"port # cannot be opened", LOG_NOTICE},
    {"port # has no line", LOG_NOTICE},
    {"link up", LOG_INFO},
    {"channel # reset, cause ", LOG_NOTICE}, // by either side: data in flight may be lost
    {"channel # interrupt received", LOG_INFO},
    {"packet level restarted by the other side", LOG_NOTICE},
    {"link down", LOG_NOTICE},
    // Two ends of one role never come up: said once per link attempt.
    {"lapb dte peer has the same role", LOG_WARNING},
    {"lapb dce peer has the same role", LOG_WARNING},
    {"data log of channel", LOG_WARNING},
    {"console attached", LOG_INFO},
    {"console detached: ", LOG_INFO},
    {"console link failed", LOG_NOTICE},
    {"console sent ", LOG_NOTICE},
    {"connection refused", LOG_NOTICE},
    {"connection closed", LOG_NOTICE},
    {"second console refused", LOG_NOTICE},
    {"attach refused", LOG_NOTICE},
    {"accept failed", LOG_WARNING},
    {"accepting connections again", LOG_NOTICE},
    {"message with more than one descriptor", LOG_NOTICE},
};

LifeSink sink = LifeSink::nowhere;

bool begins_with(const char *line, const char *start) {
  for (; *start; ++start) {
    if (*start == '#') {
      if (*line < '0' || *line > '9') return false;
      while (*line >= '0' && *line <= '9')
        ++line;
    } else if (*line++ != *start) {
      return false;
    }
  }
  return true;
}

// Whether a line made from format may begin with start: '#' takes digits or a conversion
// that makes them; any other conversion may stand for the rest, so it may.
bool format_may_begin_with(const char *format, const char *start) {
  for (; *start; ++start) {
    if (*format == '%') {
      ++format;
      while (*format && strchr("-+ #0123456789.hlqjzt", *format))
        ++format;
      if (*start != '#' || !*format || !strchr("diu", *format)) return true;
      ++format;
    } else if (*start == '#') {
      if (*format < '0' || *format > '9') return false;
      while (*format >= '0' && *format <= '9')
        ++format;
    } else if (*format++ != *start) {
      return false;
    }
  }
  return true;
}

} // namespace

bool life_log_wants(const char *format) {
  if (sink == LifeSink::nowhere) return false;
  for (const LifeLine &l : life_lines)
    if (format_may_begin_with(format, l.start)) return true;
  return false;
}

void life_log_to(LifeSink s) {
  if (s == LifeSink::system_log && sink != LifeSink::system_log)
    openlog("velmard", LOG_PID, LOG_DAEMON);
  if (s != LifeSink::system_log && sink == LifeSink::system_log) closelog();
  sink = s;
}

int life_priority(const char *line) {
  for (const LifeLine &l : life_lines)
    if (begins_with(line, l.start)) return l.priority;
  return -1;
}

void life_log_trace_line(const char *line) {
  if (sink == LifeSink::nowhere) return;
  const int priority = life_priority(line);
  if (priority < 0) return;
  if (sink == LifeSink::system_log)
    syslog(priority, "%s", line);
  else
    fprintf(stderr, "velmard: %s\n", line);
}

} // namespace velmard
