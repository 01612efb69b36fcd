// The packet layer: a received packet handed to the function of its channel's state.
#include "x25/packet_layer.h"
#include "x25/packet_layer_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace x25 {

using namespace detail;

// ---------------------------------------------------------------- states

void PacketLayer::in_invalid(const Packet &p, std::span<const uint8_t> bytes) {
  char line[96];
  std::snprintf(line, sizeof line, "x25 lcn %d invalid packet diag %d", p.lcn_valid ? p.lcn : -1,
                p.diagnostic);
  trace(line);
  const int c = p.lcn_valid ? channel_for_lcn(p.lcn) : -1;
  if (c < 0) {
    if (p.lcn_valid && p.lcn != 0 && p.raw_type != 0x13 && p.raw_type != 0x17 &&
        link_state_ == LinkState::ready) {
      // A faulty packet on a logical channel without a call, a faulty incoming call above all:
      // it is cleared with the diagnostic that says what was wrong.
      send_packet(make_clear_request(p.lcn, procedure_clear_cause(), p.diagnostic));
    } else if (config_.role == Role::dce) {
      // Without a channel to answer on, the network tells the DTE by a diagnostic packet.
      send_packet(make_diagnostic(p.diagnostic, bytes));
    }
    return;
  }
  if (link_state_ != LinkState::ready) return;
  procedure_error(c, p.diagnostic);
}

// A logical channel that no call holds: the ready state p1.
void PacketLayer::in_unassigned(const Packet &p) {
  switch (p.type) {
  case PacketType::call_request:
    if (p.lcn == 0 || !may_take_call_on(p.lcn)) {
      // Logical channel 0, or one outside the ranges that carry calls in this direction.
      send_packet(make_clear_request(p.lcn, procedure_clear_cause(), diag::kUnassignedChannel));
      trace_lcn(p.lcn, "refused incoming-call");
      return;
    }
    take_incoming_call(p);
    return;
  case PacketType::clear_request:
    // The other side clears a call this end no longer holds (its own clear timed out, say).
    send_packet(make_simple(PacketType::clear_confirmation, p.lcn));
    trace_lcn(p.lcn, "p1->p1 clear-indication confirmed");
    return;
  case PacketType::clear_confirmation:
    trace_lcn(p.lcn, "p1 ignored clear-confirmation"); // late answer to a timed-out clear
    return;
  default:
    send_packet(make_clear_request(p.lcn, procedure_clear_cause(), diag::kUnassignedChannel));
    trace_lcn(p.lcn, "p1 unassigned channel cleared");
    return;
  }
}

// This end's call request awaits its answer (DTE p2, DCE p3).
void PacketLayer::in_calling(int c, const Packet &p) {
  switch (p.type) {
  case PacketType::call_accepted: connect_outgoing(c, p); return;
  case PacketType::clear_request: cleared_by_peer(c, p); return;
  case PacketType::call_request:
    if (config_.role == Role::dte) {
      // Call collision: the network goes on with this end's call and drops its own.
      go(c, ChannelState::calling, "call-collision");
    } else {
      // Call collision at the network: the DTE's call goes on, the network's own is dropped.
      const ClearInfo info{
          ClearOrigin::call_collision, clear_cause::kNumberBusy, diag::kCallCollision, {}};
      channels_[c].clear = info;
      release(c);
      go(c, ChannelState::cleared, "call-collision");
      take_incoming_call(p);
      post([this, c, info] { listener_->on_cleared(c, info); });
    }
    return;
  default:
    procedure_error(c, config_.role == Role::dte ? diag::kInvalidForP2 : diag::kInvalidForP3);
    return;
  }
}

// An incoming call awaits this end's accept (DTE p3, DCE p2).
void PacketLayer::in_incoming(int c, const Packet &p) {
  switch (p.type) {
  case PacketType::clear_request: cleared_by_peer(c, p); return;
  default:
    procedure_error(c, config_.role == Role::dte ? diag::kInvalidForP3 : diag::kInvalidForP2);
    return;
  }
}

// Data transfer (p4), with the flow control states d1 (ready) and d2/d3 (reset sent).
void PacketLayer::in_connected(int c, const Packet &p) {
  Channel &ch = channels_[c];
  switch (p.type) {
  case PacketType::clear_request: cleared_by_peer(c, p); return;
  case PacketType::reset_request: peer_reset(c, p); return;
  case PacketType::reset_confirmation:
    if (ch.resetting) {
      reset_confirmed(c, "reset-confirmation");
    } else {
      start_reset(c, procedure_reset_cause(), diag::kInvalidForD1, "reset-request");
    }
    return;
  case PacketType::data:
  case PacketType::rr:
  case PacketType::rnr:
  case PacketType::interrupt:
  case PacketType::interrupt_confirmation:
    if (ch.resetting) return; // d2: ignored until the reset is confirmed
    if (p.type == PacketType::data)
      receive_data(c, p);
    else if (p.type == PacketType::interrupt)
      receive_interrupt(c, p);
    else if (p.type == PacketType::interrupt_confirmation)
      interrupt_confirmed(c);
    else
      receive_flow(c, p);
    return;
  default: procedure_error(c, diag::kInvalidForP4); return;
  }
}

// This end's clear request awaits its confirmation (DTE p6, DCE p7).
void PacketLayer::in_clearing(int c, const Packet &p) {
  switch (p.type) {
  case PacketType::clear_confirmation: clear_done(c, "clear-confirmation"); return;
  case PacketType::clear_request: clear_done(c, "clear-collision"); return;
  default: return; // everything else is ignored until the clearing ends
  }
}

void PacketLayer::in_restart_level(const Packet &p) {
  if (p.lcn != 0) {
    trace("x25 restart packet on non-zero logical channel");
    if (config_.role == Role::dce)
      send_packet(make_diagnostic(diag::kRestartNonZeroLci, encode(p)));
    return;
  }
  switch (p.type) {
  case PacketType::restart_request:
    if (link_state_ == LinkState::restarting)
      restart_done("restart-collision");
    else
      peer_restart(p);
    return;
  case PacketType::restart_confirmation:
    if (link_state_ == LinkState::restarting) {
      restart_done("restart-confirmation");
    } else {
      trace("x25 r1 ignored restart-confirmation");
      if (config_.role == Role::dce) send_packet(make_diagnostic(diag::kInvalidForR1, encode(p)));
    }
    return;
  default: {
    char line[64];
    std::snprintf(line, sizeof line, "x25 diagnostic %d", p.diagnostic);
    trace(line);
    return;
  }
  }
}

} // namespace x25
