// The actions on packets received in call set-up and clearing, as a table against X.25 Annex C
// Table C-4 (the DCE; written out here in the standard's own notation by p-state) and its
// mirror for the DTE (the DTE's own call request is p2, its own clear p6). Each row drives a
// real packet layer into the state, hands it the packet and reads what it sends back.
#include "x25_pair.h"

#include "x25/packet.h"

#include <gtest/gtest.h>

using namespace x25;
using namespace x25test;

namespace {

// The states a channel is brought into, by the receiving end's X.25 state names.
enum class Into { p1, own_call, peer_call, p4, own_clear };

struct Expect {
  const char *packet; // what is received
  // One entry per state: "NORMAL", "DISCARD", or "ERROR #n" (a clear request, the
  // procedure-error cause of the role, diagnostic n).
  const char *p1, *own_call, *peer_call, *p4, *own_clear;
};

// X.25 Annex C, Table C-4: a DCE receiving from the DTE. The DCE's own call is p3 (DCE
// waiting), the DTE's call p2 (DTE waiting), its own clear p7 (DCE clear indication).
//                 packet               p1           p3 (own)     p2 (peer)    p4           p7
const Expect kDce[] = {
    {"call request", "NORMAL", "NORMAL", "ERROR #21", "ERROR #23", "DISCARD"},
    {"call accepted", "ERROR #20", "NORMAL", "ERROR #21", "ERROR #23", "DISCARD"},
    {"clear request", "NORMAL", "NORMAL", "NORMAL", "NORMAL", "NORMAL"},
    {"clear confirmation", "ERROR #20", "ERROR #22", "ERROR #21", "ERROR #23", "NORMAL"},
    {"data", "ERROR #20", "ERROR #22", "ERROR #21", "NORMAL", "DISCARD"},
    {"interrupt", "ERROR #20", "ERROR #22", "ERROR #21", "NORMAL", "DISCARD"},
    {"reset request", "ERROR #20", "ERROR #22", "ERROR #21", "NORMAL", "DISCARD"},
    {"RR", "ERROR #20", "ERROR #22", "ERROR #21", "NORMAL", "DISCARD"},
};

// The DTE: the same table with p2 and p3, p6 and p7 exchanged.
//                 packet               p1           p2 (own)     p3 (peer)    p4           p6
const Expect kDte[] = {
    {"call request", "NORMAL", "NORMAL", "ERROR #22", "ERROR #23", "DISCARD"},
    {"call accepted", "ERROR #20", "NORMAL", "ERROR #22", "ERROR #23", "DISCARD"},
    {"clear request", "NORMAL", "NORMAL", "NORMAL", "NORMAL", "NORMAL"},
    {"clear confirmation", "ERROR #20", "ERROR #21", "ERROR #22", "ERROR #23", "NORMAL"},
    {"data", "ERROR #20", "ERROR #21", "ERROR #22", "NORMAL", "DISCARD"},
    {"interrupt", "ERROR #20", "ERROR #21", "ERROR #22", "NORMAL", "DISCARD"},
    {"reset request", "ERROR #20", "ERROR #21", "ERROR #22", "NORMAL", "DISCARD"},
    {"RR", "ERROR #20", "ERROR #21", "ERROR #22", "NORMAL", "DISCARD"},
};

// The packet of a row, made octet by octet from X.25's formats (modulo 8, GFI 0001).
std::vector<uint8_t> packet_of(std::string_view name, uint16_t lcn) {
  const uint8_t a = static_cast<uint8_t>(0x10 | (lcn >> 8)), b = static_cast<uint8_t>(lcn);
  if (name == "call request") return {a, b, 0x0B, 0x44, 0x11, 0x11, 0x22, 0x22, 0x00};
  if (name == "call accepted") return {a, b, 0x0F};
  if (name == "clear request") return {a, b, 0x13, 0x00, 0x00};
  if (name == "clear confirmation") return {a, b, 0x17};
  if (name == "data") return {a, b, 0x00, 'x'};
  if (name == "interrupt") return {a, b, 0x23, 0x01};
  if (name == "reset request") return {a, b, 0x1B, 0x00, 0x00};
  if (name == "RR") return {a, b, 0x01};
  ADD_FAILURE() << name;
  return {};
}

struct Layer {
  Pair net;
  PacketLayer *layer;
  std::deque<std::vector<uint8_t>> *sent;
  int channel = 3;
  uint16_t lcn = 0;

