// A far end of XOT calls written from RFC 1613 and the X.25 packet formats (modulo 8, or
// modulo 128 where a test sets it), with nothing of the driver's own codec: it frames and reads
// packets octet by octet. As RFC 1613
// section 5 allows ("the LCN has no significance"), it answers on another logical channel than
// the call request's and gives every packet it sends a logical channel of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace rfc1613 {

// Packet type identifiers, the third octet (X.25 Table 5-1).
enum Type : uint8_t {
  call_request = 0x0B,
  call_accepted = 0x0F,
  clear_request = 0x13,
  clear_confirmation = 0x17,
  interrupt = 0x23,
  interrupt_confirmation = 0x27,
  reset_request = 0x1B,
  reset_confirmation = 0x1F,
  restart_request = 0xFB,
  restart_confirmation = 0xFF,
  diagnostic = 0xF1,
  registration_request = 0xF3,
  registration_confirmation = 0xF7,
  data = 0x00, // bit 1 of the third octet 0
  rr = 0x01,
  rnr = 0x05,
};

// One received packet, as its octets and the fields a test looks at. Its general format
// identifier tells its numbering (X.25 5.1.1): 01 in bits 6-5 modulo 8, 10 modulo 128, where
// data and flow control packets carry P(S) in the third octet and P(R) and M in a fourth.
struct Packet {
  std::vector<uint8_t> bytes;
  uint16_t lcn() const { return static_cast<uint16_t>((bytes[0] & 0x0F) << 8 | bytes[1]); }
  bool extended() const { return (bytes[0] & 0x30) == 0x20 && bytes.size() >= 4; }
  uint8_t type() const {
    const uint8_t t = bytes[2];
    if ((t & 0x01) == 0) return data;
    if ((t & 0x1F) == rr || (t & 0x1F) == rnr) return static_cast<uint8_t>(t & 0x1F);
    return t;
  }
  uint8_t ps() const { return extended() ? bytes[2] >> 1 : (bytes[2] >> 1) & 7; }
  uint8_t pr() const { return extended() ? bytes[3] >> 1 : bytes[2] >> 5; }
  bool more() const { return extended() ? bytes[3] & 0x01 : bytes[2] & 0x10; }
  std::string user_data() const { return {bytes.begin() + (extended() ? 4 : 3), bytes.end()}; }
  // Facilities of a call request or call accepted: the codes and their parameter octets.
  std::vector<uint8_t> facilities() const {
    if (bytes.size() < 4) return {};
    const size_t a = bytes[3] >> 4, b = bytes[3] & 0x0F, at = 4 + (a + b + 1) / 2;
    if (at >= bytes.size()) return {};
    const size_t n = bytes[at];
    if (at + 1 + n > bytes.size()) return {};
    return {bytes.begin() + static_cast<ptrdiff_t>(at + 1),
            bytes.begin() + static_cast<ptrdiff_t>(at + 1 + n)};
  }
};

// One XOT connection of the peer.
struct Peer {
  int fd = -1;
  bool closed = false;
  std::vector<Packet> got;
  std::vector<uint8_t> in;
  uint16_t next_lcn = 100; // a logical channel for each packet sent, none the request's
  uint8_t vs = 0, vr = 0;
  int modulo = 8; // the numbering of what it sends: 8 or 128

  ~Peer() {
    if (fd >= 0) ::close(fd);
  }

  uint16_t fresh_lcn(uint16_t avoid) {
    next_lcn = static_cast<uint16_t>(next_lcn % 4095 + 1);
    if (next_lcn == avoid) next_lcn = static_cast<uint16_t>(next_lcn % 4095 + 1);
    return next_lcn;
  }

  // RFC 1613 section 3: version 0 and the packet's length, two octets each, big-endian.
  void send_packet(const std::vector<uint8_t> &packet) {
    std::vector<uint8_t> out = {0, 0, static_cast<uint8_t>(packet.size() >> 8),
                                static_cast<uint8_t>(packet.size())};
    out.insert(out.end(), packet.begin(), packet.end());
    ASSERT_EQ(::send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
  }
  // A packet with the general format identifier 0001 (modulo 8) or 0010 (modulo 128), on lcn.
  void send_on(uint16_t lcn, std::vector<uint8_t> rest) {
    const uint8_t gfi = modulo == 128 ? 0x20 : 0x10;
    std::vector<uint8_t> p = {static_cast<uint8_t>(gfi | (lcn >> 8)), static_cast<uint8_t>(lcn)};
    p.insert(p.end(), rest.begin(), rest.end());
    send_packet(p);
  }

  void read_some() {
    uint8_t buf[8192];
    for (;;) {
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) closed = true;
      if (n <= 0) break;
      in.insert(in.end(), buf, buf + n);
    }
    while (in.size() >= 4) {
      const size_t len = static_cast<size_t>(in[2] << 8 | in[3]);
      if (in.size() < 4 + len) break;
      Packet p;
      p.bytes.assign(in.begin() + 4, in.begin() + 4 + static_cast<ptrdiff_t>(len));
      in.erase(in.begin(), in.begin() + 4 + static_cast<ptrdiff_t>(len));
      if (p.bytes.size() >= 3) got.push_back(std::move(p));
    }
  }
  int count(uint8_t type) const {
    int n = 0;
    for (const Packet &p : got)
      n += p.type() == type;
    return n;
  }
  const Packet *last(uint8_t type) const {
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      if (it->type() == type) return &*it;
    return nullptr;
  }

  // The answers, each on a logical channel of its own.
  void accept(uint16_t request_lcn, std::vector<uint8_t> facilities = {}) {
    std::vector<uint8_t> p = {call_accepted, 0x00, static_cast<uint8_t>(facilities.size())};
    p.insert(p.end(), facilities.begin(), facilities.end());
    send_on(fresh_lcn(request_lcn), p);
  }
  void clear(uint16_t avoid, uint8_t cause, uint8_t diag) {
    send_on(fresh_lcn(avoid), {clear_request, cause, diag});
  }
  void confirm_clear(uint16_t avoid) { send_on(fresh_lcn(avoid), {clear_confirmation}); }
  void send_data(uint16_t avoid, const std::string &text) {
    std::vector<uint8_t> p;
    if (modulo == 128)
      p = {static_cast<uint8_t>(vs << 1), static_cast<uint8_t>(vr << 1)};
    else
      p = {static_cast<uint8_t>(vr << 5 | vs << 1)};
    p.insert(p.end(), text.begin(), text.end());
    vs = static_cast<uint8_t>((vs + 1) % modulo);
    send_on(fresh_lcn(avoid), p);
  }
  void send_rr(uint16_t avoid) {
    if (modulo == 128)
      send_on(fresh_lcn(avoid), {rr, static_cast<uint8_t>(vr << 1)});
    else
      send_on(fresh_lcn(avoid), {static_cast<uint8_t>(vr << 5 | rr)});
  }
  // Restart, diagnostic and registration packets: logical channel 0, as X.25 puts them.
  void send_restart(uint8_t cause) { send_on(0, {restart_request, cause, 0}); }
  void send_diagnostic(uint8_t diag) { send_on(0, {diagnostic, diag}); }
  void send_registration() { send_on(0, {registration_request, 0x00, 0x00}); }
};

} // namespace rfc1613
