// The LAPB link: a received frame handed to the function of the link's state, and T1.
#include "lapb/lapb.h"
#include "lapb/lapb_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <utility>

namespace lapb {

using namespace detail;

// ---- frames in, by state ----

void Lapb::on_frame(const uint8_t *data, size_t n) {
  const Frame f = decode_frame(data, n, cfg_.dte, cfg_.n1, cfg_.modulo);
  ++stats_.frames_received;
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
  case FrameKind::invalid:
    // A command this end does not implement, the set-mode command of the other numbering
    // above all: not yet up, the end answers it as a disconnected end would, so that a peer
    // numbered otherwise hears at once that this link will not come up.
    if (f.command && f.pf && (f.fault & fault_w) != 0)
      send_u(FrameKind::dm, false, true);
    else
      ++stats_.frames_ignored;
    return;
  default: ++stats_.frames_ignored; return;
  }
}

// Frames that mean the same in both up states; true when f was one of them.
bool Lapb::up_state_common(const Frame &f) {
  // Only the frame right after a set-up by collision may be the UA to our own SABM.
  const bool ua_awaited = ua_awaited_;
  ua_awaited_ = false;
  switch (f.kind) {
  case FrameKind::sabm: link_reset_by_peer(f); return true;
  case FrameKind::disc: peer_disconnected(f); return true;
  case FrameKind::dm: link_lost(DownReason::dm, "dm-received", State::disconnected); return true;
  case FrameKind::frmr: frmr_received(f); return true;
  case FrameKind::ua:
    if (ua_awaited)
      ++stats_.frames_ignored; // the answer to our SABM that the peer's own set-up crossed
    else
      unsolicited_ua(f);
    return true;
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
  if (hold_i_ && !f.command && f.pf) {
    poll_out_ = false;
    reset_poll_answered();
    update_t1(false);
    peer_busy_ = f.kind == FrameKind::rnr;
    if (f.kind == FrameKind::rej) rej_received(f);
    return;
  }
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
    if (hold_i_) {
      hold_i_ = false; // the poll after a reset by the peer went unanswered: recover as usual
      t1_poll_sent();
    } else if (sent_ == 0 && !peer_busy_) {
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

} // namespace lapb