  explicit Layer(Role role)
      : layer(role == Role::dte ? &net.dte : &net.dce),
        sent(role == Role::dte ? &net.to_dce : &net.to_dte) {
    net.up();
  }

  // Brings channel 3 of the layer under test into the state, with the other end kept out.
  bool into(Into s) {
    switch (s) {
    case Into::p1: // a channel waits, so that an incoming call has somewhere to go
      layer->listen(channel);
      lcn = 9;
      return true;
    case Into::peer_call:
      layer->listen(channel);
      lcn = 7;
      layer->on_packet(packet_of("call request", lcn));
      channel = layer->channel_for_lcn(lcn);
      return channel >= 0 && layer->state(channel) == ChannelState::incoming;
    case Into::own_call:
    case Into::p4:
    case Into::own_clear: {
      if (layer->call(channel, "2222", {}).result != Result::ok) return false;
      lcn = static_cast<uint16_t>(layer->view(channel).lcn);
      if (s == Into::own_call) return layer->state(channel) == ChannelState::calling;
      layer->on_packet(packet_of("call accepted", lcn));
      if (s == Into::p4) return layer->state(channel) == ChannelState::connected;
      layer->clear(channel, 0);
      return layer->state(channel) == ChannelState::clearing;
    }
    }
    return false;
  }
};

// What the layer did, in the table's notation.
std::string outcome(Role role, const std::deque<std::vector<uint8_t>> &sent) {
  for (const auto &b : sent) {
    const Packet p = decode(b);
    if (p.type != PacketType::clear_request) continue;
    const uint8_t cause =
        role == Role::dce ? clear_cause::kLocalProcedureError : clear_cause::kDteOriginated;
    if (p.cause != cause) return "clear with cause " + std::to_string(p.cause);
    return "ERROR #" + std::to_string(p.diagnostic);
  }
  return sent.empty() ? "DISCARD" : "NORMAL";
}

void check(Role role, const Expect (&table)[8]) {
  const Into states[] = {Into::p1, Into::own_call, Into::peer_call, Into::p4, Into::own_clear};
  for (const Expect &row : table) {
    const char *want[] = {row.p1, row.own_call, row.peer_call, row.p4, row.own_clear};
    for (size_t i = 0; i < std::size(states); ++i) {
      SCOPED_TRACE(std::string(role == Role::dte ? "DTE " : "DCE ") + row.packet + " in state " +
                   std::to_string(i));
      Layer s(role);
      ASSERT_TRUE(s.into(states[i]));
      s.sent->clear();
      s.layer->on_packet(packet_of(row.packet, s.lcn));
      std::string got = outcome(role, *s.sent);
      // NORMAL may send nothing (a call connected, a collision, the clear of this end's own
      // clear) or the procedure's own answer; DISCARD must send nothing and change nothing.
      if (std::string_view(want[i]) == "NORMAL" && got == "DISCARD") got = "NORMAL";
      EXPECT_EQ(got, want[i]);
      if (std::string_view(want[i]) == "DISCARD" && states[i] == Into::own_clear) {
        EXPECT_EQ(s.layer->state(s.channel), ChannelState::clearing);
      }
    }
  }
}

} // namespace

TEST(X25CallTable, EveryRowMatchesAnnexCForTheDce) {
  check(Role::dce, kDce);
}

TEST(X25CallTable, EveryRowMatchesTheMirroredTableForTheDte) {
  check(Role::dte, kDte);
}

