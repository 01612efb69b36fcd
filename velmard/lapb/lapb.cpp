#include "lapb/lapb.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <utility>

namespace lapb {
namespace {

constexpr uint8_t kPf = 0x10;
constexpr uint8_t kSabm = 0x2F;
constexpr uint8_t kDisc = 0x43;
constexpr uint8_t kDm = 0x0F;
constexpr uint8_t kUa = 0x63;
constexpr uint8_t kFrmr = 0x87;
constexpr uint8_t kRr = 0x01;
constexpr uint8_t kRnr = 0x05;
constexpr uint8_t kRej = 0x09;

// Retry interval for output the line did not take.
constexpr int64_t kWriteRetryMs = 10;
// New I-frames wait while this much framed output is still waiting for the wire (here and in
// the line), so that acknowledgements and retransmissions never queue behind a long backlog.
constexpr size_t kOutHighWater = 300;

constexpr std::array<const char *, 6> kStateNames = {"disconnected",         "link-setup",
                                                     "information-transfer", "timer-recovery",
                                                     "disconnect-request",   "frame-reject"};
static_assert(kStateNames.size() == static_cast<size_t>(State::frame_reject) + 1);

constexpr std::array<const char *, 5> kDownReasonNames = {"n2-exhausted", "disc", "dm", "frmr",
                                                          "reset"};
static_assert(kDownReasonNames.size() == static_cast<size_t>(DownReason::reset) + 1);

constexpr std::array<const char *, 10> kFrameKindNames = {"I",    "RR", "RNR", "REJ",  "SABM",
                                                          "DISC", "DM", "UA",  "FRMR", "invalid"};
static_assert(kFrameKindNames.size() == static_cast<size_t>(FrameKind::invalid) + 1);

Frame invalid_frame(Frame f, uint8_t fault) {
  f.kind = FrameKind::invalid;
  f.fault = fault;
  return f;
}

} // namespace

const char *state_name(State s) {
  return kStateNames[static_cast<size_t>(s)];
}
const char *down_reason_name(DownReason r) {
  return kDownReasonNames[static_cast<size_t>(r)];
}
const char *frame_kind_name(FrameKind k) {
  return kFrameKindNames[static_cast<size_t>(k)];
}

Frame decode_frame(const uint8_t *data, size_t n, bool dte, size_t n1) {
  Frame f;
  if (n < 2) return f;
  f.address = data[0];
  f.control = data[1];
  if (f.address != kAddressA && f.address != kAddressB) return f; // not for this link
  f.command = dte ? f.address == kAddressA : f.address == kAddressB;
  f.info = data + 2;
  f.info_len = n - 2;
  const uint8_t c = f.control;
  f.pf = (c & kPf) != 0;

  if ((c & 0x01) == 0) { // I
    f.kind = FrameKind::i;
    f.ns = (c >> 1) & 7;
    f.nr = (c >> 5) & 7;
    if (!f.command) { // an I-frame is always a command
      f.same_role = true;
      return invalid_frame(f, fault_none);
    }
    if (f.info_len > n1) return invalid_frame(f, fault_y);
    return f;
  }
  if ((c & 0x03) == 0x01) { // supervisory
    f.nr = (c >> 5) & 7;
    switch (c & 0x0F) {
    case kRr: f.kind = FrameKind::rr; break;
    case kRnr: f.kind = FrameKind::rnr; break;
    case kRej: f.kind = FrameKind::rej; break;
    default: return invalid_frame(f, fault_w);
    }
    if (f.info_len != 0) return invalid_frame(f, fault_w | fault_x);
    f.info = nullptr;
    return f;
  }
  // unnumbered
  bool command_only = true;
  switch (c & ~kPf) {
  case kSabm: f.kind = FrameKind::sabm; break;
  case kDisc: f.kind = FrameKind::disc; break;
  case kDm: f.kind = FrameKind::dm, command_only = false; break;
  case kUa: f.kind = FrameKind::ua, command_only = false; break;
  case kFrmr: f.kind = FrameKind::frmr, command_only = false; break;
  default: return invalid_frame(f, fault_w);
  }
  if (f.command != command_only) { // SABM/DISC as a response, DM/UA/FRMR as a command
    f.same_role = command_only;
    return invalid_frame(f, fault_none);
  }
  if (f.kind == FrameKind::frmr) return f;
  if (f.info_len != 0) return invalid_frame(f, fault_w | fault_x);
  f.info = nullptr;
  return f;
}

// The decoder takes frames up to N1 with their address, control and FCS octets.
Lapb::Lapb(const Config &config, Callbacks callbacks)
    : cfg_(config), cb_(std::move(callbacks)), decoder_(std::max(hdlc::kMaxFrame, config.n1 + 4)) {
  cfg_.window = std::clamp(cfg_.window, 1, kModulus - 1);
  cfg_.n2 = std::max(cfg_.n2, 1);
  cfg_.queue_limit = std::max<size_t>(cfg_.queue_limit, 1);
  decoder_.set_xon_xoff(cfg_.xon_xoff);
}

// ---- entry points ----

void Lapb::start(int64_t now_ms) {
  now_ = now_ms;
  if (is_up())
    reset_link("sabm-sent"); // the layer above hears of a reset, its calls go on
  else {
    clear_link();
    sabm_sent("sabm-sent");
  }
  events_.deliver();
}

void Lapb::stop(int64_t now_ms) {
  now_ = now_ms;
  if (state_ == State::disconnected || state_ == State::disconnect_request) return;
  clear_link();
  send_u(FrameKind::disc, true, true);
  retries_ = 1;
  start_t1();
  transition(State::disconnect_request, "disc-sent");
  events_.deliver();
}

void Lapb::reset() {
  clear_link();
  resetting_ = false;
  decoder_.reset();
  out_.clear();
  out_pos_ = 0;
  if (state_ != State::disconnected) transition(State::disconnected, "line-reset");
}

void Lapb::on_line_bytes(const uint8_t *data, size_t n, int64_t now_ms) {
  now_ = now_ms;
  decoder_.feed(data, n, [this](const uint8_t *p, size_t m) {
    on_frame(p, m);
    events_.deliver();
  });
  send_pending();
  write_out();
  events_.deliver();
}

void Lapb::tick(int64_t now_ms) {
  now_ = now_ms;
  write_out();
  if (t1_.expired(now_)) {
    if (backlog() > 0 && on_wire() != t1_on_wire_) {
      // Our own frames are still going out on a slow line: not the peer's silence.
      start_t1();
    } else {
      ++stats_.t1_expiries;
      on_t1_expiry();
    }
  }
  send_pending();
  write_out();
  events_.deliver();
}

int64_t Lapb::deadline_ms() const {
  int64_t d = t1_.due_ms();
  const bool waiting_i = state_ == State::information_transfer && !peer_busy_ &&
                         next_ < queue_.size() && next_ < static_cast<size_t>(cfg_.window);
  // Output the line did not take, or I-frames waiting only for the line to drain, or our last
  // frames still leaving the line (the checkpoint poll's delay starts once they have).
  const bool draining = checkpoint_wanted() && poll_due_ < 0;
  if (pending_out() > 0 || (waiting_i && backlog() > 0) || draining) {
    const int64_t w = now_ + kWriteRetryMs;
    d = d < 0 ? w : std::min(d, w);
  }
  if (ack_pending_ && is_up()) d = d < 0 ? ack_due_ : std::min(d, ack_due_);
  if (poll_due_ >= 0 && checkpoint_wanted()) d = d < 0 ? poll_due_ : std::min(d, poll_due_);
  return d;
}

void Lapb::flush() {
  write_out();
  send_pending();
  write_out();
}

bool Lapb::send(const uint8_t *data, size_t n) {
  if (!can_send() || n == 0 || n > cfg_.n1) return false;
  queue_.emplace_back(data, data + n);
  send_pending();
  write_out();
  return true;
}

bool Lapb::can_send() const {
  return is_up() && queue_.size() < cfg_.queue_limit;
}

bool Lapb::all_acknowledged() const {
  return queue_.empty();
}

void Lapb::set_busy(bool busy) {
  if (busy == own_busy_) return;
  own_busy_ = busy;
  if (is_up()) busy_changed();
}

void Lapb::set_xon_xoff(bool on) {
  cfg_.xon_xoff = on;
  decoder_.set_xon_xoff(on);
}

// ---- frames in, by state ----

void Lapb::on_frame(const uint8_t *data, size_t n) {
  const Frame f = decode_frame(data, n, cfg_.dte, cfg_.n1);
  if (f.kind == FrameKind::invalid && f.fault == fault_none) {
    ++stats_.frames_ignored;
    if (f.same_role) note_same_role(f);
    return;
  }
  switch (state_) {
  case State::disconnected: in_disconnected(f); break;
  case State::link_setup: in_link_setup(f); break;
  case State::information_transfer: in_information_transfer(f); break;
  case State::timer_recovery: in_timer_recovery(f); break;
  case State::disconnect_request: in_disconnect_request(f); break;
  case State::frame_reject: in_frame_reject(f); break;
  }
}

void Lapb::in_disconnected(const Frame &f) {
  switch (f.kind) {
  case FrameKind::sabm:
    send_u(FrameKind::ua, false, f.pf);
    link_established("sabm-received");
    return;
  case FrameKind::disc: send_u(FrameKind::dm, false, f.pf); return;
  default:
    if (f.command && f.pf)
      send_u(FrameKind::dm, false, true); // disconnected mode: answer every poll with DM
    else
      ++stats_.frames_ignored;
    return;
  }
}

void Lapb::in_link_setup(const Frame &f) {
  switch (f.kind) {
  case FrameKind::ua:
    if (f.pf)
      sabm_answered(f);
    else
      ++stats_.frames_ignored;
    return;
  case FrameKind::sabm: sabm_collision(f); return;
  case FrameKind::disc:
    send_u(FrameKind::dm, false, f.pf);
    link_lost(DownReason::disc, "disc-received", State::disconnected);
    return;
  case FrameKind::dm:
    if (f.pf)
      link_lost(DownReason::dm, "dm-received", State::disconnected);
    else
      ++stats_.frames_ignored; // a peer announcing disconnected mode: our SABM goes on
    return;
  default: ++stats_.frames_ignored; return;
  }
}

// Frames that mean the same in both up states; true when f was one of them.
bool Lapb::up_state_common(const Frame &f) {
  switch (f.kind) {
  case FrameKind::sabm: link_reset_by_peer(f); return true;
  case FrameKind::disc: peer_disconnected(f); return true;
  case FrameKind::dm: link_lost(DownReason::dm, "dm-received", State::disconnected); return true;
  case FrameKind::frmr: frmr_received(f); return true;
  case FrameKind::ua: ++stats_.frames_ignored; return true;
  case FrameKind::invalid: frame_rejected(f, f.fault); return true;
  case FrameKind::i:
    if (take_nr(f)) take_i_frame(f);
    return true;
  default: return false;
  }
}

void Lapb::in_information_transfer(const Frame &f) {
  if (up_state_common(f)) return;
  // RR, RNR, REJ
  if (!take_nr(f)) return;
  const bool was_busy = peer_busy_;
  peer_busy_ = f.kind == FrameKind::rnr;
  if (f.kind == FrameKind::rej)
    rej_received(f);
  else if (!f.command && f.pf && poll_out_)
    checkpoint_answered(f);
  else if (peer_busy_ != was_busy)
    transition(state_, peer_busy_ ? "peer-busy" : "peer-ready");
  update_t1(false);
  if (f.command && f.pf) answer_poll();
}

void Lapb::in_timer_recovery(const Frame &f) {
  if (up_state_common(f)) return;
  if (!take_nr(f)) return;
  peer_busy_ = f.kind == FrameKind::rnr;
  if (f.command && f.pf) answer_poll();
  if (!f.command && f.pf) poll_answered(f);
}

void Lapb::in_disconnect_request(const Frame &f) {
  switch (f.kind) {
  case FrameKind::ua:
  case FrameKind::dm:
    if (f.pf)
      link_lost(DownReason::disc, f.kind == FrameKind::ua ? "ua-received" : "dm-received",
                State::disconnected);
    else
      ++stats_.frames_ignored;
    return;
  case FrameKind::disc:
    send_u(FrameKind::ua, false, f.pf);
    link_lost(DownReason::disc, "disc-received", State::disconnected);
    return;
  default:
    if (f.command && f.pf)
      send_u(FrameKind::dm, false, true);
    else
      ++stats_.frames_ignored;
    return;
  }
}

void Lapb::in_frame_reject(const Frame &f) {
  switch (f.kind) {
  case FrameKind::sabm:
    send_u(FrameKind::ua, false, f.pf);
    link_established("sabm-received");
    return;
  case FrameKind::disc:
    send_u(FrameKind::ua, false, f.pf);
    link_lost(DownReason::disc, "disc-received", State::disconnected);
    return;
  case FrameKind::dm: link_lost(DownReason::dm, "dm-received", State::disconnected); return;
  case FrameKind::frmr: frmr_received(f); return; // both rejected: this end resets the link
  default:
    if (f.command && f.pf)
      send_frmr(true); // the peer goes on as if nothing happened: tell it again
    else
      ++stats_.frames_ignored;
    return;
  }
}

void Lapb::on_t1_expiry() {
  switch (state_) {
  case State::disconnected: t1_.stop(); return;
  case State::link_setup:
    if (retries_ >= cfg_.n2)
      link_lost(DownReason::n2_exhausted, "n2-exhausted", State::disconnected);
    else
      sabm_resent();
    return;
  case State::information_transfer:
    if (sent_ == 0 && !peer_busy_) {
      t1_.stop(); // only our poll was waiting, and everything is acknowledged
      poll_out_ = false;
    } else
      t1_poll_sent();
    return;
  case State::timer_recovery:
    if (retries_ >= cfg_.n2)
      n2_exhausted();
    else
      poll_resent();
    return;
  case State::disconnect_request:
    if (retries_ >= cfg_.n2) {
      link_lost(DownReason::n2_exhausted, "n2-exhausted", State::disconnected);
    } else {
      send_u(FrameKind::disc, true, true);
      ++retries_;
      start_t1();
    }
    return;
  case State::frame_reject:
    if (retries_ >= cfg_.n2) {
      n2_exhausted(); // the FRMR went N2 times unanswered: DISC, as in timer recovery
    } else {
      send_frmr(false);
      ++retries_;
      start_t1();
    }
    return;
  }
}

// ---- transitions ----

void Lapb::sabm_sent(const char *event) {
  send_u(FrameKind::sabm, true, true);
  retries_ = 1;
  same_role_traced_ = false; // a new attempt
  start_t1();
  transition(State::link_setup, event);
}

void Lapb::sabm_resent() {
  send_u(FrameKind::sabm, true, true);
  ++retries_;
  start_t1();
  transition(State::link_setup, "t1-sabm-resent");
}

void Lapb::sabm_answered(const Frame &) {
  link_established("ua-received");
}

void Lapb::sabm_collision(const Frame &f) {
  // Both ends sent SABM (or ours was lost, taken as characters by an end not yet in packet
  // mode): the peer's SABM sets the link up as well as a UA would. Answer UA and come up at
  // once; the UA to our own SABM, should it follow, is ignored.
  send_u(FrameKind::ua, false, f.pf);
  link_established("sabm-collision");
}

void Lapb::link_established(const char *event) {
  clear_link();
  resetting_ = false;
  transition(State::information_transfer, event);
  if (own_busy_) send_s(FrameKind::rnr, false, false);
  post_up();
}

void Lapb::link_reset_by_peer(const Frame &f) {
  send_u(FrameKind::ua, false, f.pf);
  post_reset("sabm-received"); // takes what was queued before the link is cleared
  clear_link();
  resetting_ = false;
  transition(State::information_transfer, "sabm-received-reset");
  if (own_busy_) send_s(FrameKind::rnr, false, false);
  post_up();
}

// The peer rejected a frame of ours: set the link up again at once (the calls go on), unless
// resets have not helped N2 times in a row (a peer that rejects whatever it gets).
void Lapb::frmr_received(const Frame &) {
  if (resets_ >= cfg_.n2) {
    n2_exhausted();
    return;
  }
  reset_link("frmr-received");
}

// A link reset begun by this end: what was queued is handed back to the layer above, SABM.
void Lapb::reset_link(const char *event) {
  ++resets_;
  if (!resetting_) post_reset(event);
  clear_link();
  sabm_sent(event);
}

void Lapb::peer_disconnected(const Frame &f) {
  send_u(FrameKind::ua, false, f.pf);
  link_lost(DownReason::disc, "disc-received", State::disconnected);
}

void Lapb::frame_rejected(const Frame &f, uint8_t fault) {
  frmr_info_[0] = f.control;
  frmr_info_[1] = static_cast<uint8_t>((vs() << 1) | (f.command ? 0 : 0x10) | (vr_ << 5));
  frmr_info_[2] = fault;
  if (resets_ >= cfg_.n2) { // the peer goes on sending what cannot be taken
    n2_exhausted();
    return;
  }
  ++resets_;
  if (!resetting_) post_reset("frmr-sent");
  clear_link();
  send_frmr(f.command && f.pf);
  retries_ = 1;
  start_t1();
  transition(State::frame_reject, "frmr-sent");
}

void Lapb::n2_exhausted() {
  send_u(FrameKind::disc, true, true); // so that a peer that still hears us goes down too
  link_lost(DownReason::n2_exhausted, "n2-exhausted", State::disconnected);
}

void Lapb::t1_poll_sent() {
  poll_out_ = true;
  checkpoint_frames_ = 0;
  send_s(own_busy_ ? FrameKind::rnr : FrameKind::rr, true, true);
  retries_ = 1;
  start_t1();
  transition(State::timer_recovery, "t1-poll-sent");
}

void Lapb::poll_resent() {
  send_s(own_busy_ ? FrameKind::rnr : FrameKind::rr, true, true);
  ++retries_;
  start_t1();
  transition(State::timer_recovery, "t1-poll-resent");
}

void Lapb::poll_answered(const Frame &) {
  // The answer's N(R) (already taken) is where the peer stands: go on from there.
  next_ = 0;
  retries_ = 0;
  poll_out_ = false;
  t1_.stop();
  transition(State::information_transfer, "poll-answered");
  update_t1(false);
}

void Lapb::checkpoint_sent() {
  // Everything we may send has been on the wire for poll_delay_ms and is not all acknowledged:
  // ask where the peer stands now instead of waiting for T1 to find out that the last frames
  // were lost.
  send_s(own_busy_ ? FrameKind::rnr : FrameKind::rr, true, true);
  poll_out_ = true;
  unpolled_ = false;
  checkpoint_frames_ = next_;
}

void Lapb::checkpoint_answered(const Frame &f) {
  // Frames that went before our poll and are still unacknowledged never arrived: the peer
  // answered the poll after them. Send again from its N(R).
  poll_out_ = false;
  const size_t missing = checkpoint_frames_;
  checkpoint_frames_ = 0;
  if (missing == 0 || f.kind == FrameKind::rnr) return;
  next_ = 0;
  transition(state_, "checkpoint-resend");
}

void Lapb::rej_received(const Frame &) {
  ++stats_.rej_received;
  next_ = 0;              // V(S) = N(R): send again from the first unacknowledged frame
  checkpoint_frames_ = 0; // an outstanding poll's answer now tells nothing about them
  t1_.stop();
  transition(state_, "rej-received");
}

void Lapb::busy_changed() {
  if (own_busy_) {
    send_s(FrameKind::rnr, false, false);
    transition(state_, "busy-set");
    return;
  }
  if (discarded_busy_) {
    send_s(FrameKind::rej, false, false); // I-frames were dropped: have them sent again
    rej_sent_ = true;
    rej_ahead_ = 0;
    ++stats_.rej_sent;
  } else {
    send_s(FrameKind::rr, false, false);
  }
  discarded_busy_ = false;
  ack_pending_ = false;
  transition(state_, "busy-cleared");
}

void Lapb::link_lost(DownReason why, const char *event, State next) {
  clear_link();
  resetting_ = false;
  resets_ = 0;
  transition(next, event);
  post_down(why);
}

// The layer above hears of the link's changes once the transition is complete. An event finds
// the link as it is when the event is delivered: a packet of a link that has since been reset
// is still handed up (it did arrive), in order before the reset.
void Lapb::post_up() {
  events_.post([this] {
    if (upper_) upper_->link_up();
  });
}

void Lapb::post_down(DownReason why) {
  events_.post([this, why] {
    if (upper_) upper_->link_down(down_reason_name(why));
  });
}

// The link is reset: the packets queued and not acknowledged go back to the layer above (they
// are dropped here with the sequence numbers), which decides what their loss means.
void Lapb::post_reset(const char *why) {
  resetting_ = true;
  std::vector<std::vector<uint8_t>> unacknowledged(std::make_move_iterator(queue_.begin()),
                                                   std::make_move_iterator(queue_.end()));
  queue_.clear();
  events_.post([this, why, lost = std::move(unacknowledged)]() mutable {
    if (upper_) upper_->link_reset(why, std::move(lost));
  });
}

// The other end sends its commands with our command address: it has our role. Said once per
// link attempt, since the attempt cannot succeed.
void Lapb::note_same_role(const Frame &f) {
  if (same_role_traced_) return;
  same_role_traced_ = true;
  if (!cb_.trace) return;
  char line[128];
  std::snprintf(line, sizeof line,
                "lapb %s peer has the same role: its commands come with address 0x%02x",
                cfg_.dte ? "dte" : "dce", f.address);
  cb_.trace(line);
}

// ---- shared pieces ----

bool Lapb::take_nr(const Frame &f) {
  const size_t acked = static_cast<size_t>((f.nr - va_ + kModulus) % kModulus);
  if (acked > sent_) {
    frame_rejected(f, fault_z);
    return false;
  }
  for (size_t i = 0; i < acked; ++i)
    queue_.pop_front();
  sent_ -= acked;
  next_ = next_ > acked ? next_ - acked : 0;
  checkpoint_frames_ = checkpoint_frames_ > acked ? checkpoint_frames_ - acked : 0;
  va_ = f.nr;
  if (acked > 0) resets_ = 0;
  if (acked > 0 && state_ == State::information_transfer) update_t1(true);
  return true;
}

void Lapb::take_i_frame(const Frame &f) {
  if (own_busy_) {
    discarded_busy_ = true;
    send_s(FrameKind::rnr, false, f.pf);
    ack_pending_ = false;
    return;
  }
  if (f.ns != vr_) {
    // How far past the awaited frame this one is. In the reject condition a frame no further on
    // than the last one seen means the peer has started again from an earlier frame (our REJ or
    // its own recovery) and lost the awaited one once more: ask again at once rather than leave
    // it to the peer's T1.
    const uint8_t ahead = static_cast<uint8_t>((f.ns - vr_ + kModulus) % kModulus);
    const bool again = rej_sent_ && ahead <= rej_ahead_;
    rej_ahead_ = ahead;
    if (!rej_sent_ || again) {
      rej_sent_ = true;
      ++stats_.rej_sent;
      send_s(FrameKind::rej, false, f.pf);
      transition(state_, again ? "rej-sent-again" : "rej-sent");
    } else if (f.pf) {
      send_s(FrameKind::rr, false, true);
      ack_pending_ = false;
    }
    return;
  }
  vr_ = static_cast<uint8_t>((vr_ + 1) % kModulus);
  rej_sent_ = false;
  resets_ = 0; // the link carries frames again
  if (!ack_pending_) ack_due_ = now_ + cfg_.t2_ms;
  ack_pending_ = true;
  ++stats_.i_received;
  events_.post([this, packet = std::vector<uint8_t>(f.info, f.info + f.info_len)] {
    if (upper_) upper_->on_packet(packet);
  });
  if (f.pf) answer_poll();
}

void Lapb::answer_poll() {
  send_s(own_busy_ ? FrameKind::rnr : FrameKind::rr, false, true);
  ack_pending_ = false;
}

void Lapb::send_pending() {
  if (!is_up()) return;
  if (state_ == State::information_transfer) {
    while (!peer_busy_ && next_ < queue_.size() && next_ < static_cast<size_t>(cfg_.window) &&
           backlog() < kOutHighWater) {
      send_i(next_);
      ++next_;
      sent_ = std::max(sent_, next_);
    }
  }
  update_checkpoint();
  if (ack_pending_ && now_ >= ack_due_)
    send_s(own_busy_ ? FrameKind::rnr : FrameKind::rr, false, false);
}

bool Lapb::checkpoint_wanted() const {
  return state_ == State::information_transfer && unpolled_ && !poll_out_ && sent_ > 0 &&
         next_ == sent_ && (next_ >= queue_.size() || next_ >= static_cast<size_t>(cfg_.window));
}

void Lapb::update_checkpoint() {
  // The delay counts from the moment our frames have left the line: at a low line speed a frame
  // takes long to go out, and the peer cannot answer before it has the whole frame.
  if (!checkpoint_wanted() || backlog() > 0)
    poll_due_ = -1;
  else if (poll_due_ < 0)
    poll_due_ = now_ + cfg_.poll_delay_ms;
  if (poll_due_ >= 0 && now_ >= poll_due_) {
    poll_due_ = -1;
    checkpoint_sent();
  }
}

void Lapb::send_i(size_t index) {
  const std::vector<uint8_t> &p = queue_[index];
  std::vector<uint8_t> frame(p.size() + 2);
  frame[0] = command_address();
  const uint8_t ns = static_cast<uint8_t>((va_ + index) % kModulus);
  frame[1] = static_cast<uint8_t>((ns << 1) | (vr_ << 5));
  std::copy(p.begin(), p.end(), frame.begin() + 2);
  unpolled_ = true;
  if (index < sent_)
    ++stats_.i_resent;
  else
    ++stats_.i_sent;
  ack_pending_ = false;
  poll_due_ = -1; // the checkpoint waits for this frame to leave the line
  send_frame(frame.data(), frame.size());
  if (!t1_.running()) start_t1();
}

void Lapb::send_s(FrameKind kind, bool command, bool pf) {
  uint8_t c = kind == FrameKind::rnr ? kRnr : kind == FrameKind::rej ? kRej : kRr;
  c = static_cast<uint8_t>(c | (pf ? kPf : 0) | (vr_ << 5));
  const uint8_t frame[2] = {command ? command_address() : response_address(), c};
  ack_pending_ = false; // every supervisory frame carries N(R) = V(R)
  send_frame(frame, sizeof frame);
}

void Lapb::send_u(FrameKind kind, bool command, bool pf) {
  uint8_t c = 0;
  switch (kind) {
  case FrameKind::sabm: c = kSabm; break;
  case FrameKind::disc: c = kDisc; break;
  case FrameKind::dm: c = kDm; break;
  case FrameKind::ua: c = kUa; break;
  default: return;
  }
  const uint8_t frame[2] = {command ? command_address() : response_address(),
                            static_cast<uint8_t>(c | (pf ? kPf : 0))};
  send_frame(frame, sizeof frame);
}

void Lapb::send_frmr(bool final) {
  const uint8_t frame[5] = {response_address(), static_cast<uint8_t>(kFrmr | (final ? kPf : 0)),
                            frmr_info_[0], frmr_info_[1], frmr_info_[2]};
  send_frame(frame, sizeof frame);
}

void Lapb::send_frame(const uint8_t *data, size_t n) {
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  }
  hdlc::encode(data, n, cfg_.xon_xoff, out_);
  write_out();
}

