// The packet layer: a received packet handed to the function of its channel's state.
#include "x25/call_table.h"
#include "x25/packet_layer.h"
#include "x25/packet_layer_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace x25 {

using namespace detail;

namespace {
// A REJ packet's type octet, modulo 8: P(R) in the top three bits, then 01001.
constexpr uint8_t kRejectMask = 0x1F, kRejectType = 0x09;
} // namespace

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
      clear_unassigned(p.lcn, procedure_clear_cause(), p.diagnostic);
    } else if (config_.role == Role::dce) {
      // Without a channel to answer on, the network tells the DTE by a diagnostic packet.
      send_packet(make_diagnostic(p.diagnostic, bytes));
    }
    return;
  }
  if (link_state_ != LinkState::ready) return;
  if ((p.raw_type & kRejectMask) == kRejectType && channels_[c].state == ChannelState::connected) {
    // REJ: this end offers no packet retransmission (a facility not subscribed to).
    procedure_error(c, diag::kRejectNotSubscribed);
    return;
  }
  procedure_error(c, p.diagnostic);
}

namespace {

CallTableState table_state(ChannelState s) {
  switch (s) {
  case ChannelState::calling: return CallTableState::own_call;
  case ChannelState::incoming: return CallTableState::peer_call;
  case ChannelState::connected: return CallTableState::data_transfer;
  case ChannelState::clearing: return CallTableState::own_clear;
  default: return CallTableState::ready; // no channel holds an LCN in the other states
  }
}

} // namespace

void PacketLayer::in_call(const Packet &p, std::span<const uint8_t> bytes) {
  if (p.lcn == 0) {
    on_logical_channel_0(p, bytes);
    return;
  }
  const int c = channel_for_lcn(p.lcn);
  if (c < 0 && clearing_unassigned(p.lcn)) {
    in_unassigned_clearing(p);
    return;
  }
  const CallTableState s = c < 0 ? CallTableState::ready : table_state(channels_[c].state);
  const CallTableRow row = call_table_row(p.type);
  if (c >= 0 && row == CallTableRow::other) channels_[c].repeat_allowed = false;
  switch (call_table(row, s)) {
  case CallAction::error:
    if (repeated_after_link_reset(c, p)) return;
    table_error(c, p, invalid_for_state(config_.role, s));
    return;
  case CallAction::discard: {
    char line[64];
    std::snprintf(line, sizeof line, "p%d discarded packet", call_state_number(config_.role, s));
    trace_lcn(p.lcn, line);
    return;
  }
  case CallAction::normal:
  case CallAction::collision:
  case CallAction::transfer: break;
  }
  if (c < 0) {
    in_unassigned(p);
    return;
  }
  switch (channels_[c].state) {
  case ChannelState::calling: in_calling(c, p); return;
  case ChannelState::incoming: in_incoming(c, p); return;
  case ChannelState::connected: in_connected(c, p); return;
  case ChannelState::clearing: in_clearing(c, p); return;
  default: in_unassigned(p); return;
  }
}

// After a link reset the other end sends again what the link gave back to it, set-up and
// clearing packets that may have arrived already: a repeat of the call request, call accepted or
// clear confirmation of a call is discarded, not taken for a fault. For a call, until its other
// end sends anything else; for a free logical channel, within T23 of the reset.
bool PacketLayer::repeated_after_link_reset(int c, const Packet &p) {
  const bool repeat = c >= 0 ? channels_[c].repeat_allowed && p.type != PacketType::data
                             : p.type == PacketType::clear_confirmation && link_reset_at_ >= 0 &&
                                   now_ - link_reset_at_ <= config_.t23_ms;
  if (!repeat) return false;
  trace_lcn(p.lcn, "repeat after link reset discarded");
  return true;
}

// Logical channel 0 carries only restart, diagnostic and registration packets: a DCE tells the
// DTE by a diagnostic packet (unassigned logical channel), a DTE discards.
void PacketLayer::on_logical_channel_0(const Packet &p, std::span<const uint8_t> bytes) {
  if (config_.role == Role::dce) {
    send_packet(make_diagnostic(diag::kUnassignedChannel, bytes));
    trace("x25 lcn 0 packet answered by diagnostic 36");
  } else {
    trace("x25 lcn 0 packet discarded");
  }
  (void)p;
}

// The ERROR of the table: the call (or the logical channel that has none) is cleared with
// the diagnostic of the state.
void PacketLayer::table_error(int c, const Packet &p, uint8_t diagnostic) {
  if (c < 0) {
    clear_unassigned(p.lcn, procedure_clear_cause(), diagnostic);
    return;
  }
  start_clear(c, procedure_clear_cause(), diagnostic, {}, 0, "clear-request",
              ClearOrigin::procedure_error);
}

void PacketLayer::clear_unassigned(uint16_t lcn, uint8_t cause, uint8_t diagnostic) {
  send_packet(make_clear_request(lcn, cause, diagnostic));
  if (!clearing_unassigned(lcn)) {
    if (unassigned_clears_.size() >= kUnassignedClears)
      unassigned_clears_.erase(unassigned_clears_.begin());
    unassigned_clears_.push_back(lcn);
  }
  char line[64];
  std::snprintf(line, sizeof line, "p1->%s clear-request diag %d",
                state_code(ChannelState::clearing).data(), diagnostic);
  trace_lcn(lcn, line);
}

bool PacketLayer::clearing_unassigned(int lcn) const {
  return std::find(unassigned_clears_.begin(), unassigned_clears_.end(), lcn) !=
         unassigned_clears_.end();
}

// A clear of this end's on a logical channel without a call waits for its confirmation (DTE
// p6, DCE p7): the confirmation, or a clear that crosses it, ends it; the rest is discarded.
void PacketLayer::in_unassigned_clearing(const Packet &p) {
  const std::string_view state = state_code(ChannelState::clearing);
  char line[64];
  if (p.type == PacketType::clear_confirmation || p.type == PacketType::clear_request) {
    std::erase(unassigned_clears_, p.lcn);
    std::snprintf(line, sizeof line, "%.*s->p1 %s", int(state.size()), state.data(),
                  p.type == PacketType::clear_request ? "clear-collision" : "clear-confirmation");
  } else {
    std::snprintf(line, sizeof line, "%.*s discarded packet", int(state.size()), state.data());
  }
  trace_lcn(p.lcn, line);
}

// A logical channel that no call holds: the ready state p1. The table has let through what
// is normal here: an incoming call, and a clear for a call this end no longer holds.
void PacketLayer::in_unassigned(const Packet &p) {
  switch (p.type) {
  case PacketType::call_request:
    if (!may_take_call_on(p.lcn)) {
      // A logical channel outside the ranges that carry calls in this direction.
      clear_unassigned(p.lcn, procedure_clear_cause(), diag::kUnassignedChannel);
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
  default: return;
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