// Logical channel 0 carries only restart, diagnostic and registration packets: a call request
// or data on it gets a diagnostic packet #36 from a DCE, and is discarded by a DTE; no clear
// goes on logical channel 0.
TEST(X25CallTable, CallsAndDataOnLogicalChannel0) {
  for (const Role role : {Role::dce, Role::dte}) {
    for (const char *name : {"call request", "data", "clear request"}) {
      SCOPED_TRACE(std::string(role == Role::dte ? "DTE " : "DCE ") + name);
      Layer s(role);
      s.layer->listen(0);
      s.sent->clear();
      s.layer->on_packet(packet_of(name, 0));
      EXPECT_EQ(s.layer->state(0), ChannelState::waiting);
      if (role == Role::dte) {
        EXPECT_TRUE(s.sent->empty());
        continue;
      }
      ASSERT_EQ(s.sent->size(), 1u);
      const Packet p = decode(s.sent->front());
      EXPECT_EQ(p.type, PacketType::diagnostic);
      EXPECT_EQ(p.diagnostic, diag::kUnassignedChannel);
    }
  }
}

// A clear that answers a packet not allowed in p1 waits for its confirmation: the
// confirmation ends it without a further clear (no endless exchange of clears), and a refused
// incoming call's confirmation is taken the same way.
TEST(X25CallTable, TheConfirmationOfAClearOnAFreeChannelEndsIt) {
  Pair net;
  net.up();
  net.dte.on_packet(packet_of("clear confirmation", 9));
  ASSERT_EQ(net.to_dce.size(), 1u);
  EXPECT_EQ(decode(net.to_dce.front()).diagnostic, diag::kInvalidForP1);
  net.to_dce.clear();
  net.dte.on_packet(packet_of("clear confirmation", 9));
  EXPECT_TRUE(net.to_dce.empty());
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 lcn 9 p6->p1 clear-confirmation"));
  // No channel waits: the call is refused, and its confirmation is the end of it.
  net.dte.on_packet(packet_of("call request", 5));
  ASSERT_EQ(net.to_dce.size(), 1u);
  net.to_dce.clear();
  net.dte.on_packet(packet_of("clear confirmation", 5));
  EXPECT_TRUE(net.to_dce.empty());
}

// REJ is a facility this end does not offer: a call in data transfer is reset with #37.
TEST(X25CallTable, RejIsResetWithRejectNotSubscribed) {
  Pair net;
  net.up();
  const int ch = net.connect(0);
  net.to_dce.clear();
  const uint16_t lcn = static_cast<uint16_t>(net.dte.view(ch).lcn);
  net.dte.on_packet(std::vector<uint8_t>{static_cast<uint8_t>(0x10 | (lcn >> 8)),
                                         static_cast<uint8_t>(lcn), 0x09});
  ASSERT_FALSE(net.to_dce.empty());
  const Packet p = decode(net.to_dce.back());
  EXPECT_EQ(p.type, PacketType::reset_request);
  EXPECT_EQ(p.diagnostic, diag::kRejectNotSubscribed);
}

// After a link reset the other end sends again what its link gave back, call set-up and
// clearing packets that may have arrived before: a repeated call accepted on a call in data
// transfer, or a repeated clear confirmation on a free logical channel, is discarded instead
// of clearing the call; once the call has carried anything else the table holds again.
TEST(X25CallTable, RepeatsAfterALinkResetAreNotFaults) {
  Pair net;
  net.up();
  const int ch = net.connect(0);
  const uint16_t lcn = static_cast<uint16_t>(net.dte.view(ch).lcn);
  net.dte.link_reset("test", {});
  net.dte.link_up();
  net.to_dce.clear();
  net.dte.on_packet(packet_of("call accepted", lcn));
  net.dte.on_packet(packet_of("clear confirmation", 9));
  EXPECT_TRUE(net.to_dce.empty());
  EXPECT_EQ(net.dte.state(ch), ChannelState::connected);
  net.dte.on_packet(packet_of("data", lcn));
  net.to_dce.clear();
  net.dte.on_packet(packet_of("call accepted", lcn));
  ASSERT_FALSE(net.to_dce.empty());
  EXPECT_EQ(decode(net.to_dce.back()).diagnostic, diag::kInvalidForP4);
}
