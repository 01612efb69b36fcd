// A port's settings over LAPB: two packet-mode ports over an in-memory cable on a manual clock,
// one asking for 4096-octet packets and window 7 with an address and a protocol identifier.
// The packet size is negotiated down to what the other end allows, a packet of that size goes
// in one I-frame (N1 grows with it), and the called end sees the address and the user data
// without the identifier.
#include <gtest/gtest.h>

#include <memory>

#include "driver/x25_port.h"
#include "fuzz/mem_line.h"

namespace {

using fuzz::MemLine;

struct Events : PacketEvents {
  void on_call_connected(int ch, const std::vector<uint8_t> &) override { connected = ch; }
  void on_incoming_call(int ch, const std::string &from, const std::vector<uint8_t> &d) override {
    incoming = ch;
    calling = from;
    data.assign(d.begin(), d.end());
  }
  void on_call_cleared(int, int, const char *) override {}
  void on_clear_confirmed(int) override {}
  void on_data(int, const uint8_t *, size_t n) override { received.push_back(n); }
  void on_interrupt(int, std::span<const uint8_t>) override {}
  void on_reset(int, int, uint8_t, uint8_t, bool) override {}
  void on_link_state(bool) override {}
  int connected = -1, incoming = -1;
  std::string calling, data;
  std::vector<size_t> received;
};

} // namespace

TEST(X25PortSettings, AddressFacilitiesAndProtocolIdentifierOverLapb) {
  MemLine la, lb;
  Events ea, eb;
  Trace trace;
  PortSettings sa, sb;
  sa.address = "1111";
  sa.packet_size = 4096;
  sa.window = 7;
  sa.protocol_id = {1, 0, 0, 0};
  sb.packet_size = 1024;
  sb.window = 7;
  sb.protocol_id = {1, 0, 0, 0};
  X25Port a(la, true, false, ea, trace, {}, sa), b(lb, false, false, eb, trace, {}, sb);
  int64_t now = 0;
  auto run = [&](int64_t ms) {
    for (const int64_t end = now + ms; now < end; now += 10) {
      fuzz::carry(lb, la);
      a.service(now);
      fuzz::carry(la, lb);
      b.service(now);
    }
  };
  a.start(now);
  b.start(now);
  run(5000);
  ASSERT_TRUE(a.ready() && b.ready());
  ASSERT_EQ(b.listen(0), 0);
  ASSERT_EQ(a.call(15, "2222", {'h', 'i'}), 0);
  run(1000);
  ASSERT_EQ(eb.incoming, 0);
  EXPECT_EQ(eb.calling, "1111");
  EXPECT_EQ(eb.data, "hi");
  ASSERT_EQ(b.accept(0, {}), 0);
  run(1000);
  ASSERT_EQ(ea.connected, 15);
  EXPECT_EQ(a.packet_size(15), 1024u);
  const std::vector<uint8_t> block(3000, 'd');
  EXPECT_EQ(a.send(15, block.data(), block.size()), block.size());
  run(1000);
  EXPECT_EQ(eb.received, (std::vector<size_t>{1024, 1024, 952}));
}
