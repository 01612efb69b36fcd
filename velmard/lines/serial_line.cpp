#include "lines/serial_line.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace velmard {

namespace {

constexpr std::array<speed_t, 8> kSpeedCodes = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};

speed_t termios_speed(int code) {
  if (code < 0 || code >= static_cast<int>(kSpeedCodes.size())) return B9600;
  return kSpeedCodes[static_cast<size_t>(code)];
}

tcflag_t data_bits_flag(int bits) {
  switch (bits) {
  case 5: return CS5;
  case 6: return CS6;
  case 7: return CS7;
  default: return CS8;
  }
}

} // namespace

SerialLine::SerialLine(std::string path) : path_(std::move(path)) {}

SerialLine::~SerialLine() {
  close();
}

bool SerialLine::open(std::string *why) {
  close();
  // The lock first, as serial tools take it, then the device itself, exclusively: a program
  // that does not look at locks is refused by the tty layer (EBUSY).
  std::string lock_why;
  if (!lock_.take(path_, &lock_why)) {
    if (why) *why = path_ + ": " + lock_why;
    return false;
  }
  fd_.reset(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd_.valid()) {
    const int e = errno;
    if (why)
      *why = path_ + ": " + std::strerror(e) +
             (e == EBUSY ? " (another program has it open exclusively)" : "");
    lock_.release();
    return false;
  }
  if (!isatty(fd_.get())) {
    if (why) *why = path_ + ": not a terminal device";
    close();
    return false;
  }
  if (ioctl(fd_.get(), TIOCEXCL) != 0) {
    if (why) *why = path_ + ": cannot open it exclusively: " + std::strerror(errno);
    close();
    return false;
  }
  int bits = 0;
  simulated_ = ioctl(fd_.get(), TIOCMGET, &bits) != 0;
  if (apply_params(why) == Applied::failed) {
    close();
    return false;
  }
  modem_.dtr = true; // a port that is opened raises DTR and RTS, as the tty layer does
  modem_.rts = true;
  drive_modem();
  sample_modem();
  in_.clear();
  out_.clear();
  lost_ = false;
  loss_reason_.clear();
  return true;
}

void SerialLine::close() {
  fd_.reset();
  lock_.release();
  in_.clear();
  out_.clear();
  modem_ = ModemLines{};
}

SerialLine::Applied SerialLine::apply_params(std::string *why) {
  termios t{};
  if (tcgetattr(fd_.get(), &t) != 0) {
    if (why) *why = path_ + ": " + std::strerror(errno);
    return Applied::failed;
  }
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL | data_bits_flag(params_.data_bits);
  switch (params_.parity) {
  case 1: t.c_cflag |= PARENB | PARODD; break;
  case 2: t.c_cflag |= PARENB; break;
  case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break; // mark
  case 4: t.c_cflag |= PARENB | CMSPAR; break;          // space
  default: break;
  }
  if (params_.parity != 0) t.c_iflag |= INPCK;
  if (params_.stop_bits != 0) t.c_cflag |= CSTOPB; // 1.5 stop bits with 5 data bits, 2 otherwise
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (params_.xon_xoff) t.c_iflag |= IXON | IXOFF;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  const speed_t s = termios_speed(params_.speed_code);
  cfsetispeed(&t, s);
  cfsetospeed(&t, s);
  if (tcsetattr(fd_.get(), TCSANOW, &t) != 0) {
    if (why) *why = path_ + ": " + std::strerror(errno);
    return Applied::failed;
  }
  // tcsetattr succeeds when it made any change at all: read the settings back to know whether
  // the device took them. A pty keeps 8 data bits without parity, so those are not compared
  // on a device without modem lines.
  termios got{};
  if (tcgetattr(fd_.get(), &got) != 0) return Applied::failed;
  const tcflag_t always = CSTOPB;
  const tcflag_t real_only = CSIZE | PARENB | PARODD | CMSPAR;
  const tcflag_t compared = simulated_ ? always : always | real_only;
  if (cfgetospeed(&got) != s || cfgetispeed(&got) != s ||
      (got.c_cflag & compared) != (t.c_cflag & compared) ||
      (got.c_iflag & (IXON | IXOFF)) != (t.c_iflag & (IXON | IXOFF))) {
    if (why) *why = path_ + ": the device does not take these line settings";
    return Applied::partly;
  }
  return Applied::fully;
}

