// A link reset under four busy calls: two drivers on a TCP cable, each on its manual clock, move
// data both ways on four calls while a SABM or an FRMR is put on the cable from one side. Every
// byte of every call arrives once and in order, or the call is reset on both ends (traced as
// such, the operator told); no call is left in d2 or d3 waiting for T22, and no packet is
// dropped on the way: each call carries data both ways again at once.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "lapb/hdlc.h"
#include "lapb/lapb.h"
#include "velmard/driver_pair.h"

namespace {

using driver_pair::Cable;
using driver_pair::End;
using driver_pair::Pair;

constexpr int kCalls = 4;

// Byte i of the data sent on channel ch in direction dir (0: a to b).
char pattern(uint64_t i, int ch, int dir) {
  return static_cast<char>(i * 7 + (i >> 8) * 13 + static_cast<uint64_t>(ch) * 31 +
                           static_cast<uint64_t>(dir) * 101);
}

// One direction of one call, as its reader finds it.
struct Flow {
  uint64_t sent = 0;
  std::string got;
  uint64_t in_order = 0; // received bytes that continue the stream without a gap
  bool gap = false;      // a byte arrived that was not the next one sent
};

// What the ends traced that matters here, gathered round by round (the kept trace is bounded).
struct Seen {
  std::vector<std::string> lines;
  bool has(const std::string &text) const {
    for (const std::string &l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  void take(Trace &trace) {
    for (const std::string &l : trace.lines())
      if (l.find("reset") != std::string::npos || l.find("dropped") != std::string::npos ||
          l.find("lapb") != std::string::npos || l.find("link") != std::string::npos ||
          l.find("clear") != std::string::npos)
        lines.push_back(l);
    trace.clear();
  }
};

enum class Strike {
  sabm_to_b, // a SABM from a's side that a's link never sent (a hears an unasked UA)
  frmr_to_a, // an FRMR from b's side that b's link never sent (a resets the link)
  bad_to_a,  // a frame a does not take: a rejects it (FRMR), b sets the link up again
};

struct Case {
  const char *name;
  Strike strike;
};

// Two drivers with four busy calls, struck once.
class Probe {
public:
  Pair p{Cable::tcp, 128, 2};
  std::array<std::array<Flow, 2>, kCalls> flows{}; // [channel][0: a to b, 1: b to a]
  Seen seen_a, seen_b;

  End &from(int dir) { return dir == 0 ? *p.a : *p.b; }
  End &to(int dir) { return dir == 0 ? *p.b : *p.a; }

  // The four calls: a's channels 0..3 to b's channels 0..3, each accepted.
  void connect_calls() {
    std::string why;
    ASSERT_TRUE(p.connect(&why)) << why;
    for (int ch = 1; ch < kCalls; ++ch) {
      ASSERT_EQ(p.b->request(ch, fn_wait_call), 0);
      ASSERT_EQ(p.a->call(ch, "2222*pair"), 0) << ch;
      ASSERT_TRUE(p.until([&] { return p.b->driver.chan_state(ch) == chan_incoming; })) << ch;
      p.b->request(ch, fn_read_call_data, p.b->buf, p.b->seg.word(131), p.b->seg.word(-1),
                   p.b->seg.word(0));
      ASSERT_EQ(p.b->request(ch, fn_accept_call, p.b->buf, p.b->seg.word(0), p.b->seg.word(0)), 0);
      ASSERT_TRUE(p.until([&] { return p.a->driver.chan_state(ch) == chan_accepted; })) << ch;
      p.a->request(ch, fn_read_call_data, p.a->buf, p.a->seg.word(131), p.a->seg.word(-1),
                   p.a->seg.word(0));
    }
    for (int ch = 0; ch < kCalls; ++ch) {
      ASSERT_EQ(p.a->driver.chan_state(ch), chan_connected) << ch;
      ASSERT_EQ(p.b->driver.chan_state(ch), chan_connected) << ch;
    }
  }

  // Writes what each sender's queue takes of its stream (when sending) and reads what arrived,
  // then one round of both drivers.
  void step(bool sending) {
    for (int ch = 0; ch < kCalls; ++ch)
      for (int dir = 0; dir < 2; ++dir) {
        Flow &f = flows[ch][dir];
        if (sending) {
          std::string chunk(512, '\0');
          for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = pattern(f.sent + i, ch, dir);
          const int taken = from(dir).write_data(ch, chunk);
          if (taken > 0) f.sent += static_cast<uint64_t>(taken);
        }
        for (int i = 0; i < 8; ++i) {
          const std::string d = read(to(dir), ch);
          if (d.empty()) break;
          for (char c : d) {
            if (!f.gap && c == pattern(f.in_order, ch, dir))
              ++f.in_order;
            else
              f.gap = true;
          }
          f.got += d;
        }
      }
    p.round(0);
    seen_a.take(p.a->trace);
    seen_b.take(p.b->trace);
  }

  // What waits on a channel (nothing on an error result).
  static std::string read(End &end, int ch) {
    const uint16_t cap = end.seg.word(4096), count = end.seg.word(-1), spare = end.seg.word(0);
    if (end.request(ch, fn_read_data, end.buf, cap, count, spare) != 0) return {};
    return end.seg.bytes(end.buf, static_cast<size_t>(std::max<int16_t>(0, end.seg.get(count))));
  }

  // Puts one frame on the cable from end's side, between the frames its link writes.
  static void inject(End &end, const std::vector<uint8_t> &frame) {
    std::vector<uint8_t> out;
    hdlc::encode(frame.data(), frame.size(), false, out);
    Line *line = end.driver.line();
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->write(out.data(), out.size()), out.size());
    line->flush();
  }

  void strike(Strike s) {
    switch (s) {
    case Strike::sabm_to_b: // a SABM command from the DTE: address B, P set
      inject(*p.a, {lapb::kAddressB, 0x3F});
      return;
    case Strike::frmr_to_a: // an FRMR response from the DCE (address B): control field undefined
      inject(*p.b, {lapb::kAddressB, 0x87, 0x00, 0x00, lapb::fault_w});
      return;
    case Strike::bad_to_a: // a SABME command from the DCE: not implemented modulo 8 (W)
      inject(*p.b, {lapb::kAddressA, 0x6F});
      return;
    }
  }

  int resets(End &end, int ch) const {
    return static_cast<int>(end.driver.channel(ch).counters.resets);
  }

  void run(Strike s, int offset);
};

// Data flowing on all four calls both ways, the strike in the middle of it offset rounds
// later than the others (so that it meets the links at other sequence numbers), the data
// that was under way, and a mark sent each way on each call at the end.
void Probe::run(Strike s, int offset) {
  ASSERT_NO_FATAL_FAILURE(connect_calls());
  p.a->trace.keep_lines(true);
  p.b->trace.keep_lines(true);
  for (int i = 0; i < 300 + offset; ++i)
    step(true);
  for (int ch = 0; ch < kCalls; ++ch)
    for (int dir = 0; dir < 2; ++dir)
      ASSERT_GT(flows[ch][dir].got.size(), 1000u) << "no data moved before the strike";
  ASSERT_NO_FATAL_FAILURE(strike(s));
  for (int i = 0; i < 300; ++i)
    step(true);
  // The senders stop; what is under way arrives (a few seconds of the manual clock at most:
  // far below T1's retries, T22 and T12).
  for (int i = 0; i < 3000; ++i)
    step(false);

  EXPECT_FALSE(seen_a.has("x25 packet dropped")) << "a dropped a packet";
  EXPECT_FALSE(seen_b.has("x25 packet dropped")) << "b dropped a packet";
  EXPECT_TRUE(seen_a.has("link reset") || seen_b.has("link reset")) << "no link reset happened";
  for (const Seen *s : {&seen_a, &seen_b}) {
    EXPECT_FALSE(s->has("reset-request again")) << "a reset request waited for T22";
    EXPECT_FALSE(s->has("reset-timeout"));
    EXPECT_FALSE(s->has("link down"));
  }
  for (int ch = 0; ch < kCalls; ++ch) {
    const int ra = resets(*p.a, ch), rb = resets(*p.b, ch);
    // A reset is one of both ends: each hears of it.
    EXPECT_EQ(ra > 0, rb > 0) << "channel " << ch << ": resets a " << ra << ", b " << rb;
    for (int dir = 0; dir < 2; ++dir) {
      const Flow &f = flows[ch][dir];
      if (ra == 0 && rb == 0) {
        EXPECT_FALSE(f.gap) << "channel " << ch << " dir " << dir << ": bytes lost unsaid after "
                            << f.in_order << " of " << f.sent;
        EXPECT_EQ(f.got.size(), f.sent) << "channel " << ch << " dir " << dir;
      }
    }
    if (ra > 0) {
      const std::string told = "channel " + std::to_string(ch) + " reset, cause 10";
      EXPECT_TRUE(seen_a.has(told)) << ch;
      EXPECT_TRUE(seen_b.has(told)) << ch;
    }
  }
  // Every call carries data both ways again: none is stuck in a reset.
  for (int ch = 0; ch < kCalls; ++ch) {
    EXPECT_EQ(p.a->driver.chan_state(ch), chan_connected) << ch;
    EXPECT_EQ(p.b->driver.chan_state(ch), chan_connected) << ch;
  }
  const std::string mark = "mark after the reset";
  for (int ch = 0; ch < kCalls; ++ch)
    for (int dir = 0; dir < 2; ++dir)
      ASSERT_EQ(from(dir).write_data(ch, mark), static_cast<int>(mark.size()))
          << "channel " << ch << " dir " << dir;
  std::array<std::array<std::string, 2>, kCalls> after{};
  for (int i = 0; i < 200; ++i) {
    for (int ch = 0; ch < kCalls; ++ch)
      for (int dir = 0; dir < 2; ++dir)
        after[ch][dir] += read(to(dir), ch);
    p.round(0);
  }
  for (int ch = 0; ch < kCalls; ++ch)
    for (int dir = 0; dir < 2; ++dir)
      EXPECT_EQ(after[ch][dir], mark) << "channel " << ch << " dir " << dir;
}

class BusyCallsLinkReset : public ::testing::TestWithParam<Case> {};

TEST_P(BusyCallsLinkReset, KeepsEveryByteOrResetsTheCallOnBothEnds) {
  for (int offset = 0; offset < 16; ++offset) {
    SCOPED_TRACE("struck after " + std::to_string(300 + offset) + " rounds");
    Probe probe;
    ASSERT_NO_FATAL_FAILURE(probe.run(GetParam().strike, offset));
  }
}

INSTANTIATE_TEST_SUITE_P(Strikes, BusyCallsLinkReset,
                         ::testing::Values(Case{"StraySabmFromA", Strike::sabm_to_b},
                                           Case{"StrayFrmrFromB", Strike::frmr_to_a},
                                           Case{"FrmrFromA", Strike::bad_to_a}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           return info.param.name;
                         });

} // namespace
