// The X.25 packet layer: a DTE and a DCE back to back.
#include "x25_pair.h"

#include "x25/packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace x25;
using namespace x25test;

namespace {

class X25Layer : public ::testing::Test {
protected:
  Pair net;
  void SetUp() override { net.up(); }
  // The DCE side's channel that holds the DTE's call on dte_channel.
  int peer_of(int dte_channel) { return net.dce.channel_for_lcn(net.dte.view(dte_channel).lcn); }
};

} // namespace

TEST(X25Restart, DteRestartsAtLinkUp) {
  Pair net;
  EXPECT_FALSE(net.dte.ready());
  net.dte.link_up();
  net.dce.link_up();
  EXPECT_FALSE(net.dte.ready()); // the restart request is on its way
  EXPECT_EQ(net.dte.call(0, "100", {}).result, Result::not_ready);
  net.pump();
  EXPECT_TRUE(net.dte.ready());
  EXPECT_TRUE(net.dce.ready());
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 down->r2 link-up"));
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 r2->r1 restart-confirmation"));
  EXPECT_TRUE(net.dte_ev.saw("ready"));
}

TEST(X25Restart, RestartRequestIsRepeatedAfterT20) {
  Pair net;
  net.dte.link_up();
  net.dce.link_up();
  net.to_dce.clear(); // lost
  EXPECT_EQ(net.dte.deadline_ms(), 180'000);
  net.tick(180'000);
  EXPECT_TRUE(net.dte.ready());
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 r2->r2 restart-timeout"));
}

TEST(X25Restart, PacketBeforeLinkUpBringsTheLayerUp) {
  Pair net;
  net.dte.link_up(); // the DCE's link layer has not said so yet
  net.pump();
  EXPECT_TRUE(net.dce.ready());
  EXPECT_TRUE(net.dte.ready());
}

TEST(X25Restart, BothEndsRestartingCollide) {
  Config dce = Pair::dce_config();
  dce.restart_at_link_up = true;
  Pair net(Pair::dte_config(), dce);
  net.up();
  EXPECT_TRUE(net.dte.ready());
  EXPECT_TRUE(net.dce.ready());
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 r2->r1 restart-collision"));
  EXPECT_TRUE(Pair::has(net.dce_trace, "x25 r3->r1 restart-collision"));
}

TEST_F(X25Layer, CallSetUpCarriesUserDataAndAcceptData) {
  net.dce_ev.on_call = [this](int c, const CallInfo &) { net.dce.accept(c, bytes_of("welcome")); };
  const CallResult r = net.dte.call(5, "100", bytes_of("hello"));
  ASSERT_EQ(r.result, Result::ok);
  EXPECT_EQ(r.channel, 5);
  EXPECT_EQ(net.dte.state(5), ChannelState::calling);
  EXPECT_EQ(net.dte.view(5).lcn, kLastLcn); // a DTE takes the highest free logical channel
  net.pump();
  EXPECT_EQ(net.dte.state(5), ChannelState::connected);
  EXPECT_TRUE(net.dte_ev.saw("connected 5 welcome"));
  EXPECT_EQ(net.dte.view(5).accept_data, bytes_of("welcome"));
  const CallInfo &in = net.dce_ev.last_call;
  EXPECT_EQ(in.calling, "1234");
  EXPECT_EQ(in.called, "100");
  EXPECT_EQ(in.user_data, bytes_of("hello"));
  EXPECT_TRUE(in.fast_select);
  EXPECT_EQ(net.dce.state(0), ChannelState::connected); // a node takes its lowest free channel
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 5 p1->p2 call-request"));
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 5 p2->p4 call-connected"));
  EXPECT_TRUE(Pair::has(net.dce_trace, "x25 ch 0 p1->p2 incoming-call"));
  EXPECT_TRUE(Pair::has(net.dce_trace, "x25 ch 0 p2->p4 call-accepted"));
}

TEST_F(X25Layer, RequestsOutsideTheirStateAreRefused) {
  EXPECT_EQ(net.dte.call(16, "100", {}).result, Result::bad_channel);
  EXPECT_EQ(net.dte.call(1, "10a", {}).result, Result::bad_address);
  EXPECT_EQ(net.dte.call(1, "1234567890123456", {}).result, Result::bad_address);
  EXPECT_EQ(net.dte.call(1, "100", std::vector<uint8_t>(129, 'x')).result, Result::too_long);
  EXPECT_EQ(net.dte.accept(1, {}), Result::bad_state);
  EXPECT_EQ(net.dte.clear(1, 0), Result::bad_state);
  EXPECT_EQ(net.dte.clear(1, 8), Result::bad_clear_cause);
  EXPECT_EQ(net.dte.interrupt(1, bytes_of("x")), Result::bad_state);
  EXPECT_EQ(net.dte.send(1, bytes_of("x")), 0u);
  ASSERT_EQ(net.dte.call(1, "100", {}).result, Result::ok);
  EXPECT_EQ(net.dte.call(1, "100", {}).result, Result::bad_state);
  EXPECT_EQ(net.dte.listen(1), Result::bad_state);
  EXPECT_EQ(velmard::driver_result(Result::bad_state), 19);
  EXPECT_EQ(velmard::driver_result(Result::no_channel), 20);
  EXPECT_EQ(velmard::driver_result(Result::bad_address), 17);
}

TEST_F(X25Layer, LogicalChannelChoice) {
  // DTE calls take the highest free LCNs, the network's the lowest.
  ASSERT_EQ(net.connect(0), 0);
  ASSERT_EQ(net.connect(1), 1);
  EXPECT_EQ(net.dte.view(0).lcn, 16);
  EXPECT_EQ(net.dte.view(1).lcn, 15);
  // Incoming calls go to the lowest channel that waits; pick-free calls take the highest.
  ASSERT_EQ(net.dte.listen(9), Result::ok);
  ASSERT_EQ(net.dte.listen(3), Result::ok);
  const CallResult a = net.dce.call(-1, "", bytes_of("a"), "999");
  const CallResult b = net.dce.call(-1, "", bytes_of("b"), "999");
  net.pump();
  EXPECT_EQ(net.dce.view(a.channel).lcn, 1);
  EXPECT_EQ(net.dce.view(b.channel).lcn, 2);
  EXPECT_EQ(net.dte.state(3), ChannelState::incoming);
  EXPECT_EQ(net.dte.view(3).call.user_data, bytes_of("a"));
  EXPECT_EQ(net.dte.view(3).call.calling, "999");
  EXPECT_EQ(net.dte.state(9), ChannelState::incoming);
  EXPECT_EQ(net.dte.view(9).lcn, 2);
  const CallResult picked = net.dte.call(-1, "100", {});
  EXPECT_EQ(picked.channel, 15);
  EXPECT_EQ(net.dte.view(15).lcn, 14);
}

TEST_F(X25Layer, IncomingCallWithoutWaitingChannelIsCleared) {
  const CallResult r = net.dce.call(-1, "", {}, "999");
  net.pump();
  EXPECT_EQ(net.dce.state(r.channel), ChannelState::cleared);
  EXPECT_EQ(velmard::console_clear_cause(net.dce_ev.last_clear), 1);
  EXPECT_EQ(net.dce_ev.last_clear.x25_cause, 0x81);
  for (int c = 0; c < kChannels; ++c)
    EXPECT_EQ(net.dte.state(c), ChannelState::ready);
}

TEST_F(X25Layer, AcceptDataNeedsFastSelect) {
  ASSERT_EQ(net.dte.listen(2), Result::ok);
  // A call without fast select, as other equipment may send it.
  Facilities none;
  net.dte.on_packet(encode(make_call_request(7, "", "55", none, bytes_of("x"))));
  net.to_dce.clear();
  ASSERT_EQ(net.dte.state(2), ChannelState::incoming);
  EXPECT_EQ(net.dte.accept(2, bytes_of("data")), Result::no_fast_select);
  EXPECT_EQ(net.dte.accept(2, {}), Result::ok);
  ASSERT_EQ(net.to_dce.size(), 1u);
  EXPECT_EQ(net.to_dce.front(), (std::vector<uint8_t>{0x10, 0x07, 0x0F}));
}

TEST_F(X25Layer, RestrictedFastSelectIsAnsweredByAClearWithUserData) {
  Facilities restricted;
  restricted.fast_select = restricted.fast_select_restricted = true;
  ASSERT_EQ(net.dte.listen(0), Result::ok);
  net.dte.on_packet(encode(make_call_request(1, "", "55", restricted, bytes_of("query"))));
  ASSERT_EQ(net.dte.state(0), ChannelState::incoming);
  EXPECT_TRUE(net.dte.view(0).call.fast_select_restricted);
  EXPECT_EQ(net.dte.accept(0, {}), Result::bad_state);
  ASSERT_EQ(net.dte.clear_with(0, 0x80, 0, bytes_of("answer")), Result::ok);
  const Packet p = decode(net.to_dce.back());
  EXPECT_EQ(p.type, PacketType::clear_request);
  EXPECT_EQ(p.user_data, bytes_of("answer"));
}

TEST_F(X25Layer, DataIsSegmentedWithTheMBitAndFlowsThroughTheWindow) {
  const int ch = net.connect(4);
  const int peer = peer_of(ch);
  std::vector<uint8_t> block(300);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<uint8_t>(i);
  // Window 2: two full packets go, the rest waits.
  size_t taken = net.dte.send(ch, block);
  EXPECT_EQ(taken, 256u);
  EXPECT_EQ(net.dte.unacknowledged(ch), 2);
  EXPECT_FALSE(net.dte.can_send(ch));
  net.pump();
  EXPECT_EQ(net.dte.unacknowledged(ch), 0);
  EXPECT_GE(net.dte_ev.send_ready[ch], 1);
  taken += net.dte.send(ch, std::span(block).subspan(taken));
  EXPECT_EQ(taken, 300u);
  net.pump();
  const auto &pk = net.dce_ev.packets[peer];
  ASSERT_EQ(pk.size(), 3u);
  EXPECT_EQ(pk[0], std::make_pair(size_t{128}, true));
  EXPECT_EQ(pk[1], std::make_pair(size_t{128}, true));
  EXPECT_EQ(pk[2], std::make_pair(size_t{44}, false));
  EXPECT_EQ(net.dce_ev.received[peer], text_of(block));
  // Sequence numbers wrap modulo 8 without trouble.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(net.dce.send(peer, bytes_of("ab")), 2u);
    net.pump();
  }
  EXPECT_EQ(net.dte_ev.received[ch].size(), 40u);
}

TEST(X25Flow, AnAnswerWithinTheRrDelayCarriesTheAcknowledgement) {
  // The DTE waits a little before it acknowledges data by an RR. Data of its own sent within
  // the wait carries P(R) and no RR goes; with nothing to send, the RR goes when the wait ends.
  for (bool answer : {true, false}) {
    x25::Config cfg = Pair::dte_config();
    cfg.rr_delay_ms = 5;
    Pair net(cfg);
    net.up();
    net.tick(1000);
    const int ch = net.connect(3);
    const int peer = net.dce.channel_for_lcn(net.dte.view(ch).lcn);
    ASSERT_EQ(net.dce.send(peer, bytes_of("ping")), 4u);
    ASSERT_EQ(net.to_dte.size(), 1u);
    net.dte.on_packet(net.to_dte.front());
    net.to_dte.clear();
    if (answer) {
      ASSERT_EQ(net.dte.send(ch, bytes_of("pong")), 4u);
    }
    auto sent = [&] {
      std::vector<PacketType> k;
      for (const auto &b : net.to_dce)
        k.push_back(decode(b).type);
      return k;
    };
    const std::vector<PacketType> data{PacketType::data}, rr{PacketType::rr};
    net.dte.tick(1004);
    EXPECT_EQ(sent(), answer ? data : std::vector<PacketType>{}) << answer;
    net.dte.tick(1005);
    EXPECT_EQ(sent(), answer ? data : rr) << answer;
    net.pump();
    EXPECT_EQ(net.dce.unacknowledged(peer), 0) << answer;
    EXPECT_EQ(net.dce_ev.received[peer], answer ? "pong" : "") << answer;
  }
}

// The RR waits for an answer to carry P(R) only while less than half the window has come
// (all of a window of 2): from there it goes at once, so that the sender goes on sending on
// the other half and gets the window back in large pieces.
TEST(X25Flow, TheRrGoesAtOnceWhenHalfTheWindowHasCome) {
  struct Case {
    int modulo, window, at_once_after;
  };
  for (const Case c : {Case{8, 2, 2}, Case{8, 7, 4}, Case{128, 127, 64}}) {
    x25::Config dte_cfg = Pair::dte_config(), dce_cfg = Pair::dce_config();
    dte_cfg.rr_delay_ms = 5;
    for (x25::Config *cfg : {&dte_cfg, &dce_cfg}) {
      cfg->modulo = c.modulo;
      cfg->window = c.window;
    }
    Pair net(dte_cfg, dce_cfg);
    net.up();
    net.tick(1000);
    const int ch = net.connect(3);
    const int peer = net.dce.channel_for_lcn(net.dte.view(ch).lcn);
    ASSERT_EQ(net.dte.view(ch).call.rx_window, c.window);
    const std::vector<uint8_t> packet(128, 'x'); // one full packet of the default size
    for (int k = 1; k <= c.at_once_after; ++k) {
      ASSERT_EQ(net.dce.send(peer, packet), packet.size()) << c.window << " packet " << k;
      ASSERT_EQ(net.to_dte.size(), 1u);
      net.dte.on_packet(net.to_dte.front());
      net.to_dte.clear();
      if (k < c.at_once_after) {
        EXPECT_TRUE(net.to_dce.empty()) << c.window << ": an RR after " << k;
        continue;
      }
      ASSERT_EQ(net.to_dce.size(), 1u) << c.window << ": no RR after " << k;
      const Packet rr = decode(net.to_dce.front());
      EXPECT_EQ(rr.type, PacketType::rr) << c.window;
      EXPECT_EQ(rr.pr, k % c.modulo) << c.window;
    }
  }
}

// A receiver whose input holds little more than a window: the layer acknowledges data only as
// far as a full window of full packets after the P(R) still fits, so the sender never has
// leave to send more than the input can take, and what was held back goes as the reader reads.
struct BoundedInput : Recorder {
  size_t capacity = 0, held = 0, most = 0;
  void on_data(int c, std::span<const uint8_t> data, bool more, bool q) override {
    Recorder::on_data(c, data, more, q);
    held += data.size();
    most = std::max(most, held);
  }
  size_t receive_room(int) override { return held < capacity ? capacity - held : 0; }
};

TEST(X25Flow, AcknowledgementsWaitForTheListenersRoom) {
  x25::Config dte = Pair::dte_config(), dce = Pair::dce_config();
  dte.window = dce.window = 7;
  Pair net(dte, dce);
  BoundedInput input;
  input.capacity = 7 * 128 + 100; // a window and a part of a packet
  net.up();
  const int ch = net.connect(2);
  const int peer = net.dce.channel_for_lcn(net.dte.view(ch).lcn);
  net.dce.set_listener(&input);
  ASSERT_EQ(net.dce.view(peer).call.rx_window, 7);
  std::vector<uint8_t> block(20000);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  size_t sent = 0;
  // The first window fills the input: nothing is acknowledged, the sender stops.
  sent += net.dte.send(ch, std::span(block).subspan(sent));
  net.pump();
  EXPECT_EQ(sent, 7 * 128u);
  EXPECT_EQ(net.dte.unacknowledged(ch), 7);
  EXPECT_FALSE(net.dte.can_send(ch));
  // The reader takes a little at a time; each time the sender may send what then fits.
  for (int round = 0; round < 2000 && input.received[peer].size() < block.size(); ++round) {
    const size_t k = std::min<size_t>(input.held, 300);
    input.held -= k;
    net.dce.room_changed(peer);
    net.pump();
    sent += net.dte.send(ch, std::span(block).subspan(sent));
    net.pump();
    ASSERT_LE(input.most, input.capacity) << "round " << round;
  }
  EXPECT_EQ(input.received[peer].size(), block.size());
  EXPECT_TRUE(input.received[peer] == text_of(block));
}

TEST_F(X25Layer, ReceiverBusyStopsTheSenderUntilCleared) {
  const int ch = net.connect(4);
  const int peer = peer_of(ch);
  // Two packets on their way when the receiver turns busy: they still arrive, unacknowledged.
  EXPECT_EQ(net.dte.send(ch, std::vector<uint8_t>(200, 'x')), 200u);
  net.dce.set_receiver_busy(peer, true);
  net.pump();
  EXPECT_EQ(net.dce_ev.received[peer].size(), 200u);
  EXPECT_TRUE(net.dte.view(ch).peer_busy);
  EXPECT_EQ(net.dte.unacknowledged(ch), 2);
  EXPECT_FALSE(net.dte.can_send(ch));
  EXPECT_EQ(net.dte.send(ch, bytes_of("more")), 0u);
  const int ready_before = net.dte_ev.send_ready[ch];
  net.dce.set_receiver_busy(peer, false);
  net.pump();
  EXPECT_FALSE(net.dte.view(ch).peer_busy);
  EXPECT_EQ(net.dte.unacknowledged(ch), 0);
  EXPECT_GT(net.dte_ev.send_ready[ch], ready_before);
  EXPECT_EQ(net.dte.send(ch, bytes_of("more")), 4u);
  EXPECT_TRUE(Pair::has(net.dce_trace, "x25 ch 0 receiver busy"));
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 4 peer busy"));
}

// Qualified data keeps its Q bit on every packet of its M-bit sequence, also one that the
// window cuts and the next send() continues; plain data after it goes without.
TEST_F(X25Layer, QualifiedDataCarriesTheQBitOnEveryPacketOfItsSequence) {
  const int ch = net.connect(6);
  const int peer = peer_of(ch);
  const std::vector<uint8_t> message(300, 0x02);
  EXPECT_EQ(net.dte.send(ch, message, true), 256u); // the window of 2 takes two packets
  net.pump();
  EXPECT_EQ(net.dte.send(ch, std::span(message).subspan(256), true), 44u);
  EXPECT_EQ(net.dte.send(ch, bytes_of("text")), 4u);
  net.pump();
  EXPECT_EQ(net.dce_ev.packets[peer], (std::vector<std::pair<size_t, bool>>{
                                          {128, true}, {128, true}, {44, false}, {4, false}}));
  EXPECT_EQ(net.dce_ev.qualified[peer], (std::vector<bool>{true, true, true, false}));
}

// A sequence cut short (its rest not to be sent) ends with an empty data packet with M=0, once
// the window lets it go; the far end takes it as the end of the sequence, and its own packets
// go on in sequence.
TEST_F(X25Layer, AnEmptyPacketEndsASequenceCutShort) {
  const int ch = net.connect(7);
  const int peer = peer_of(ch);
  const std::vector<uint8_t> block(300, 'c');
  EXPECT_EQ(net.dte.send(ch, block), 256u); // two packets with M=1, the window full
  EXPECT_FALSE(net.dte.end_sequence(ch));   // not before the window opens
  net.pump();
  EXPECT_TRUE(net.dte.end_sequence(ch));
  EXPECT_EQ(net.dte.send(ch, bytes_of("new")), 3u);
  net.pump();
  EXPECT_EQ(net.dce_ev.packets[peer], (std::vector<std::pair<size_t, bool>>{
                                          {128, true}, {128, true}, {0, false}, {3, false}}));
  EXPECT_EQ(net.dce_ev.received[peer], std::string(256, 'c') + "new");
  EXPECT_EQ(net.dte.unacknowledged(ch), 0);
  EXPECT_EQ(net.dte.state(ch), x25::ChannelState::connected);
}

TEST(X25Facilities, PacketSizeAndWindowAreNegotiated) {
  struct Case {
    int ask_size, ask_window, own_size, own_window, size, window;
  };
  const Case cases[] = {
      {256, 4, 1024, 7, 256, 4},   // the called end takes what is asked
      {256, 4, 128, 2, 128, 2},    // ... or goes back towards the defaults
      {1024, 7, 64, 1, 128, 2},    // never beyond the defaults
      {64, 1, 1024, 7, 64, 1},     // a request below the defaults stands
      {128, 2, 1024, 7, 128, 2},   // defaults: no facility, defaults stand
      {4096, 7, 4096, 7, 4096, 7}, // the largest X.25 defines
      {4096, 7, 1024, 3, 1024, 3}, // negotiated down to what the called end allows
  };
  for (const Case &k : cases) {
    Config dte = Pair::dte_config(), dce = Pair::dce_config();
    dte.max_packet_bytes = dce.max_packet_bytes = 0; // a link that carries any size
    dte.packet_size = k.ask_size;
    dte.window = k.ask_window;
    dce.packet_size = k.own_size;
    dce.window = k.own_window;
    Pair net(dte, dce);
    net.up();
    const int ch = net.connect(0);
    const int peer = net.dce.channel_for_lcn(net.dte.view(ch).lcn);
    SCOPED_TRACE(k.ask_size);
    const CallInfo a = net.dte.view(ch).call, b = net.dce.view(peer).call;
    EXPECT_EQ(a.tx_packet_size, k.size);
    EXPECT_EQ(a.rx_packet_size, k.size);
    EXPECT_EQ(a.tx_window, k.window);
    EXPECT_EQ(b.rx_packet_size, k.size);
    EXPECT_EQ(b.tx_window, k.window);
    // One packet of the agreed size goes as one packet.
    const std::vector<uint8_t> block(static_cast<size_t>(k.size), 'z');
    EXPECT_EQ(net.dte.send(ch, block), block.size());
    net.pump();
    ASSERT_EQ(net.dce_ev.packets[peer].size(), 1u);
    EXPECT_FALSE(net.dce_ev.packets[peer][0].second);
  }
}

// Fast select as the port asks for it; a call without it carries at most 16 octets of user data
// and can take no accept data.
TEST(X25Facilities, FastSelectFollowsTheSetting) {
  struct Case {
    FastSelect mode;
    size_t user_data;
    Result result;
    bool fast_select;
  };
  const Case cases[] = {
      {FastSelect::always, 0, Result::ok, true},
      {FastSelect::always, 100, Result::ok, true},
      {FastSelect::automatic, 16, Result::ok, false},
      {FastSelect::automatic, 17, Result::ok, true},
      {FastSelect::never, 16, Result::ok, false},
      {FastSelect::never, 17, Result::too_long, false},
      {FastSelect::automatic, 129, Result::too_long, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(static_cast<int>(k.mode) * 1000 + static_cast<int>(k.user_data));
    Config dte = Pair::dte_config();
    dte.fast_select = k.mode;
    Pair net(dte);
    net.up();
    bool asked = false;
    net.dce_ev.on_call = [&](int c, const CallInfo &call) {
      asked = call.fast_select;
      EXPECT_EQ(net.dce.accept(c, bytes_of("data")),
                call.fast_select ? Result::ok : Result::no_fast_select);
      if (!call.fast_select) {
        EXPECT_EQ(net.dce.accept(c, {}), Result::ok);
      }
    };
    EXPECT_EQ(net.dte.call(1, "100", std::vector<uint8_t>(k.user_data, 'u')).result, k.result);
    net.pump();
    if (k.result != Result::ok) continue;
    EXPECT_EQ(asked, k.fast_select);
    EXPECT_EQ(net.dte.state(1), ChannelState::connected);
    EXPECT_EQ(net.dte.view(1).accept_data.size(), k.fast_select ? 4u : 0u);
  }
}

// On XOT both facilities go in every call request, even at their default values.
TEST(X25Facilities, ProposedAtTheDefaultsWhenAsked) {
  Config dte = Pair::dte_config();
  dte.propose_facilities = true;
  Pair net(dte);
  net.up();
  ASSERT_EQ(net.dte.call(1, "100", {}).result, Result::ok);
  ASSERT_EQ(net.to_dce.size(), 1u);
  const Packet p = decode(net.to_dce.front());
  EXPECT_TRUE(p.facilities.has_packet_size);
  EXPECT_TRUE(p.facilities.has_window_size);
  EXPECT_EQ(p.facilities.packet_size_from_calling, 128);
  EXPECT_EQ(p.facilities.window_from_calling, 2);
  EXPECT_EQ(p.calling, "1234");
}

TEST(X25Facilities, PacketsStayWithinWhatTheLinkCarries) {
  Config dte = Pair::dte_config();
  dte.packet_size = 256; // more than a 135-byte information field takes
  Pair net(dte);
  net.up();
  EXPECT_EQ(net.dte.config().packet_size, 128);
  net.dce_ev.on_call = [&](int c, const CallInfo &) {
    EXPECT_EQ(net.dce.accept(c, std::vector<uint8_t>(129, 'a')), Result::too_long);
    EXPECT_EQ(net.dce.accept(c, std::vector<uint8_t>(128, 'a')), Result::ok);
  };
  EXPECT_EQ(net.dte.call(1, "100", std::vector<uint8_t>(128, 'u')).result, Result::too_long);
  EXPECT_EQ(net.dte.state(1), ChannelState::ready);
  ASSERT_EQ(net.dte.call(1, "100", std::vector<uint8_t>(100, 'u')).result, Result::ok);
  net.pump();
  ASSERT_EQ(net.dte.state(1), ChannelState::connected);
  EXPECT_EQ(net.dte.view(1).accept_data.size(), 128u);
  net.dte.send(1, std::vector<uint8_t>(300, 'd'));
  net.pump();
  EXPECT_EQ(net.largest, 133u); // the accept with 128 bytes of data: 3 + 1 + 1 + 128
}

TEST_F(X25Layer, FullLinkQueueHoldsDataBack) {
  const int ch = net.connect(2);
  net.dte.set_link_busy(true);
  EXPECT_FALSE(net.dte.can_send(ch));
  EXPECT_EQ(net.dte.send(ch, bytes_of("wait")), 0u);
  const int before = net.dte_ev.send_ready[ch];
  net.dte.set_link_busy(false);
  EXPECT_GT(net.dte_ev.send_ready[ch], before);
  EXPECT_EQ(net.dte.send(ch, bytes_of("wait")), 4u);
}

TEST_F(X25Layer, ConnectedWithFacilityOutsideTheBandIsCleared) {
  ASSERT_EQ(net.dte.call(3, "100", {}).result, Result::ok);
  net.to_dce.clear();
  Facilities f;
  f.has_packet_size = true;
  f.packet_size_from_called = f.packet_size_from_calling = 512; // asked 128
  net.dte.on_packet(encode(make_call_accepted(16, &f, {})));
  EXPECT_EQ(net.dte.state(3), ChannelState::clearing);
  net.dte.on_packet(encode(make_simple(PacketType::clear_confirmation, 16)));
  EXPECT_EQ(net.dte.state(3), ChannelState::cleared);
  EXPECT_EQ(velmard::console_clear_cause(net.dte.view(3).clear), 5);
}

TEST_F(X25Layer, ClearByOperatorCauseReachesTheOtherSide) {
  const int ch = net.connect(6);
  const int peer = peer_of(ch);
  ASSERT_EQ(net.dte.clear(ch, 3), Result::ok);
  EXPECT_EQ(net.dte.state(ch), ChannelState::clearing);
  net.pump();
  EXPECT_EQ(net.dte.state(ch), ChannelState::ready);
  EXPECT_TRUE(net.dte_ev.saw("clear-confirmed 6"));
  EXPECT_EQ(net.dce.state(peer), ChannelState::cleared);
  EXPECT_EQ(velmard::console_clear_cause(net.dce_ev.last_clear), 3);
  EXPECT_EQ(net.dce_ev.last_clear.x25_cause, 0x83);
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 6 p4->p6 clear-request"));
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 6 p6->p1 clear-confirmation"));
  EXPECT_TRUE(Pair::has(net.dce_trace, "x25 ch 0 p4->p1 clear-indication cause 0x83 diag 0"));
  // The clearing is reported until acknowledged; the channel then takes calls again.
  net.dce.acknowledge_cleared(peer);
  EXPECT_EQ(net.dce.state(peer), ChannelState::ready);
  EXPECT_EQ(net.connect(6), 6);
}

TEST_F(X25Layer, NetworkCausesMapToConsoleCauses) {
  const std::pair<uint8_t, int> cases[] = {
      {0x01, 1}, {0x09, 2}, {0x0B, 3}, {0x05, 4}, {0x11, 5}, {0x13, 5}, {0x03, 5},
      {0x0D, 7}, {0x80, 0}, {0x87, 7}, {0x00, 0}, {0x39, 2}, {0x7F, 4},
  };
  for (const auto &[cause, console] : cases) {
    const int ch = net.connect(2);
    ASSERT_EQ(net.dce.clear_with(peer_of(ch), cause, 0), Result::ok);
    net.pump();
    EXPECT_EQ(net.dte.state(ch), ChannelState::cleared) << int(cause);
    EXPECT_EQ(velmard::console_clear_cause(net.dte.view(ch).clear), console) << int(cause);
    net.dte.acknowledge_cleared(ch);
  }
  EXPECT_EQ(velmard::console_cause_for(0x00, diag::kInvalidPs), 5);
}

TEST_F(X25Layer, ClearWithoutConfirmationTimesOutAsCause9) {
  net.tick(1000);
  const int ch = net.connect(1);
  net.drop_to_dte = true;
  ASSERT_EQ(net.dte.clear(ch, 0, 6 * 1000), Result::ok); // 6 s, as the console gives it
  net.pump();
  // The clear request goes again at half the wait, and the call ends when it is over.
  EXPECT_EQ(net.dte.deadline_ms(), 4000);
  net.tick(4000);
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 1 p6->p6 clear-request again"));
  EXPECT_EQ(net.dte.deadline_ms(), 7000);
  net.tick(6999);
  EXPECT_EQ(net.dte.state(ch), ChannelState::clearing);
  net.tick(7000);
  EXPECT_EQ(net.dte.state(ch), ChannelState::cleared);
  EXPECT_EQ(velmard::console_clear_cause(net.dte.view(ch).clear), 9);
  EXPECT_TRUE(net.dte_ev.saw("cleared 1 cause 9"));
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 1 p6->p1 clear-timeout"));
  // A late confirmation finds no call and changes nothing.
  net.dte.on_packet(encode(make_simple(PacketType::clear_confirmation, 16)));
  EXPECT_EQ(net.dte.state(ch), ChannelState::cleared);
  EXPECT_EQ(net.dte.deadline_ms(), -1);
}

TEST_F(X25Layer, UnansweredCallTimesOut) {
  const CallResult r = net.dte.call(8, "100", {}); // the DCE's listener does not answer
  net.pump();
  EXPECT_EQ(net.dte.deadline_ms(), 200'000);
  net.tick(200'000);
  EXPECT_EQ(net.dte.state(r.channel), ChannelState::cleared);
  EXPECT_EQ(velmard::console_clear_cause(net.dte.view(8).clear), 2);
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 8 p2->p6 call-timeout"));
  EXPECT_TRUE(net.dce_ev.saw("cleared 0 cause 0")); // the caller gave up: diagnostic 49
  EXPECT_EQ(net.dce_ev.last_clear.diagnostic, diag::kTimerIncomingCall);
}

TEST_F(X25Layer, CallerCancelsBeforeTheAccept) {
  ASSERT_EQ(net.dte.call(2, "100", {}).result, Result::ok);
  net.pump();
  ASSERT_EQ(net.dce.state(0), ChannelState::incoming);
  ASSERT_EQ(net.dte.clear(2, 1), Result::ok);
  net.pump();
  EXPECT_EQ(net.dce.state(0), ChannelState::cleared);
  EXPECT_EQ(net.dce.accept(0, {}), Result::bad_state);
  EXPECT_EQ(net.dte.state(2), ChannelState::ready);
}

TEST_F(X25Layer, ResetByEitherEndKeepsTheCall) {
  const int ch = net.connect(3);
  const int peer = peer_of(ch);
  net.dte.send(ch, bytes_of("one"));
  net.pump();
  ASSERT_EQ(net.dte.reset(ch), Result::ok);
  EXPECT_EQ(net.dte.reset(ch), Result::busy);
  EXPECT_EQ(net.dte.send(ch, bytes_of("x")), 0u); // nothing goes until it is confirmed
  net.pump();
  EXPECT_TRUE(net.dce_ev.saw("reset 0 by peer"));
  EXPECT_EQ(net.dce_ev.last_reset.x25_cause, 0);
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 3 d1->d2 reset-request diag 0"));
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 3 d2->d1 reset-confirmation"));
  EXPECT_EQ(net.dte.state(ch), ChannelState::connected);
  // Sequence numbers start again at 0 on both ends.
  EXPECT_EQ(net.dce.send(peer, bytes_of("two")), 3u);
  EXPECT_EQ(net.dte.send(ch, bytes_of("three")), 5u);
  net.pump();
  EXPECT_EQ(net.dte_ev.received[ch], "two");
  EXPECT_EQ(net.dce_ev.received[peer], "onethree");
}

TEST_F(X25Layer, OutOfSequenceDataResetsTheCall) {
  const int ch = net.connect(3);
  const int peer = peer_of(ch);
  net.dce.on_packet(encode(make_data(16, 3, 0, false, bytes_of("bad"))));
  net.pump();
  EXPECT_TRUE(net.dte_ev.saw("reset 3 by peer"));
  EXPECT_EQ(net.dte_ev.last_reset.diagnostic, diag::kInvalidPs);
  EXPECT_EQ(net.dce_ev.received[peer], "");
  // A data packet longer than the packet size, and a P(R) that acknowledges too much.
  net.dce.on_packet(encode(make_data(16, 0, 0, false, std::vector<uint8_t>(129, 1))));
  net.pump();
  EXPECT_EQ(net.dte_ev.last_reset.diagnostic, diag::kPacketTooLong);
  net.dce.on_packet(encode(make_flow(PacketType::rr, 16, 5)));
  net.pump();
  EXPECT_EQ(net.dte_ev.last_reset.diagnostic, diag::kInvalidPr);
  EXPECT_EQ(net.dte.state(ch), ChannelState::connected);
}

// The receive window: with nothing acknowledged (the receiver is busy, so no RR goes), the
// packets P(S) 0 and 1 of a window of 2 are taken, and P(S) 2, the first beyond the window,
// resets the call with "invalid P(S)" and is not delivered.
TEST_F(X25Layer, DataBeyondTheReceiveWindowResetsTheCall) {
  const int ch = net.connect(3);
  const int peer = peer_of(ch);
  const uint16_t lcn = static_cast<uint16_t>(net.dte.view(ch).lcn);
  ASSERT_EQ(net.dce.view(peer).call.rx_window, 2);
  net.dce.set_receiver_busy(peer, true);
  net.pump();
  net.dce.on_packet(encode(make_data(lcn, 0, 0, false, bytes_of("a"))));
  net.dce.on_packet(encode(make_data(lcn, 1, 0, false, bytes_of("b"))));
  net.pump();
  EXPECT_EQ(net.dce_ev.received[peer], "ab");
  EXPECT_FALSE(net.dte_ev.saw("reset 3 by peer"));
  net.dce.on_packet(encode(make_data(lcn, 2, 0, false, bytes_of("c"))));
  net.pump();
  EXPECT_TRUE(net.dte_ev.saw("reset 3 by peer"));
  EXPECT_EQ(net.dte_ev.last_reset.diagnostic, diag::kInvalidPs);
  EXPECT_EQ(net.dce_ev.received[peer], "ab");
}

TEST_F(X25Layer, UnconfirmedResetClearsTheCall) {
  const int ch = net.connect(3);
  net.drop_to_dte = true;
  ASSERT_EQ(net.dte.reset(ch), Result::ok);
  net.pump();
  net.tick(180'000); // T22: the reset request goes again
  EXPECT_EQ(net.dte.state(ch), ChannelState::connected);
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 3 d2->d2 reset-request again"));
  net.tick(360'000); // T22 again: cleared
  EXPECT_EQ(net.dte.state(ch), ChannelState::clearing);
  net.tick(540'000); // T23: the clear request goes again
  EXPECT_EQ(net.dte.state(ch), ChannelState::clearing);
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 3 p6->p6 clear-request again"));
  net.tick(720'000); // T23 again: given up
  EXPECT_EQ(net.dte.state(ch), ChannelState::cleared);
}

// The timers of each role as X.25 Annex D gives them, and what each does when it runs out.
TEST(X25Timers, EachRoleRunsItsOwnTimers) {
  struct Case {
    Role role;
    int64_t restart, call, reset, clear, interrupt;
  };
  const Case cases[] = {
      {Role::dte, 180'000, 200'000, 180'000, 180'000, 180'000}, // T20 T21 T22 T23 T26
      {Role::dce, 60'000, 180'000, 60'000, 60'000, 180'000},    // T10 T11 T12 T13
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.role == Role::dte ? "DTE" : "DCE");
    Config cfg = c.role == Role::dte ? Pair::dte_config() : Pair::dce_config();
    cfg.restart_at_link_up = false;
    std::vector<std::vector<uint8_t>> sent;
    PacketLayer layer(cfg,
                      [&](std::span<const uint8_t> b) { sent.emplace_back(b.begin(), b.end()); });
    EXPECT_EQ(layer.config().t20_ms, c.restart);
    EXPECT_EQ(layer.config().t21_ms, c.call);
    EXPECT_EQ(layer.config().t22_ms, c.reset);
    EXPECT_EQ(layer.config().t23_ms, c.clear);
    EXPECT_EQ(layer.config().t26_ms, c.interrupt);
    // The restart request waits for its confirmation for the role's restart timer.
    layer.link_up();
    layer.restart();
    EXPECT_EQ(layer.deadline_ms(), c.restart);
    // A call request waits for the role's call timer.
    layer.on_packet(encode(make_simple(PacketType::restart_confirmation, 0)));
    ASSERT_TRUE(layer.ready());
    layer.tick(1000);
    const CallResult r = layer.call(2, "100", {});
    ASSERT_EQ(r.result, Result::ok);
    EXPECT_EQ(layer.deadline_ms(), 1000 + c.call);
  }
}

// An interrupt that is never confirmed does not block the channel's interrupts: after T26 the
// call is reset (diagnostic 48), and interrupts go again.
TEST_F(X25Layer, AnUnconfirmedInterruptResetsTheCallAfterT26) {
  const int ch = net.connect(7);
  net.drop_to_dte = true;
  ASSERT_EQ(net.dte.interrupt(ch, bytes_of("\x01")), Result::ok);
  net.pump();
  EXPECT_EQ(net.dte.interrupt(ch, bytes_of("\x01")), Result::busy);
  EXPECT_EQ(net.dte.deadline_ms(), 180'000);
  net.tick(179'999);
  EXPECT_FALSE(net.dte.view(ch).resetting);
  net.tick(180'000);
  EXPECT_TRUE(net.dte.view(ch).resetting);
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 7 d1->d2 interrupt-timeout diag 48"));
  EXPECT_EQ(net.dte_ev.last_reset.diagnostic, diag::kTimerExpired);
  net.drop_to_dte = false;
  net.pump(); // the DCE confirms the reset
  net.dte.on_packet(encode(make_simple(PacketType::reset_confirmation, 16)));
  EXPECT_FALSE(net.dte.view(ch).resetting);
  EXPECT_EQ(net.dte.interrupt(ch, bytes_of("\x01")), Result::ok);
}

// With no time-out given, T23 running out sends the clear request again, and the call is given
// up only when T23 runs out a second time.
TEST_F(X25Layer, T23SendsTheClearRequestAgainBeforeGivingUp) {
  const int ch = net.connect(2);
  net.drop_to_dte = true;
  ASSERT_EQ(net.dte.clear(ch, 0), Result::ok);
  net.to_dce.clear();
  net.dte.tick(180'000); // what the DTE sends stays in to_dce
  ASSERT_EQ(net.to_dce.size(), 1u);
  EXPECT_EQ(decode(net.to_dce.front()).type, PacketType::clear_request);
  EXPECT_EQ(net.dte.state(ch), ChannelState::clearing);
  net.to_dce.clear();
  net.dte.tick(360'000);
  EXPECT_EQ(net.dte.state(ch), ChannelState::cleared);
  EXPECT_TRUE(net.to_dce.empty()); // given up, nothing more sent
}

TEST_F(X25Layer, InterruptIsConfirmed) {
  const int ch = net.connect(7);
  ASSERT_EQ(net.dte.interrupt(ch, bytes_of("\x01")), Result::ok);
  EXPECT_EQ(net.dte.interrupt(ch, bytes_of("\x01")), Result::busy);
  net.pump();
  EXPECT_TRUE(net.dce_ev.saw("interrupt 0 1"));
  EXPECT_TRUE(net.dte_ev.saw("interrupt-confirmed 7"));
  EXPECT_EQ(net.dte.interrupt(ch, {}), Result::ok);
  // An interrupt confirmation that nothing asked for is a procedure error.
  net.pump();
  net.dte.on_packet(encode(make_simple(PacketType::interrupt_confirmation, 16)));
  EXPECT_TRUE(net.dte.view(ch).resetting);
}

TEST_F(X25Layer, RestartEndsEveryCall) {
  const int a = net.connect(0);
  const int b = net.connect(1);
  ASSERT_EQ(net.dte.listen(5), Result::ok);
  const int pa = peer_of(a), pb = peer_of(b);
  ASSERT_EQ(net.dce.restart(), Result::ok);
  EXPECT_EQ(net.dce.call(-1, "", {}).result, Result::not_ready);
  EXPECT_EQ(net.dce.state(pa), ChannelState::cleared);
  EXPECT_EQ(velmard::console_clear_cause(net.dce.view(pb).clear), 12);
  net.pump();
  EXPECT_TRUE(net.dce.ready());
  EXPECT_EQ(velmard::console_clear_cause(net.dte.view(a).clear), 11);
  EXPECT_EQ(velmard::console_clear_cause(net.dte.view(b).clear), 11);
  EXPECT_EQ(net.dte.state(5), ChannelState::waiting); // a wait for a call survives it
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 r1->r1 restart-indication cause 0x07 diag 0"));
  EXPECT_TRUE(Pair::has(net.dce_trace, "x25 r3->r1 restart-confirmation"));
  // The DTE's owner hears of the restart with its cause, after the calls' clearings.
  EXPECT_TRUE(net.dte_ev.saw("restart cause 7 diag 0"));
  EXPECT_FALSE(net.dce_ev.saw("restart cause 7 diag 0")); // the end that restarted knows
}

TEST_F(X25Layer, LinkLossEndsEveryCallWithCause13) {
  const int a = net.connect(0);
  ASSERT_EQ(net.dte.call(1, "100", {}).result, Result::ok);
  net.dte.link_down();
  EXPECT_EQ(velmard::console_clear_cause(net.dte.view(a).clear), 13);
  EXPECT_EQ(velmard::console_clear_cause(net.dte.view(1).clear), 13);
  EXPECT_EQ(net.dte.call(2, "100", {}).result, Result::not_ready);
  net.to_dce.clear();
  net.dce.link_down();
  net.up();
  EXPECT_TRUE(net.dte.ready());
  net.dte.acknowledge_cleared(0);
  EXPECT_EQ(net.connect(0), 0);
}

TEST_F(X25Layer, CallCollisionAtTheDteGoesOnWithItsOwnCall) {
  ASSERT_EQ(net.dte.listen(2), Result::ok);
  ASSERT_EQ(net.dte.call(4, "100", {}).result, Result::ok); // LCN 16
  // The network's incoming call on the same logical channel crosses it.
  net.dte.on_packet(encode(make_call_request(16, "", "999", Facilities{}, {})));
  EXPECT_EQ(net.dte.state(4), ChannelState::calling);
  EXPECT_EQ(net.dte.state(2), ChannelState::waiting);
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 4 p2->p2 call-collision"));
  net.dce_ev.on_call = [this](int c, const CallInfo &) { net.dce.accept(c, {}); };
  net.pump();
  EXPECT_EQ(net.dte.state(4), ChannelState::connected);
}

TEST_F(X25Layer, CallCollisionAtTheDceDropsTheNetworksCall) {
  const CallResult own = net.dce.call(-1, "", {}, "999"); // LCN 1
  ASSERT_EQ(own.result, Result::ok);
  net.to_dte.clear();
  // The DTE's call request on the same logical channel crosses it.
  net.dce.on_packet(encode(make_call_request(1, "100", "1234", Facilities{}, {})));
  EXPECT_EQ(net.dce.state(own.channel), ChannelState::cleared);
  EXPECT_EQ(net.dce.view(own.channel).clear.diagnostic, diag::kCallCollision);
  const int taken = net.dce.channel_for_lcn(1);
  ASSERT_GE(taken, 0);
  EXPECT_NE(taken, own.channel);
  EXPECT_EQ(net.dce.state(taken), ChannelState::incoming);
}

TEST_F(X25Layer, FaultyPacketsGetTheirDiagnostic) {
  // A packet on a logical channel with no call is answered by a clear with diagnostic 20
  // (packet type invalid for state p1).
  net.dte.on_packet(encode(make_data(9, 0, 0, false, bytes_of("x"))));
  ASSERT_EQ(net.to_dce.size(), 1u);
  Packet p = decode(net.to_dce.back());
  EXPECT_EQ(p.type, PacketType::clear_request);
  EXPECT_EQ(p.lcn, 9);
  EXPECT_EQ(p.diagnostic, diag::kInvalidForP1);
  net.to_dce.clear();
  // A faulty incoming call is cleared with the diagnostic that names the fault.
  net.dte.on_packet(std::vector<uint8_t>{0x10, 0x05, 0x0B, 0x00, 0x09});
  p = decode(net.to_dce.back());
  EXPECT_EQ(p.type, PacketType::clear_request);
  EXPECT_EQ(p.diagnostic, diag::kInvalidFacilityLength);
  // The network answers what it cannot place on a channel with a diagnostic packet.
  net.dce.on_packet(std::vector<uint8_t>{0x30, 0x01, 0x01});
  p = decode(net.to_dte.back());
  EXPECT_EQ(p.type, PacketType::diagnostic);
  EXPECT_EQ(p.diagnostic, diag::kInvalidGfi);
  EXPECT_EQ(p.user_data, (std::vector<uint8_t>{0x30, 0x01, 0x01}));
  // A faulty packet on a call in data transfer resets it.
  const int ch = net.connect(0);
  net.pump();
  net.dte.on_packet(std::vector<uint8_t>{0x10, 0x10, 0x23}); // interrupt without data
  EXPECT_TRUE(net.dte.view(ch).resetting);
  EXPECT_TRUE(net.dte_ev.saw("reset 0 by us"));
}

TEST_F(X25Layer, ListenerMayCallBackFromInsideEvents) {
  // The DCE answers every incoming call and echoes every data packet from within its events.
  struct Echo : Listener {
    PacketLayer *layer = nullptr;
    void on_incoming_call(int c, const CallInfo &) override { layer->accept(c, {}); }
    void on_data(int c, std::span<const uint8_t> d, bool, bool) override { layer->send(c, d); }
  } echo;
  echo.layer = &net.dce;
  net.dce.set_listener(&echo);
  ASSERT_EQ(net.dte.call(1, "100", {}).result, Result::ok);
  net.pump();
  ASSERT_EQ(net.dte.state(1), ChannelState::connected);
  for (int i = 0; i < 10; ++i) {
    net.dte.send(1, bytes_of("ping"));
    net.pump();
  }
  EXPECT_EQ(net.dte_ev.received[1].size(), 40u);
  EXPECT_EQ(net.dte.unacknowledged(1), 0);
}

TEST(X25Robustness, RandomPacketsNeverBreakTheLayer) {
  // Packets of every type with random fields and random lengths, on the logical channels in
  // use and beside them, thrown at both ends while calls come and go.
  std::mt19937 rng(77);
  Pair net;
  net.up();
  net.dce_ev.on_call = [&](int c, const CallInfo &) { net.dce.accept(c, {}); };
  net.dte.listen(0);
  for (int round = 0; round < 3000; ++round) {
    switch (rng() % 6) {
    case 0: net.dte.call(-1, "100", {}); break;
    case 1:
      net.dte.send(static_cast<int>(rng() % kChannels), std::vector<uint8_t>(rng() % 300));
      break;
    case 2: net.dte.clear(static_cast<int>(rng() % kChannels), static_cast<int>(rng() % 8)); break;
    case 3: net.dce.acknowledge_cleared(static_cast<int>(rng() % kChannels)); break;
    default: {
      std::vector<uint8_t> b(3 + rng() % 12);
      for (auto &x : b)
        x = static_cast<uint8_t>(rng());
      b[0] = static_cast<uint8_t>(0x10 | (rng() % 4 == 0 ? b[0] & 0xEF : 0));
      b[1] = static_cast<uint8_t>(rng() % 18);
      (rng() % 2 ? net.dte : net.dce).on_packet(b);
      break;
    }
    }
    net.tick(round * 1000);
    for (PacketLayer *layer : {&net.dte, &net.dce}) { // no logical channel held twice
      std::vector<int> lcns;
      for (int c = 0; c < kChannels; ++c)
        if (layer->view(c).lcn != 0) lcns.push_back(layer->view(c).lcn);
      std::sort(lcns.begin(), lcns.end());
      ASSERT_EQ(std::adjacent_find(lcns.begin(), lcns.end()), lcns.end());
    }
    for (int c = 0; c < kChannels; ++c) {
      const ChannelView v = net.dte.view(c);
      ASSERT_LE(v.unacknowledged, v.call.tx_window);
      if (v.state == ChannelState::ready || v.state == ChannelState::cleared ||
          v.state == ChannelState::waiting) {
        ASSERT_EQ(v.lcn, 0);
      }
      if (v.state == ChannelState::cleared) net.dte.acknowledge_cleared(c);
    }
  }
  // The run went through calls that connected, cleared and reset, not just refusals.
  auto count = [&](std::string_view prefix) {
    return std::count_if(net.dte_ev.events.begin(), net.dte_ev.events.end(),
                         [&](const std::string &e) { return e.starts_with(prefix); });
  };
  EXPECT_GT(count("connected"), 10);
  EXPECT_GT(count("cleared"), 10);
  EXPECT_GT(count("reset"), 0);
}

// Calls placed before the packet level is ready: held in state Calling, sent when the restart
// is done, or ended as the link's loss when that takes longer than the hold.
class X25Held : public ::testing::Test {
protected:
  static Config holding() {
    Config c = Pair::dte_config();
    c.hold_calls_ms = 30'000;
    return c;
  }
  Pair net{holding(), Pair::dce_config()};
};

TEST_F(X25Held, CallPlacedBeforeTheRestartGoesOnceItIsDone) {
  net.dce_ev.on_call = [this](int c, const CallInfo &) { net.dce.accept(c, bytes_of("ok")); };
  const CallResult r = net.dte.call(4, "100", bytes_of("early"));
  ASSERT_EQ(r.result, Result::ok);
  EXPECT_EQ(net.dte.state(4), ChannelState::calling);
  EXPECT_TRUE(net.to_dce.empty()); // nothing goes before the link
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 4 p1->p2 call-held"));
  net.dte.link_up(); // restart request on its way: still held
  EXPECT_EQ(net.to_dce.size(), 1u);
  net.dce.link_up();
  net.pump();
  EXPECT_TRUE(net.dte.ready());
  EXPECT_EQ(net.dte.state(4), ChannelState::connected);
  EXPECT_TRUE(net.dte_ev.saw("connected 4 ok"));
  EXPECT_EQ(net.dce_ev.last_call.user_data, bytes_of("early"));
  EXPECT_EQ(net.dte.view(4).lcn, kLastLcn);
}

TEST_F(X25Held, HeldCallEndsAsLinkLossAfterTheHoldAndCanBeWithdrawn) {
  ASSERT_EQ(net.dte.call(2, "100", {}).result, Result::ok);
  ASSERT_EQ(net.dte.call(3, "100", {}).result, Result::ok);
  net.dte.link_down(); // a failed attempt of the link: the calls still wait
  EXPECT_EQ(net.dte.state(2), ChannelState::calling);
  EXPECT_EQ(net.dte.clear(3, 0), Result::ok); // never left: gone at once
  EXPECT_EQ(net.dte.state(3), ChannelState::ready);
  EXPECT_TRUE(net.dte_ev.saw("clear-confirmed 3"));
  EXPECT_EQ(net.dte.deadline_ms(), 30'000);
  net.tick(29'999);
  EXPECT_EQ(net.dte.state(2), ChannelState::calling);
  net.tick(30'000);
  EXPECT_EQ(net.dte.state(2), ChannelState::cleared);
  EXPECT_EQ(net.dte.view(2).clear.origin, ClearOrigin::hold_timeout);
  EXPECT_TRUE(net.dte_ev.saw("cleared 2 cause 13"));
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 2 p2->p1 hold-timeout"));
  EXPECT_STREQ(velmard::clear_reason(net.dte.view(2).clear), "held call timed out: link not ready");
  EXPECT_TRUE(net.to_dce.empty());
  // Without a hold, a call before the packet level is ready is refused.
  Pair plain;
  EXPECT_EQ(plain.dte.call(2, "100", {}).result, Result::not_ready);
}

// A link reset under the calls: they go on. A call that had a packet among those the link gave
// back is reset (its data may be lost); one that had none is left alone; call set-up and
// clearing packets are sent again.
TEST_F(X25Layer, LinkResetResetsOnlyTheCallsThatMayHaveLostPackets) {
  const int a = net.connect(0), b = net.connect(1), c = net.connect(2);
  const int pa = peer_of(a), pb = peer_of(b), pc = peer_of(c);
  ASSERT_EQ(net.dte.send(a, bytes_of("lost?")), 5u);
  ASSERT_EQ(net.dte.clear(c, 4), Result::ok);
  std::vector<std::vector<uint8_t>> in_flight(net.to_dce.begin(), net.to_dce.end());
  net.to_dce.clear();
  ASSERT_EQ(in_flight.size(), 2u);
  net.dte.link_reset("frmr", in_flight);
  EXPECT_FALSE(net.dte.ready());
  EXPECT_EQ(net.dte.send(b, bytes_of("x")), 0u); // no data while the link is reset
  net.dte.link_up();
  EXPECT_TRUE(net.dte.ready());
  EXPECT_TRUE(Pair::has(net.dte_trace, "x25 ch 0 d1->d2 link-reset diag 0"));
  net.pump();
  EXPECT_TRUE(net.dce_ev.saw("reset " + std::to_string(pa) + " by peer"));
  EXPECT_TRUE(net.dte_ev.saw("reset 0 by us"));
  EXPECT_EQ(net.dte.state(a), ChannelState::connected);
  EXPECT_FALSE(net.dte.view(a).resetting); // confirmed
  EXPECT_EQ(net.dte.state(b), ChannelState::connected);
  EXPECT_FALSE(net.dce_ev.saw("reset " + std::to_string(pb) + " by peer"));
  EXPECT_EQ(net.dte.state(c), ChannelState::ready); // the clear went again and was confirmed
  EXPECT_EQ(console_clear_cause(net.dce.view(pc).clear), 4);
  EXPECT_TRUE(net.dce_ev.received[pa].empty());
  // Both calls carry data again.
  EXPECT_EQ(net.dte.send(a, bytes_of("again")), 5u);
  EXPECT_EQ(net.dte.send(b, bytes_of("more")), 4u);
  net.pump();
  EXPECT_EQ(net.dce_ev.received[pa], "again");
  EXPECT_EQ(net.dce_ev.received[pb], "more");
  // A reset link that then goes down ends the calls as a loss.
  net.dte.link_reset("frmr", {});
  net.dte.link_down();
  EXPECT_TRUE(net.dte_ev.saw("cleared 0 cause 13"));
}

// The call accepted packet of a call just accepted is among those a link reset gave back: it
// goes again, and the caller's call connects instead of being cleared by a reset it cannot
// take while it still waits for the accept.
TEST_F(X25Layer, CallAcceptedLostInALinkResetGoesAgain) {
  ASSERT_EQ(net.dte.listen(5), Result::ok);
  net.dte_ev.on_call = [this](int c, const CallInfo &) { net.dte.accept(c, {}); };
  const CallResult r = net.dce.call(-1, "1234", bytes_of("hi"));
  ASSERT_EQ(r.result, Result::ok);
  net.pump(1); // the call request reaches the DTE, which accepts it
  ASSERT_EQ(net.dte.state(5), ChannelState::connected);
  std::vector<std::vector<uint8_t>> in_flight(net.to_dce.begin(), net.to_dce.end());
  net.to_dce.clear();
  ASSERT_EQ(in_flight.size(), 1u);
  net.dte.link_reset("frmr", in_flight);
  net.dte.link_up();
  net.pump();
  EXPECT_EQ(net.dce.state(r.channel), ChannelState::connected);
  EXPECT_EQ(net.dte.state(5), ChannelState::connected);
  EXPECT_FALSE(net.dce_ev.saw("cleared " + std::to_string(r.channel) + " cause 5"));
  EXPECT_EQ(net.dte.send(5, bytes_of("after")), 5u);
  net.pump();
  EXPECT_EQ(net.dce_ev.received[r.channel], "after");
}

// T20 runs out while the link is being reset: the restart waits for the link, and no timer
// stands in the past meanwhile (the owner's loop would spin on it).
TEST(X25Restart, RestartTimerWaitsForAResetLink) {
  Pair net;
  net.dte.link_up();
  net.to_dce.clear(); // the restart request is lost
  net.dte.link_reset("frmr", {});
  net.dte.tick(200'000);
  EXPECT_TRUE(net.dte.deadline_ms() < 0 || net.dte.deadline_ms() > 200'000);
  EXPECT_TRUE(net.to_dce.empty());
  net.dte.link_up(); // back: T20 has run out, so the restart goes again and completes
  net.dce.link_up();
  net.tick(200'001);
  EXPECT_TRUE(net.dte.ready());
}

// The console clears one call and accepts another while the link is being reset: both are
// taken at once (the channels read clearing and connected), and their packets go once the link
// is back; if the link is lost instead, the accepted call ends as every call does then, and
// the clearing is done.
TEST(X25LinkReset, ClearAndAcceptDuringTheResetGoOnceTheLinkIsBack) {
  for (bool back : {true, false}) {
    Pair p;
    p.up();
    const int cleared = p.connect(0);
    const int pc = p.dce.channel_for_lcn(p.dte.view(cleared).lcn);
    ASSERT_EQ(p.dte.listen(5), Result::ok);
    const CallResult in = p.dce.call(-1, "1234", bytes_of("hi"));
    ASSERT_EQ(in.result, Result::ok);
    p.pump();
    ASSERT_EQ(p.dte.state(5), ChannelState::incoming);
    p.dte.link_reset("frmr", {});
    EXPECT_EQ(p.dte.clear(cleared, 3, 5'000), Result::ok) << back;
    EXPECT_EQ(p.dte.state(cleared), ChannelState::clearing);
    EXPECT_EQ(p.dte.accept(5, {}), Result::ok) << back;
    EXPECT_EQ(p.dte.state(5), ChannelState::connected);
    // The clear's wait for its confirmation starts only as its request goes.
    p.dte.tick(10'000);
    EXPECT_EQ(p.dte.state(cleared), ChannelState::clearing);
    EXPECT_TRUE(p.dte.deadline_ms() < 0 || p.dte.deadline_ms() > 10'000);
    EXPECT_TRUE(p.to_dce.empty()); // nothing goes while the link is reset
    if (back) {
      p.dte.link_up();
      p.pump();
      EXPECT_EQ(p.dte.state(cleared), ChannelState::ready);
      EXPECT_TRUE(p.dte_ev.saw("clear-confirmed 0"));
      EXPECT_TRUE(p.dce_ev.saw("cleared " + std::to_string(pc) + " cause 3"));
      EXPECT_EQ(p.dce.state(in.channel), ChannelState::connected);
      EXPECT_EQ(p.dte.send(5, bytes_of("after")), 5u);
      p.pump();
      EXPECT_EQ(p.dce_ev.received[in.channel], "after");
    } else {
      p.dte.link_down();
      EXPECT_TRUE(p.dte_ev.saw("cleared 5 cause 13"));
      EXPECT_EQ(p.dte.state(cleared), ChannelState::ready);
      EXPECT_TRUE(p.dte_ev.saw("clear-confirmed 0"));
      EXPECT_TRUE(p.to_dce.empty());
    }
  }
}

// A reset request that the link lost although it no longer held it (the far end's link had
// been set up anew and its acknowledgement was of the old numbering): the link gives nothing
// back, yet the call still waits for the answer. Once the link is back the request goes again
// at once, for each end that waits, and both complete without waiting for T22 (T12).
TEST(X25LinkReset, UnansweredResetRequestGoesAgainOnceTheLinkIsBack) {
  for (bool dte_resets : {true, false}) {
    Pair p;
    p.up();
    const int c = p.connect(0);
    const int pc = p.dce.channel_for_lcn(p.dte.view(c).lcn);
    PacketLayer &from = dte_resets ? p.dte : p.dce;
    const int ch = dte_resets ? c : pc;
    ASSERT_EQ(from.reset(ch), Result::ok);
    (dte_resets ? p.to_dce : p.to_dte).clear(); // lost under the link
    from.link_reset("sabm-received", {});
    from.link_up();
    EXPECT_TRUE(Pair::has(dte_resets ? p.dte_trace : p.dce_trace,
                          std::string("x25 ch ") + std::to_string(ch) +
                              (dte_resets ? " d2->d2" : " d3->d3") +
                              " reset-request after link-reset"))
        << dte_resets;
    p.pump();
    EXPECT_FALSE(p.dte.view(c).resetting) << dte_resets;
    EXPECT_FALSE(p.dce.view(pc).resetting) << dte_resets;
    EXPECT_TRUE((dte_resets ? p.dce_ev : p.dte_ev)
                    .saw("reset " + std::to_string(dte_resets ? pc : c) + " by peer"))
        << dte_resets;
    EXPECT_EQ(p.dte.send(c, bytes_of("after")), 5u);
    p.pump();
    EXPECT_EQ(p.dce_ev.received[pc], "after");
  }
}
