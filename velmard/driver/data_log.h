// The data of each call, both ways, in a file of its own (velmard --data-log DIR).
//
// The directory is made with mode 0700 (an existing one must belong to this user and is made
// 0700); each file is created 0600 with O_EXCL, named by the UTC time the call was connected,
// the port, the channel and the other end's address: 20261225T143005Z-p1-ch03-100.log (a
// second file of the same second gets "-2", ...). Its first line names the call; each other
// line is one piece of data as it passed: its UTC time, ">" sent or "<" received, a blank and
// the bytes, printable ASCII as it is, a backslash as "\\", every other byte as "\xNN". What
// is typed on a call is in it as it was sent, passwords too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmard {

class DataLog {
public:
  DataLog() = default;
  ~DataLog();
  DataLog(const DataLog &) = delete;
  DataLog &operator=(const DataLog &) = delete;

  // Makes or checks the directory; false with the reason.
  bool open_dir(const std::string &dir, std::string *why);
  bool enabled() const { return !dir_.empty(); }

  // A call on the channel is connected: its file is made. False with the reason (the call goes
  // on unlogged).
  bool begin(int ch, int port, const std::string &peer, const std::string &what, std::string *why);
  // Data that passed: sent (to the other end) or received.
  void data(int ch, bool sent, const uint8_t *bytes, size_t n);
  // The call ended: its file is closed with a last line saying why.
  void end(int ch, const char *why);
  bool logging(int ch) const { return ch >= 0 && ch < 16 && fds_[static_cast<size_t>(ch)] >= 0; }
  // The file the channel's call goes to, empty when none.
  const std::string &file(int ch) const { return files_[static_cast<size_t>(ch)]; }

private:
  void write_line(int ch, const std::string &line);

  std::string dir_;
  std::array<int, 16> fds_{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<std::string, 16> files_;
};

// "2026-12-25T14:30:05.123Z", the UTC time now to the millisecond.
std::string utc_stamp();
// One piece of data as a data log line has it (without the time and direction).
std::string escape_data(const uint8_t *bytes, size_t n);

} // namespace velmard
