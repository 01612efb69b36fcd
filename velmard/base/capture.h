// The driver's capture file (velmard --pcap FILE): every LAPB frame of serial, TCP cable and
// sim lines and every XOT packet, with its time and whether the DTE or the DCE sent it.
//
// Written in the EyeSDN trace format, whose LAPB records carry the DTE/DCE direction that the
// LAPB and X.25 dissectors of Wireshark and tshark go by (commands against responses,
// "Reset req." against "Reset ind."); the pcap link types for LAPB either lack that direction
// or are not read by them. Layout: the magic "EyeSDN", then per frame a 0xFF start octet and,
// escaped (0xFE and 0xFF sent as 0xFE followed by the octet minus 2), a 12-octet header
// (microseconds: 3 octets, seconds since 1970: 5 octets, channel, origin: protocol 2 (LAPB)
// << 1 | 1 when the DTE sent it, length: 2 octets; all big-endian) and the frame.
//
// An XOT packet has no LAPB frame around it; it is recorded inside an I frame with N(S) and
// N(R) 0 and the command address of its sender, so the same dissectors decode it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/unique_fd.h"

namespace velmard {

class Capture {
public:
  Capture() = default;
  ~Capture();
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;

  // Creates (or truncates) the file, mode 0600; false with errno set when it cannot.
  bool open(const char *path);
  bool is_open() const { return fd_.valid(); }

  // One LAPB frame (address, control, information; no flags or FCS).
  void lapb_frame(bool from_dte, const uint8_t *frame, size_t n);
  // One X.25 packet carried by XOT.
  void xot_packet(bool from_dte, const uint8_t *packet, size_t n);

  // The encoded record of a frame at a time (for tests).
  static std::vector<uint8_t> record(bool from_dte, const uint8_t *frame, size_t n, int64_t sec,
                                     int32_t usec);

private:
  UniqueFd fd_;
};

} // namespace velmard
