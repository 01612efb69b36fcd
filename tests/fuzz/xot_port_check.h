// Fuzz check of the XOT connection path: an XOT port that takes calls on a loopback listener,
// one channel waiting, and up to four peers that connect, send raw bytes or framed packets (a
// first packet, then the packets of a call), and go away, as the input says. Whatever they
// send, only the waiting channel ever gets a call, and it goes on waiting until one comes; a
// call that came is accepted and its data arrives on that channel only.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "driver/xot_port.h"
#include "fuzz/corpus.h"
#include "xot/connection.h"
#include "xot/framing.h"
#include "xot/xot_line.h"

namespace fuzz {

struct XotEvents : velmard::PacketEvents {
  int waiting = 0;
  bool incoming = false;
  const char *fault = nullptr;
  void on_call_connected(int, const std::vector<uint8_t> &) override {
    fault = "a call connected that was never placed";
  }
  void on_incoming_call(int ch, const std::string &, const std::vector<uint8_t> &) override {
    if (ch != waiting || incoming) fault = "an incoming call on a channel that did not wait";
    incoming = true;
  }
  void on_call_cleared(int ch, int, const char *) override { only_the_call(ch); }
  void on_clear_confirmed(int ch) override { only_the_call(ch); }
  void on_data(int ch, const uint8_t *, size_t) override { only_the_call(ch); }
  void on_interrupt(int ch, std::span<const uint8_t>) override { only_the_call(ch); }
  void on_reset(int ch, int, uint8_t, uint8_t, bool) override { only_the_call(ch); }
  void on_link_state(bool) override {}
  void only_the_call(int ch) {
    if (ch != waiting || !incoming) fault = "an event on a channel without a call";
  }
};

// A peer's connection to the port's listener; -1 when it cannot be made.
inline int xot_dial(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline const char *check_xot_port(const uint8_t *data, size_t size) {
  using velmard::CallPhase;
  Bytes in(data, size);
  velmard::xot::XotLine line("127.0.0.1", "9"); // no call is placed: the gateway is never dialed
  line.set_listen("127.0.0.1:0");
  std::string why;
  if (!line.open(&why)) return nullptr; // no listener to be had here: nothing to check
  const int port_number = velmard::xot::bound_port(line.listener_fd());
  velmard::PortSettings settings;
  settings.address = "1111";
  XotEvents events;
  velmard::Trace trace;
  velmard::XotPort port(line, settings, events, trace);
  int64_t now = 0;
  port.start(now);
  events.waiting = in.next() % 16;
  if (port.listen(events.waiting) != 0) return "the port would not let a channel wait";

  std::vector<int> peers;
  auto drain = [&] {
    uint8_t buf[4096];
    for (int fd : peers)
      while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
      }
  };
  auto check = [&]() -> const char * {
    for (int pass = 0; pass < 3; ++pass) {
      port.service(now);
      drain();
    }
    if (events.fault) return events.fault;
    for (int ch = 0; ch < 16; ++ch) {
      const CallPhase phase = port.call_phase(ch);
      if (ch != events.waiting && phase != CallPhase::none)
        return "a channel that did not wait has a call";
    }
    if (!events.incoming && port.call_phase(events.waiting) != CallPhase::waiting)
      return "the waiting channel stopped waiting without a call";
    return nullptr;
  };

  std::vector<uint8_t> bytes, framed;
  while (!in.empty()) {
    const uint8_t op = in.next();
    const size_t which = peers.empty() ? 0 : (op >> 2) % peers.size();
    switch (op & 3) {
    case 0: // a new peer, or time passes
      if (peers.size() < 4 && (op & 0x80) == 0) {
        const int fd = xot_dial(port_number);
        if (fd >= 0) peers.push_back(fd);
      } else {
        now += (op >> 2) * 1000;
      }
      break;
    case 1:   // raw bytes: the framing itself
    case 2: { // one framed packet: a first packet, or a packet of the call
      size_t n = in.next() % 64;
      const uint8_t *p = in.take(&n);
      bytes.assign(p, p + n);
      framed.clear();
      if ((op & 3) == 2)
        velmard::xot::frame(bytes, framed);
      else
        framed = bytes;
      if (!peers.empty() && !framed.empty())
        (void)!send(peers[which], framed.data(), framed.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      break;
    }
    default: // a peer goes, or the waiting channel's call is accepted
      if (events.incoming && port.call_phase(events.waiting) == CallPhase::incoming &&
          (op & 0x80)) {
        if (port.accept(events.waiting, {}) != 0) return "an incoming call could not be accepted";
      } else if (!peers.empty()) {
        ::close(peers[which]);
        peers.erase(peers.begin() + static_cast<long>(which));
      }
      break;
    }
    if (const char *f = check()) {
      for (int fd : peers)
        ::close(fd);
      return f;
    }
  }
  for (int fd : peers)
    ::close(fd);
  peers.clear();
  // Every peer gone and the time-outs past: a channel without a call waits again or still.
  now += velmard::XotPort::kFirstPacketMs + velmard::XotPort::kLingerMs + 1;
  if (const char *f = check()) return f;
  port.stop(now);
  return nullptr;
}

} // namespace fuzz