void Lapb::write_out() {
  while (out_pos_ < out_.size() && cb_.write_line) {
    const size_t n = cb_.write_line(out_.data() + out_pos_, out_.size() - out_pos_);
    if (n == 0) break;
    out_pos_ += std::min(n, out_.size() - out_pos_);
    written_ += n;
  }
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  } else if (out_pos_ > 4096) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_pos_));
    out_pos_ = 0;
  }
}

void Lapb::start_t1() {
  t1_.start(now_, cfg_.t1_ms);
  t1_on_wire_ = on_wire();
}

size_t Lapb::backlog() const {
  return pending_out() + (cb_.line_pending ? cb_.line_pending() : 0);
}

uint64_t Lapb::on_wire() const {
  const uint64_t held = cb_.line_pending ? cb_.line_pending() : 0;
  return written_ > held ? written_ - held : 0;
}

void Lapb::update_t1(bool progress) {
  // In information transfer T1 runs while I-frames are outstanding, the peer is busy (to poll
  // it) or our poll is unanswered; an acknowledgement that moves V(A) starts it afresh.
  if (sent_ == 0 && !peer_busy_ && !poll_out_)
    t1_.stop();
  else if (progress || !t1_.running())
    start_t1();
}

void Lapb::clear_link() {
  queue_.clear();
  sent_ = next_ = 0;
  va_ = vr_ = 0;
  retries_ = 0;
  peer_busy_ = false;
  rej_sent_ = false;
  rej_ahead_ = 0;
  ack_pending_ = false;
  discarded_busy_ = false;
  poll_out_ = false;
  unpolled_ = false;
  checkpoint_frames_ = 0;
  poll_due_ = -1;
  t1_.stop();
}

void Lapb::transition(State to, const char *event) {
  if (cb_.trace) {
    std::string line = "lapb ";
    line += cfg_.dte ? "dte " : "dce ";
    line += state_name(state_);
    line += "->";
    line += state_name(to);
    line += ' ';
    line += event;
    cb_.trace(line);
  }
  state_ = to;
}

} // namespace lapb
