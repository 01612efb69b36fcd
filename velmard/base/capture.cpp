#include "base/capture.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace velmard {

namespace {

constexpr uint8_t kStart = 0xFF;
constexpr uint8_t kEscape = 0xFE;
constexpr uint8_t kProtocolLapb = 2;
constexpr uint8_t kAddressA = 0x03, kAddressB = 0x01; // LAPB command addresses: DCE, DTE
constexpr char kMagic[] = "EyeSDN";

void put_escaped(std::vector<uint8_t> &out, uint8_t b) {
  if (b >= kEscape) {
    out.push_back(kEscape);
    out.push_back(static_cast<uint8_t>(b - 2));
  } else {
    out.push_back(b);
  }
}

} // namespace

Capture::~Capture() = default; // the descriptor closes with its owner

bool Capture::open(const char *path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::write(fd, kMagic, sizeof kMagic - 1) != static_cast<ssize_t>(sizeof kMagic - 1)) {
    ::close(fd);
    return false;
  }
  fd_.reset(fd);
  return true;
}

std::vector<uint8_t> Capture::record(bool from_dte, const uint8_t *frame, size_t n, int64_t sec,
                                     int32_t usec) {
  if (n > 0xFFFF) n = 0xFFFF;
  const uint8_t header[12] = {static_cast<uint8_t>(usec >> 16),
                              static_cast<uint8_t>(usec >> 8),
                              static_cast<uint8_t>(usec),
                              static_cast<uint8_t>(sec >> 32),
                              static_cast<uint8_t>(sec >> 24),
                              static_cast<uint8_t>(sec >> 16),
                              static_cast<uint8_t>(sec >> 8),
                              static_cast<uint8_t>(sec),
                              0,
                              static_cast<uint8_t>(kProtocolLapb << 1 | (from_dte ? 1 : 0)),
                              static_cast<uint8_t>(n >> 8),
                              static_cast<uint8_t>(n)};
  std::vector<uint8_t> out;
  out.reserve(1 + 2 * (sizeof header + n));
  out.push_back(kStart);
  for (uint8_t b : header)
    put_escaped(out, b);
  for (size_t i = 0; i < n; ++i)
    put_escaped(out, frame[i]);
  return out;
}

void Capture::lapb_frame(bool from_dte, const uint8_t *frame, size_t n) {
  if (!fd_.valid()) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const std::vector<uint8_t> r =
      record(from_dte, frame, n, ts.tv_sec, static_cast<int32_t>(ts.tv_nsec / 1000));
  // A capture that cannot be written is given up rather than left with half a record.
  if (::write(fd_.get(), r.data(), r.size()) != static_cast<ssize_t>(r.size())) {
    fd_.reset();
  }
}

void Capture::xot_packet(bool from_dte, const uint8_t *packet, size_t n) {
  if (!fd_.valid()) return;
  std::vector<uint8_t> frame;
  frame.reserve(n + 2);
  frame.push_back(from_dte ? kAddressB : kAddressA);
  frame.push_back(0x00); // I frame, N(S) 0, N(R) 0
  frame.insert(frame.end(), packet, packet + n);
  lapb_frame(from_dte, frame.data(), frame.size());
}

} // namespace velmard
