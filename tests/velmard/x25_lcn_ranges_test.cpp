// The logical channel ranges of a subscription: which LCN each end's calls take, and which
// incoming calls are refused for the channel they came on.
#include "x25_pair.h"

#include "x25/packet.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace x25;
using namespace x25test;

namespace {

LcnRanges ranges(LcnRange incoming, LcnRange two_way, LcnRange outgoing) {
  LcnRanges r;
  r.incoming = incoming;
  r.two_way = two_way;
  r.outgoing = outgoing;
  return r;
}

// A DTE calls from the top of outgoing-only, then two-way; a DCE from the bottom of
// incoming-only, then two-way; with every LCN of its ranges taken, the next call finds none.
TEST(X25LcnRanges, EachRoleCallsFromItsEndOfTheRanges) {
  struct Case {
    Role role;
    LcnRanges lcns;
    std::vector<int> expected; // the LCNs of successive calls; 0: no_channel
  };
  const Case cases[] = {
      {Role::dte, ranges({1, 4}, {10, 12}, {20, 21}), {21, 20, 12, 11, 10, 0}},
      {Role::dce, ranges({1, 4}, {10, 12}, {20, 21}), {1, 2, 3, 4, 10, 11, 12, 0}},
      {Role::dte, ranges({}, {1, 16}, {}), {16, 15, 14}},
      {Role::dce, ranges({}, {1, 16}, {}), {1, 2, 3}},
      {Role::dte, ranges({1, 8}, {}, {}), {0}}, // incoming only: a DTE cannot call
      {Role::dce, ranges({}, {}, {300, 301}), {0}},
      {Role::dte, ranges({}, {4000, 4095}, {}), {4095, 4094}},
  };
  for (const Case &c : cases) {
    Config cfg = c.role == Role::dte ? Pair::dte_config() : Pair::dce_config();
    cfg.lcns = c.lcns;
    std::vector<std::vector<uint8_t>> out;
    PacketLayer layer(cfg,
                      [&](std::span<const uint8_t> b) { out.emplace_back(b.begin(), b.end()); });
    layer.link_up();
    layer.on_packet(encode(make_simple(PacketType::restart_confirmation, 0)));
    if (!layer.ready()) // a layer that did not restart is ready at once
      layer.on_packet(encode(make_restart_request(0, 0)));
    ASSERT_TRUE(layer.ready());
    for (size_t k = 0; k < c.expected.size(); ++k) {
      SCOPED_TRACE(std::string(c.role == Role::dte ? "dte" : "dce") + " call " + std::to_string(k));
      const CallResult r = layer.call(-1, "100", {});
      if (c.expected[k] == 0) {
        EXPECT_EQ(r.result, Result::no_channel);
      } else {
        ASSERT_EQ(r.result, Result::ok);
        EXPECT_EQ(layer.view(r.channel).lcn, c.expected[k]);
      }
    }
  }
}

// An incoming call on a channel of the ranges that carry calls in its direction is taken; on
// one outside them it is cleared with diagnostic 36 (logical channel not assigned).
TEST(X25LcnRanges, IncomingCallsOnlyWhereTheRangesAllowThem) {
  struct Case {
    Role role;
    int lcn;
    bool taken;
  };
  const LcnRanges lcns = ranges({1, 4}, {10, 12}, {20, 21});
  const Case cases[] = {
      {Role::dte, 2, true},  {Role::dte, 11, true},  {Role::dte, 20, false},
      {Role::dte, 7, false}, {Role::dte, 22, false}, {Role::dce, 2, false},
      {Role::dce, 11, true}, {Role::dce, 21, true},  {Role::dce, 100, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.role == Role::dte ? "dte" : "dce") + " lcn " +
                 std::to_string(c.lcn));
    Config cfg = c.role == Role::dte ? Pair::dte_config() : Pair::dce_config();
    cfg.lcns = lcns;
    cfg.restart_at_link_up = false;
    std::vector<Packet> out;
    Recorder ev;
    PacketLayer layer(
        cfg, [&](std::span<const uint8_t> b) { out.push_back(decode(b)); }, &ev);
    layer.link_up();
    layer.listen(0);
    layer.on_packet(encode(make_call_request(static_cast<uint16_t>(c.lcn), "1", "2", {}, {})));
    const bool taken = std::any_of(ev.events.begin(), ev.events.end(), [](const std::string &e) {
      return e.rfind("incoming ", 0) == 0;
    });
    EXPECT_EQ(taken, c.taken);
    if (!c.taken) {
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.back().type, PacketType::clear_request);
      EXPECT_EQ(out.back().lcn, c.lcn);
      EXPECT_EQ(out.back().diagnostic, diag::kUnassignedChannel);
    }
  }
}

} // namespace
