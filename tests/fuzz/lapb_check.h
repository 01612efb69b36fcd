// Fuzz checks of the LAPB link layer.
//
// check_lapb_peer: one end against a peer that sends whatever the input says (frames with a
// good check value but any address, control and information field, raw line bytes, time
// passing, packets to send, busy, start and stop). The end never crashes, keeps its bounds, and
// everything it puts on the line is a well-formed frame for its role.
//
// check_lapb_link: two ends joined by a line that loses frames and flips bits as the input says
// (a fault the check value always catches), with a fixed delay. Numbered packets go both ways.
// Whatever happens, no packet is doubled, reordered or changed; while neither end lost the link,
// none is lost either; and once the line is clean again the link comes back and everything
// queued arrives.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "fuzz/corpus.h"
#include <set>

#include "lapb/lapb.h"

namespace fuzz {

// One end and what it said and did.
struct LapbEnd {
  explicit LapbEnd(const lapb::Config &c) : cfg(c), link(c, callbacks()) {
    events.packet = [this](const uint8_t *p, size_t n) {
      packets.emplace_back(p, p + n);
      if (n > cfg.n1) fault = "a packet longer than N1 handed up";
    };
    events.up = [this] {
      ++ups;
      relink_due = false; // up again by the peer's set-up: no relink, as in the driver
      relink_at = -1;
    };
    events.down = [this](const char *) {
      ++downs;
      relink_due = true;
    };
    events.reset = [this](const char *, std::vector<std::vector<uint8_t>> lost) {
      ++resets;
      for (const auto &p : lost)
        if (p.size() >= 4)
          given_back.insert(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    };
    link.set_events(&events);
  }

  lapb::Lapb::Callbacks callbacks() {
    lapb::Lapb::Callbacks cb;
    cb.write_line = [this](const uint8_t *p, size_t n) {
      const size_t take = n < line_room ? n : line_room;
      line.insert(line.end(), p, p + take);
      return take;
    };
    return cb;
  }

  lapb::Config cfg;
  std::vector<uint8_t> line; // bytes the end wrote
  size_t line_room = SIZE_MAX;
  std::vector<std::vector<uint8_t>> packets;
  int ups = 0, downs = 0, resets = 0;
  std::set<uint32_t> given_back; // packet numbers a reset handed back (may not have arrived)
  bool relink_due = false;       // the link went down: the owner starts it again a while later
  int64_t relink_at = -1;
  const char *fault = nullptr;
  stack::LinkEventFns events;
  lapb::Lapb link;
};

inline const char *lapb_bounds(const LapbEnd &e) {
  if (e.fault) return e.fault;
  if (e.link.queued() > e.cfg.queue_limit) return "more packets queued than the limit";
  if (static_cast<int>(e.link.state()) < 0 || e.link.state() > lapb::State::frame_reject)
    return "state out of range";
  return nullptr;
}

// Every frame an end of role dte wrote decodes, for the peer, as a frame it knows.
inline const char *lapb_output_fault(const std::vector<uint8_t> &line, const lapb::Config &cfg) {
  hdlc::Decoder d;
  d.set_xon_xoff(cfg.xon_xoff);
  const char *fault = nullptr;
  d.feed(line.data(), line.size(), [&](const uint8_t *f, size_t n) {
    const lapb::Frame fr = lapb::decode_frame(f, n, !cfg.dte, cfg.n1);
    if (fr.kind == lapb::FrameKind::invalid) fault = "the end wrote a frame its peer cannot take";
  });
  if (!fault && (d.stats().bad_fcs || d.stats().too_long || d.stats().too_short))
    fault = "the end wrote a damaged frame";
  return fault;
}

inline const char *check_lapb_peer(const uint8_t *data, size_t size) {
  Bytes in(data, size);
  const uint8_t opts = in.next();
  lapb::Config cfg;
  cfg.dte = opts & 1;
  cfg.xon_xoff = opts & 2;
  cfg.window = 1 + (opts >> 2) % 7;
  cfg.n1 = 16 + (opts >> 5) * 17;
  cfg.queue_limit = 8;
  cfg.n2 = 3;
  LapbEnd e(cfg);
  int64_t now = 0;
  size_t written = 0;
  uint8_t sent = 0;
  if (opts & 0x80) e.link.start(now);
  while (!in.empty()) {
    const uint8_t op = in.next();
    switch (op % 8) {
    case 0:
    case 1:
    case 2: { // a frame from the peer: address, control, information field
      const uint8_t pick = in.next();
      uint8_t frame[260];
      frame[0] = (pick & 3) == 0 ? lapb::kAddressA : (pick & 3) == 1 ? lapb::kAddressB : pick;
      frame[1] = in.next();
      size_t len = (pick >> 2) % 40 == 39 ? in.next() : (pick >> 2) % 4;
      const uint8_t *info = in.take(&len);
      std::copy(info, info + len, frame + 2);
      std::vector<uint8_t> bytes;
      hdlc::encode(frame, len + 2, cfg.xon_xoff, bytes);
      e.link.on_line_bytes(bytes.data(), bytes.size(), now);
      break;
    }
    case 3: { // raw bytes on the line
      size_t len = in.next() % 32;
      const uint8_t *p = in.take(&len);
      e.link.on_line_bytes(p, len, now);
      break;
    }
    case 4: // time passes
      now += (in.next() % 64) * 100;
      e.link.tick(now);
      break;
    case 5: { // a packet to send
      std::vector<uint8_t> p(in.next() % (cfg.n1 + 8), ++sent);
      e.link.send(p.data(), p.size());
      break;
    }
    case 6: // the line takes less, or everything again
      e.line_room = op & 0x80 ? SIZE_MAX : (op >> 3) % 8;
      e.link.flush();
      break;
    default:
      switch ((op >> 3) % 4) {
      case 0: e.link.start(now); break;
      case 1: e.link.stop(now); break;
      case 2: e.link.set_busy(!e.link.busy()); break;
      default: e.link.reset(); break;
      }
      break;
    }
    if (const char *f = lapb_bounds(e)) return f;
    if (e.link.deadline_ms() >= 0 && e.link.deadline_ms() < now - 1000000)
      return "deadline far in the past";
    (void)written;
  }
  e.line_room = SIZE_MAX;
  e.link.flush();
  return lapb_output_fault(e.line, cfg);
}

// ---- two ends over a faulty line ----

// Packets carry their number in the first four bytes and a pattern of it after.
inline std::vector<uint8_t> numbered_packet(uint32_t number, size_t len) {
  std::vector<uint8_t> p(len < 4 ? 4 : len);
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = i < 4 ? static_cast<uint8_t>(number >> (8 * i)) : static_cast<uint8_t>(number * 7 + i);
  return p;
}

// One direction of the line: frames in flight, each due at a time.
struct FaultyLine {
  struct InFlight {
    int64_t due;
    std::vector<uint8_t> bytes;
  };
  hdlc::Decoder framer;
  std::deque<InFlight> flight;
  size_t taken = 0; // bytes of the writer's output already framed
};

// Takes what the writer wrote, frame by frame, and lets the input decide each frame's fate.
inline void line_carry(FaultyLine &l, const std::vector<uint8_t> &w, bool xon_xoff, Bytes &faults,
                       bool clean, int64_t now, int64_t delay) {
  l.framer.feed(w.data() + l.taken, w.size() - l.taken, [&](const uint8_t *f, size_t n) {
    std::vector<uint8_t> frame(f, f + n), bytes;
    // Put the check value back: the framer stripped it.
    hdlc::encode(frame.data(), frame.size(), xon_xoff, bytes);
    const uint8_t fate = clean ? 0 : faults.next();
    if (fate >= 0xE0) return; // lost
    if (fate >= 0xC0) {       // one bit flipped in a byte that is neither flag nor escape
      const size_t at = 1 + faults.next() % (bytes.size() - 2);
      const uint8_t flipped = static_cast<uint8_t>(bytes[at] ^ (1u << (fate & 7)));
      if (bytes[at] != hdlc::kFlag && bytes[at] != hdlc::kEscape && flipped != hdlc::kFlag &&
          flipped != hdlc::kEscape && !(xon_xoff && hdlc::needs_escape(flipped, true)))
        bytes[at] = flipped;
    }
    l.flight.push_back({now + delay, std::move(bytes)});
  });
  l.taken = w.size();
}

// Hands the frames that are due to deliver, in order.
template <typename Deliver> void line_deliver(FaultyLine &l, int64_t now, Deliver deliver) {
  while (!l.flight.empty() && l.flight.front().due <= now) {
    const std::vector<uint8_t> b = std::move(l.flight.front().bytes);
    l.flight.pop_front();
    deliver(b);
  }
}

inline bool missing_given_back(uint32_t from, uint32_t to, const std::set<uint32_t> &given_back) {
  for (uint32_t n = from; n < to; ++n)
    if (!given_back.count(n)) return false;
  return true;
}

// What one direction delivered, checked as it comes.
struct Receiver {
  uint32_t next = 0; // the number expected next
  // A packet may be missing once the link went down, or when the sender's link handed it back
  // at a reset; never else.
  const char *take(const std::vector<std::vector<uint8_t>> &packets, size_t &seen, bool downs,
                   const std::set<uint32_t> &given_back) {
    for (; seen < packets.size(); ++seen) {
      const std::vector<uint8_t> &p = packets[seen];
      if (p.size() < 4) return "a packet shorter than its number";
      const uint32_t number = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
      if (p != numbered_packet(number, p.size())) return "a packet's bytes changed";
      if (number < next) return "a packet doubled or reordered";
      if (number > next && !downs && !missing_given_back(next, number, given_back))
        return "a packet lost while the link stood";
      next = number + 1;
    }
    return nullptr;
  }
};

inline const char *check_lapb_link(const uint8_t *data, size_t size) {
  Bytes in(data, size);
  const uint8_t opts = in.next();
  lapb::Config ca, cb;
  ca.dte = true;
  cb.dte = false;
  ca.xon_xoff = cb.xon_xoff = opts & 1;
  ca.window = 1 + (opts >> 1) % 7;
  cb.window = 1 + (opts >> 4) % 7;
  ca.queue_limit = cb.queue_limit = 12;
  ca.n2 = cb.n2 = 4;
  ca.t1_ms = cb.t1_ms = 1500;
  const int64_t kRelinkMs = ca.t1_ms;
  // One way; with the steps below a round trip stays under T1, as it must on a working link.
  const int64_t delay = (in.next() % 4) * 100;
  LapbEnd a(ca), b(cb);
  FaultyLine ab, ba;
  Receiver at_a, at_b;
  size_t seen_a = 0, seen_b = 0;
  uint32_t sent_a = 0, sent_b = 0; // numbers taken by send()
  int64_t now = 0;
  a.link.start(now);
  if (opts & 0x80) b.link.start(now); // both set the link up: SABMs cross

  auto step = [&](bool clean, int64_t dt, int to_send_a, int to_send_b,
                  size_t len) -> const char * {
    for (int i = 0; i < to_send_a; ++i) {
      const std::vector<uint8_t> p = numbered_packet(sent_a, len);
      if (a.link.send(p.data(), p.size())) ++sent_a;
    }
    for (int i = 0; i < to_send_b; ++i) {
      const std::vector<uint8_t> p = numbered_packet(sent_b, len);
      if (b.link.send(p.data(), p.size())) ++sent_b;
    }
    now += dt;
    a.link.tick(now);
    b.link.tick(now);
    line_carry(ab, a.line, ca.xon_xoff, in, clean, now, delay);
    line_carry(ba, b.line, cb.xon_xoff, in, clean, now, delay);
    line_deliver(ab, now, [&](const std::vector<uint8_t> &f) {
      b.link.on_line_bytes(f.data(), f.size(), now);
    });
    line_deliver(ba, now, [&](const std::vector<uint8_t> &f) {
      a.link.on_line_bytes(f.data(), f.size(), now);
    });
    // The owner starts a lost link again a while later, as the driver does.
    for (LapbEnd *e : {&a, &b}) {
      if (e->relink_due) e->relink_at = now + kRelinkMs;
      e->relink_due = false;
      if (e->relink_at >= 0 && now >= e->relink_at) {
        e->relink_at = -1;
        e->link.start(now);
      }
    }
    const bool downs = a.downs + b.downs > 0;
    if (const char *f = at_b.take(b.packets, seen_b, downs, a.given_back)) return f;
    if (const char *f = at_a.take(a.packets, seen_a, downs, b.given_back)) return f;
    if (const char *f = lapb_bounds(a)) return f;
    return lapb_bounds(b);
  };

  // The faulty part, as long as the input lasts.
  while (!in.empty()) {
    const uint8_t op = in.next();
    const size_t len = 4 + in.next() % (ca.n1 - 3);
    if (const char *f = step(false, (op % 8) * 25, (op >> 3) % 4, (op >> 5) % 3, len)) return f;
  }
  // A clean line: the link comes back (within N2 rounds of T1 on both ends) and what is queued
  // gets through.
  for (int i = 0; i < 400; ++i)
    if (const char *f = step(true, 100, 0, 0, 4)) return f;
  if (!a.link.is_up() || !b.link.is_up()) return "the link did not come back on a clean line";
  for (int i = 0; i < 40; ++i)
    if (const char *f = step(true, 100, 1, 1, 64)) return f;
  const int downs_before = a.downs + b.downs;
  for (int i = 0; i < 100; ++i)
    if (const char *f = step(true, 100, 0, 0, 4)) return f;
  if (a.downs + b.downs != downs_before) return "the link keeps going down on a clean line";
  if (!a.link.all_acknowledged() || !b.link.all_acknowledged())
    return "packets still unacknowledged on a clean line";
  if (a.downs + b.downs == 0 && (!missing_given_back(at_b.next, sent_a, a.given_back) ||
                                 !missing_given_back(at_a.next, sent_b, b.given_back)))
    return "packets lost while the link stood";
  return nullptr;
}

} // namespace fuzz
