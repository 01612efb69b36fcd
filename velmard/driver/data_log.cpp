#include "driver/data_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmard {

std::string utc_stamp() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  tm u;
  gmtime_r(&t.tv_sec, &u);
  char b[80];
  snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", u.tm_year + 1900, u.tm_mon + 1,
           u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, static_cast<int>(t.tv_nsec / 1000000));
  return b;
}

std::string escape_data(const uint8_t *bytes, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = bytes[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char b[5];
      snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  return out;
}

DataLog::~DataLog() {
  for (int ch = 0; ch < 16; ++ch)
    end(ch, "driver ended");
}

bool DataLog::open_dir(const std::string &dir, std::string *why) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = "cannot make " + dir + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = dir + " is not a directory";
    return false;
  }
  if (st.st_uid != geteuid()) {
    *why = dir + " belongs to another user";
    return false;
  }
  // What calls carry is for this user alone.
  if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
    *why = "cannot make " + dir + " private: " + strerror(errno);
    return false;
  }
  dir_ = dir;
  return true;
}

bool DataLog::begin(int ch, int port, const std::string &peer, const std::string &what,
                    std::string *why) {
  if (!enabled() || ch < 0 || ch >= 16) return false;
  end(ch, "a new call");
  const time_t now = time(nullptr);
  tm u;
  gmtime_r(&now, &u);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &u);
  std::string who;
  for (char c : peer)
    if (c >= '0' && c <= '9') who += c;
  if (who.empty()) who = "unknown";
  char base[96];
  snprintf(base, sizeof base, "%s-p%d-ch%02d-%s", stamp, port, ch, who.c_str());
  for (int n = 1; n < 100; ++n) {
    const std::string path =
        dir_ + "/" + base + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".log";
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_APPEND, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *why = "cannot make " + path + ": " + strerror(errno);
      return false;
    }
    fds_[static_cast<size_t>(ch)] = fd;
    files_[static_cast<size_t>(ch)] = path;
    write_line(ch, "# " + utc_stamp() + " port " + std::to_string(port) + " channel " +
                       std::to_string(ch) + ": " + what);
    return true;
  }
  *why = "too many files named " + std::string(base) + " in " + dir_;
  return false;
}

void DataLog::data(int ch, bool sent, const uint8_t *bytes, size_t n) {
  if (!logging(ch) || n == 0) return;
  write_line(ch, utc_stamp() + (sent ? " > " : " < ") + escape_data(bytes, n));
}

void DataLog::end(int ch, const char *why) {
  if (!logging(ch)) return;
  write_line(ch, "# " + utc_stamp() + " call ended: " + why);
  ::close(fds_[static_cast<size_t>(ch)]);
  fds_[static_cast<size_t>(ch)] = -1;
  files_[static_cast<size_t>(ch)].clear();
}

void DataLog::write_line(int ch, const std::string &line) {
  const std::string l = line + "\n";
  const int fd = fds_[static_cast<size_t>(ch)];
  // A full disk loses lines of the log, never the call's data.
  if (::write(fd, l.data(), l.size()) < 0) {
  }
}

} // namespace velmard