bool SerialLine::set_params(const LineParams &p) {
  params_ = p;
  if (!fd_.valid()) return true; // taken when the line opens
  return apply_params(nullptr) == Applied::fully;
}

void SerialLine::drive_modem() {
  if (!fd_.valid()) return;
  if (simulated_) {
    sample_modem();
    return;
  }
  int bits = 0;
  if (ioctl(fd_.get(), TIOCMGET, &bits) != 0) return;
  bits = modem_.dtr ? bits | TIOCM_DTR : bits & ~TIOCM_DTR;
  bits = modem_.rts ? bits | TIOCM_RTS : bits & ~TIOCM_RTS;
  ioctl(fd_.get(), TIOCMSET, &bits);
}

void SerialLine::sample_modem() {
  if (!fd_.valid()) return;
  if (simulated_) {
    modem_.dsr = true;
    modem_.cts = true;
    modem_.dcd = modem_.dtr;
    modem_.ri = false;
    return;
  }
  int bits = 0;
  if (ioctl(fd_.get(), TIOCMGET, &bits) != 0) {
    if (errno == EIO || errno == ENXIO || errno == ENODEV) mark_lost(std::strerror(errno));
    return;
  }
  modem_.dsr = (bits & TIOCM_DSR) != 0;
  modem_.cts = (bits & TIOCM_CTS) != 0;
  modem_.dcd = (bits & TIOCM_CAR) != 0;
  modem_.ri = (bits & TIOCM_RNG) != 0;
}

void SerialLine::set_dtr(bool on) {
  modem_.dtr = on;
  drive_modem();
}

void SerialLine::set_rts(bool on) {
  modem_.rts = on;
  drive_modem();
}

void SerialLine::send_break() {
  if (fd_.valid()) tcsendbreak(fd_.get(), 0);
}

short SerialLine::events() const {
  if (!fd_.valid() || lost_) return 0;
  short ev = 0;
  if (in_.size() < kInLimit) ev |= POLLIN;
  if (!out_.empty()) ev |= POLLOUT;
  return ev;
}

int64_t SerialLine::deadline_ms() const {
  if (!fd_.valid() || lost_ || simulated_) return -1;
  return next_sample_ms_;
}

void SerialLine::mark_lost(const char *why) {
  if (!lost_) loss_reason_ = path_ + ": " + why;
  lost_ = true;
  out_.clear();
  modem_.dsr = modem_.cts = modem_.dcd = modem_.ri = false;
}

void SerialLine::service(short revents, int64_t now_ms) {
  if (!fd_.valid() || lost_) return;
  if (revents & POLLNVAL) {
    mark_lost("the descriptor is no longer valid");
    return;
  }
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    uint8_t buf[1024];
    while (in_.size() < kInLimit) {
      const size_t room = std::min(sizeof buf, kInLimit - in_.size());
      const ssize_t r = ::read(fd_.get(), buf, room);
      if (r > 0) {
        in_.insert(in_.end(), buf, buf + r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (revents & (POLLHUP | POLLERR)) mark_lost("hung up"); // with nothing left to read
        break;
      }
      mark_lost(r == 0 ? "end of file" : std::strerror(errno)); // EIO: the device is gone
      return;
    }
  }
  if (!out_.empty()) flush_out();
  if (!simulated_ && now_ms >= next_sample_ms_) {
    sample_modem();
    next_sample_ms_ = now_ms + kModemPollMs;
  }
}

void SerialLine::flush_out() {
  while (!out_.empty() && fd_.valid() && !lost_) {
    const ssize_t w = ::write(fd_.get(), out_.data(), out_.size());
    if (w > 0) {
      out_.erase(out_.begin(), out_.begin() + w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    mark_lost(std::strerror(errno));
    return;
  }
}

size_t SerialLine::write(const uint8_t *data, size_t n) {
  if (!fd_.valid() || lost_) return 0;
  const size_t take = std::min(n, kOutLimit - out_.size());
  out_.insert(out_.end(), data, data + take);
  flush_out();
  return take;
}

size_t SerialLine::read(uint8_t *out, size_t max) {
  const size_t n = std::min(max, in_.size());
  std::copy(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n), out);
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

size_t SerialLine::pending_out() const {
  size_t n = out_.size();
  int queued = 0;
  if (fd_.valid() && ioctl(fd_.get(), TIOCOUTQ, &queued) == 0 && queued > 0)
    n += static_cast<size_t>(queued);
  return n;
}

} // namespace velmard
