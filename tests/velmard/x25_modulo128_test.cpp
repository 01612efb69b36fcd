// The packet layer numbered modulo 128: windows up to 127 negotiated by the window facility,
// sequence numbers wrapping after 127, and the refusal of packets numbered otherwise.
#include "x25_pair.h"

#include "x25/packet.h"

#include <gtest/gtest.h>

using namespace x25;
using namespace x25test;

namespace {

Config numbered(Config c, int modulo, int window) {
  c.modulo = modulo;
  c.window = window;
  return c;
}

// A call with a window of 127: the caller asks for it, the called end allows it, the first
// send() fills the window with 127 packets and not one more, and the numbers wrap from 127 to
// 0 as the data goes on; every byte arrives once, in order.
TEST(X25Modulo128, AWindowOf127FillsAndWraps) {
  Pair net(numbered(Pair::dte_config(), 128, 127), numbered(Pair::dce_config(), 128, 127));
  net.up();
  ASSERT_TRUE(net.dte.ready());
  const int ch = net.connect(0);
  ASSERT_EQ(net.dte.state(ch), ChannelState::connected);
  const int dce_ch = net.dce.channel_for_lcn(net.dte.view(ch).lcn);
  ASSERT_GE(dce_ch, 0);
  EXPECT_EQ(net.dte.view(ch).call.tx_window, 127);
  EXPECT_EQ(net.dce.view(dce_ch).call.rx_window, 127);

  std::string data;
  for (int i = 0; i < 300 * 128; ++i)
    data.push_back(static_cast<char>('A' + (i * 7 + i / 128) % 26));
  const std::vector<uint8_t> all = bytes_of(data);
  size_t sent = net.dte.send(ch, all);
  EXPECT_EQ(sent, 127u * 128u);
  EXPECT_EQ(net.dte.unacknowledged(ch), 127);
  EXPECT_FALSE(net.dte.can_send(ch));
  std::vector<int> ps;
  auto take_numbers = [&] {
    for (const auto &b : net.to_dce) {
      const Packet p = decode(b);
      if (p.type != PacketType::data) continue;
      EXPECT_EQ(p.modulo, 128);
      ps.push_back(p.ps);
    }
  };
  take_numbers();
  ASSERT_EQ(ps.size(), 127u);
  while (sent < all.size()) {
    net.pump();
    const size_t n = net.dte.send(ch, std::span<const uint8_t>(all).subspan(sent));
    ASSERT_GT(n, 0u) << "the window never opened again";
    sent += n;
    take_numbers();
  }
  net.pump();
  EXPECT_EQ(net.dce_ev.received[dce_ch], data);
  ASSERT_EQ(ps.size(), 300u);
  for (size_t k = 0; k < ps.size(); ++k)
    ASSERT_EQ(ps[k], static_cast<int>(k % 128)) << k;
  EXPECT_EQ(net.dte.unacknowledged(ch), 0);
}

// The window facility of a modulo-128 call settles as for modulo 8: the called end answers
// towards the default, never above what it allows.
TEST(X25Modulo128, TheWindowIsNegotiatedBelowWhatTheCalledEndAllows) {
  Pair net(numbered(Pair::dte_config(), 128, 127), numbered(Pair::dce_config(), 128, 40));
  net.up();
  const int ch = net.connect(0);
  ASSERT_EQ(net.dte.state(ch), ChannelState::connected);
  EXPECT_EQ(net.dte.view(ch).call.tx_window, 40);
  EXPECT_EQ(net.dte.view(ch).call.rx_window, 40);
  const std::vector<uint8_t> block(100 * 128, 'x');
  EXPECT_EQ(net.dte.send(ch, block), 40u * 128u);
}

// An interface numbered modulo 8 takes no modulo-128 packet: the DTE's restart request (GFI
// 0x2) is a format error to the DCE, which says so with a diagnostic packet (40, invalid
// general format identifier) in its own numbering; the packet level never becomes ready and a
// call is refused.
TEST(X25Modulo128, AModulo8EndRefusesModulo128Packets) {
  Pair net(numbered(Pair::dte_config(), 128, 2), Pair::dce_config());
  std::vector<Packet> to_dte;
  net.dte.link_up();
  net.dce.link_up();
  while (!net.to_dce.empty()) { // the restart request, to the DCE only
    net.dce.on_packet(net.to_dce.front());
    net.to_dce.pop_front();
  }
  for (const auto &b : net.to_dte)
    to_dte.push_back(decode(b));
  net.pump();
  EXPECT_TRUE(Pair::has(net.dce_trace, "x25 lcn 0 invalid packet diag 40"));
  ASSERT_FALSE(to_dte.empty());
  EXPECT_EQ(to_dte.front().type, PacketType::diagnostic);
  EXPECT_EQ(to_dte.front().diagnostic, diag::kInvalidGfi);
  EXPECT_EQ(to_dte.front().modulo, 8);
  EXPECT_FALSE(net.dte.ready());
  EXPECT_EQ(net.dte.call(0, "100", bytes_of("hi")).result, Result::not_ready);
}

} // namespace
