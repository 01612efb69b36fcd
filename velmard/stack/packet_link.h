// The seam between the X.25 packet layer and the link beneath it.
//
// A PacketLink carries whole packets between this end and the other: LAPB over a byte stream
// (sim, serial and TCP-cable lines; one link carries every logical channel and is set up,
// reset and lost as a whole), or XOT (one TCP connection per call, no LAPB, no restart). The
// packet layer sends through send() and hears everything the link does through LinkEvents;
// the port that owns both runs the link from the driver's poll loop (start, stop, service,
// deadline_ms).
//
// Events come after the link's transition is complete (stack::EventQueue), so the packet
// layer may send from inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace stack {

// What a link tells the layer above it.
class LinkEvents {
public:
  virtual ~LinkEvents() = default;
  // The link is established (set up by either end, or up again after it was lost).
  virtual void link_up() = 0;
  // The link is gone (given up, disconnected, or its line lost): every call on it has ended.
  // why says how, for the trace ("n2-exhausted", "disc", "line dropped", ...).
  virtual void link_down(const char *why) = 0;
  // One packet from the other end, in order, once each.
  virtual void on_packet(std::span<const uint8_t> packet) = 0;
  // The link is being set up again while it stays wanted (a reset: a frame reject, or either
  // end's set-up while it was up); the calls on it go on. unacknowledged holds this end's
  // packets that were queued and not acknowledged, in order: some may have reached the other
  // end, some not, and none will be sent again by the link. link_up() follows once the link is
  // back (at once when the other end reset it), link_down() if it cannot be set up.
  // A listener that does not keep calls over a reset takes it as a loss; a link that never
  // resets (XOT) never calls it.
  virtual void link_reset(const char *why, std::vector<std::vector<uint8_t>> unacknowledged) {
    (void)unacknowledged;
    link_down(why);
  }
};

// LinkEvents as plain functions, for an owner that wires a link by hand (tests, benches, the
// simulated network's node). A function left empty ignores its event (a reset without one is
// taken as a loss).
struct LinkEventFns : LinkEvents {
  std::function<void()> up;
  std::function<void(const char *why)> down;
  std::function<void(const uint8_t *data, size_t n)> packet;
  std::function<void(const char *why, std::vector<std::vector<uint8_t>> unacknowledged)> reset;
  void link_up() override {
    if (up) up();
  }
  void link_down(const char *why) override {
    if (down) down(why);
  }
  void on_packet(std::span<const uint8_t> p) override {
    if (packet) packet(p.data(), p.size());
  }
  void link_reset(const char *why, std::vector<std::vector<uint8_t>> unacknowledged) override {
    if (reset)
      reset(why, std::move(unacknowledged));
    else
      LinkEvents::link_reset(why, std::move(unacknowledged));
  }
};

class PacketLink {
public:
  virtual ~PacketLink() = default;

  // The layer above, told of everything from here on (nullptr: nobody).
  virtual void set_events(LinkEvents *events) = 0;

  // --- the owner
  // Sets the link up and keeps it up (set up again after a loss) until stop().
  virtual void start(int64_t now_ms) = 0;
  // Takes the link down; no events after this. stopped() once the other end has answered.
  virtual void stop(int64_t now_ms) = 0;
  virtual bool stopped() const = 0;
  // The line beneath went (carrier or DSR dropped): the link is down and is set up again later.
  virtual void line_dropped(int64_t now_ms) = 0;
  virtual void set_xon_xoff(bool on) = 0;
  // Reads the line, runs the timers and sends what waits; when service() must run next (-1:
  // only when the line has input).
  virtual void service(int64_t now_ms) = 0;
  virtual int64_t deadline_ms() const = 0;

  // --- the packet layer
  // Queues one packet for the other end; false when the link is not up or has no room.
  virtual bool send(std::span<const uint8_t> packet) = 0;
  // Room for another packet now.
  virtual bool can_send() const = 0;
  virtual bool is_up() const = 0;
};

} // namespace stack
