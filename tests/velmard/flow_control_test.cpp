// Flow control between two drivers: data moves through a reader that stalls and resumes, with
// the largest packets and windows, over XOT and over the TCP cable. The receiving driver holds
// the other end back before its input runs out of room, so every byte arrives once and in
// order and nothing is ever dropped; the queues hold a full window of full packets of the call.
#include <gtest/gtest.h>

#include "velmard/driver_pair.h"

namespace {

using driver_pair::Cable;

struct Case {
  const char *name;
  Cable cable;
  int packet_size, window;
  uint64_t total;
  int read_rounds, stall_rounds;
};

std::string case_name(const ::testing::TestParamInfo<Case> &info) {
  return info.param.name;
}

class StallingReader : public ::testing::TestWithParam<Case> {};

TEST_P(StallingReader, EveryByteArrivesAndNoneIsDropped) {
  const Case &c = GetParam();
  driver_pair::Pair p(c.cable, c.packet_size, c.window);
  std::string why;
  ASSERT_TRUE(p.connect(&why)) << why;
  const size_t full_window = static_cast<size_t>(c.packet_size) * static_cast<size_t>(c.window);
  // The call's queues: a full send window on a, twice the receive window on b.
  EXPECT_GE(p.a->driver.output_limit(0), full_window);
  EXPECT_GE(p.b->driver.input_limit(0), 2 * full_window);

  const driver_pair::Transfer t =
      driver_pair::transfer(p, c.total, c.read_rounds, c.stall_rounds, 200000);
  EXPECT_EQ(t.sent, c.total);
  EXPECT_EQ(t.received, c.total) << "after " << t.rounds << " rounds";
  EXPECT_EQ(t.first_wrong, UINT64_MAX) << "byte " << t.first_wrong << " differs";
  EXPECT_TRUE(t.stalled_busy) << "the reader never stalled long enough to fill the input";
  EXPECT_EQ(p.b->driver.input_dropped(), 0u);
  EXPECT_EQ(p.a->driver.input_dropped(), 0u);
  EXPECT_FALSE(p.b->trace.has("input overflow"));
}

INSTANTIATE_TEST_SUITE_P(
    LargestPacketsAndWindows, StallingReader,
    ::testing::Values(Case{"Xot4096Window7", Cable::xot, 4096, 7, 3u << 20, 20, 40},
                      Case{"Xot1024Window7", Cable::xot, 1024, 7, 1u << 20, 5, 30},
                      Case{"TcpCable1024Window7", Cable::tcp, 1024, 7, 1u << 20, 20, 40},
                      Case{"TcpCable128Window2", Cable::tcp, 128, 2, 128u << 10, 100, 100},
                      Case{"Xot4096Window127", Cable::xot, 4096, 127, 16u << 20, 20, 40},
                      Case{"TcpCable1024Window127", Cable::tcp, 1024, 127, 4u << 20, 20, 600}),
    case_name);

// A 4096 call's output queue takes a window of full packets in one go, and they arrive whole.
TEST(CallQueues, AWriteFillsAWindowOfFullPackets) {
  driver_pair::Pair p(Cable::xot, 4096, 7);
  std::string why;
  ASSERT_TRUE(p.connect(&why)) << why;
  const std::string block(4096, 'q');
  int taken = 0;
  for (int i = 0; i < 7; ++i)
    taken += p.a->write_data(0, block);
  EXPECT_EQ(taken, 7 * 4096);
  ASSERT_TRUE(p.until([&] { return p.b->driver.channel(0).in.size() == 7 * 4096u; }));
  EXPECT_EQ(p.b->read_data(0, 4096), block);
}

} // namespace
