// The driver in packet mode against peers that do not behave: one that never answers, one that
// answers every frame with an FRMR, one that answers with nonsense. The link retries at T1 and
// gives up after N2; a call placed meanwhile shows state 1 and is cleared with cause 13 once
// the link's retry budget (N2 x T1) has passed, and the driver answers its console throughout.
#include <random>

#include "core_fixture.h"
#include "fuzz/mem_line.h"
#include "lapb/hdlc.h"
#include "lapb/lapb.h"

namespace {

enum class Peer { silent, frmr, nonsense };

class LinkPeer : public CoreTest {
protected:
  LinkPeer()
      : CoreTest([this](int, std::string *) -> std::unique_ptr<Line> {
          auto l = std::make_unique<fuzz::MemLine>();
          line = l.get();
          return l;
        }) {}

  // Runs ms of manual time in steps of 100 ms, the peer answering what the driver wrote.
  void run(int64_t ms, Peer peer) {
    for (int64_t t = 0; t < ms; t += 100) {
      advance(100);
      decoder.feed(line->written.data(), line->written.size(), [&](const uint8_t *p, size_t n) {
        const lapb::Frame f = lapb::decode_frame(p, n, false, 135);
        if (f.kind == lapb::FrameKind::sabm) ++sabms;
        answer(peer, f);
      });
      line->written.clear();
    }
  }
  void answer(Peer peer, const lapb::Frame &f) {
    std::vector<uint8_t> out;
    if (peer == Peer::frmr) {
      const uint8_t frmr[5] = {lapb::kAddressB, 0x97, f.control, 0, lapb::fault_w};
      hdlc::encode(frmr, sizeof frmr, false, out);
    } else if (peer == Peer::nonsense) {
      std::vector<uint8_t> junk(rng() % 20 + 2);
      for (auto &b : junk)
        b = static_cast<uint8_t>(rng());
      junk[0] = rng() % 2 ? lapb::kAddressA : lapb::kAddressB;
      if (junk[1] == 0x73 || junk[1] == 0x63 || (junk[1] & 0xEF) == 0x2F) junk[1] = 0x0D;
      hdlc::encode(junk.data(), junk.size(), false, out);
      for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(rng())); // and bytes that are no frame
    }
    line->arrived.insert(line->arrived.end(), out.begin(), out.end());
  }
  std::pair<int, int> state(int ch) {
    const uint16_t s = seg.word(-1), c = seg.word(-1);
    EXPECT_EQ(request(ch, fn_chan_state, s, c), 0);
    return {seg.get(s), seg.get(c)};
  }

  fuzz::MemLine *line = nullptr;
  hdlc::Decoder decoder;
  std::mt19937 rng{3};
  int sabms = 0;
};

TEST_F(LinkPeer, CallWaitsForTheLinkAndIsClearedWithCause13WhenItNeverComes) {
  for (Peer peer : {Peer::silent, Peer::frmr, Peer::nonsense}) {
    SCOPED_TRACE(static_cast<int>(peer));
    ASSERT_EQ(reset_port(1), 0);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(request(0, fn_packet_mode), 0);
    ASSERT_EQ(call(3, "100*hi"), 0); // held: the link is still being set up
    EXPECT_EQ(state(3), std::make_pair(1, 0));
    sabms = 0;
    run(29'000, peer);
    EXPECT_EQ(state(3).first, 1); // still waiting, and the driver answers meanwhile
    EXPECT_EQ(io_status(3).in_count, 0);
    run(1'500, peer);
    // This end gave the call up: the trace says so, not that the other side cleared it.
    EXPECT_TRUE(trace.has("channel 3 state 1 -> 8 (held call timed out: link not ready)"));
    EXPECT_FALSE(trace.has("cleared by the other side"));
    EXPECT_EQ(state(3), std::make_pair(8, 13));
    EXPECT_EQ(state(3).first, 0); // reported once
    EXPECT_TRUE(trace.has("n2-exhausted"));
    // N2 tries at T1, then set up again a while later: no flood of frames.
    EXPECT_GE(sabms, 10);
    EXPECT_LE(sabms, 12);
    EXPECT_EQ(driver.device_state(), device_packet);
    EXPECT_EQ(request(0, fn_clear_device), 0);
    trace.clear();
  }
}

} // namespace

// On the simulated network: a call placed in the same breath as the switch to packet mode (the
// six ESC characters and the packet mode request, then the call) waits for the link and the
// restart, shows state 1, and reaches the echo host.
class SimStart : public CoreTest {};

TEST_F(SimStart, CallRightAfterPacketModeWaitsAndConnects) {
  ASSERT_EQ(reset_port(1), 0);
  advance(300);
  read_data(0, 300);
  ASSERT_EQ(write_data(0, std::string(6, '\x1b')), 6);
  ASSERT_EQ(request(0, fn_packet_mode), 0);
  const std::string data = "100*hi";
  seg.put(buf, data);
  ASSERT_EQ(
      request(2, fn_call_request, buf, seg.word(static_cast<int16_t>(data.size())), seg.word(0)),
      0);
  EXPECT_EQ(driver.chan_state(2), chan_calling);
  for (int i = 0; i < 40 && driver.chan_state(2) == chan_calling; ++i)
    advance(50);
  EXPECT_EQ(driver.chan_state(2), chan_accepted);
  EXPECT_TRUE(trace.has("call-held"));
  EXPECT_FALSE(trace.has("cause 11"));
}
