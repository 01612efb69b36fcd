// The LAPB link: one function for the side effects of each transition.
#include "lapb/lapb.h"
#include "lapb/lapb_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <utility>

namespace lapb {

using namespace detail;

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
  ua_awaited_ = true;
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
  // The peer may not have sent that SABM (a stray frame on the line): then its frames still on
  // the way carry N(R) of the old numbering, which would acknowledge I-frames of the new one
  // that it never took. A poll asks where the peer stands first; our I-frames wait for its
  // answer (a peer that did not send the SABM resets the link on our UA and never answers).
  send_s(own_busy_ ? FrameKind::rnr : FrameKind::rr, true, true);
  poll_out_ = true;
  hold_i_ = true;
  start_t1();
  post_up();
}

void Lapb::reset_poll_answered() {
  hold_i_ = false;
  transition(state_, "reset-poll-answered");
}

// The peer rejected a frame of ours: set the link up again at once (the calls go on), unless
// resets have not helped N2 times in a row (a peer that rejects whatever it gets).
void Lapb::frmr_received(const Frame &) {
  ++stats_.frmr_received;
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

// A UA while the link is up that answers no SABM of ours: the peer has taken a SABM (one this
// end never sent) and set its sequence numbers to 0, while ours go on. Left so, the two ends
// would take each other's N(R) for acknowledgements of frames never received. The link is set
// up again from here, and the layer above hears of the reset with what was not acknowledged.
void Lapb::unsolicited_ua(const Frame &) {
  reset_link("ua-unsolicited");
}

void Lapb::peer_disconnected(const Frame &f) {
  send_u(FrameKind::ua, false, f.pf);
  link_lost(DownReason::disc, "disc-received", State::disconnected);
}

void Lapb::frame_rejected(const Frame &f, uint8_t fault) {
  frmr_info_len_ = encode_frmr_info(frmr_info_, f, vs(), vr_, fault, cfg_.modulo);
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
  ++stats_.resets;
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

} // namespace lapb
