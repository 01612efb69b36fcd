#include "lapb/hdlc.h"
#include "lapb/lapb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using lapb::DownReason;
using lapb::FrameKind;
using lapb::State;

// The reason a link_down event named.
DownReason reason_of(const char *why) {
  for (DownReason r : {DownReason::n2_exhausted, DownReason::disc, DownReason::dm, DownReason::frmr,
                       DownReason::reset})
    if (std::string(why) == lapb::down_reason_name(r)) return r;
  ADD_FAILURE() << "unknown down reason " << why;
  return DownReason::disc;
}

// One end of a link with everything it reported.
struct End {
  std::unique_ptr<lapb::Lapb> lapb;
  stack::LinkEventFns events;
  bool dte = true;
  std::deque<Bytes> wire; // frames it wrote, not yet delivered (each write is one frame)
  std::vector<Bytes> received;
  std::vector<std::string> trace;
  std::vector<DownReason> downs;
  std::vector<std::string> resets;               // why, as link_reset said
  std::vector<std::vector<Bytes>> reset_packets; // what each reset gave back
  int ups = 0;
  bool refuse_writes = false;
  size_t line_backlog = 0; // what the line says it still holds (line_pending)
};

// What a frame on the wire is, as the receiving end (of role receiver_dte, on a link numbered
// modulo) decodes it.
lapb::Frame classify_frame(const Bytes &wire, bool receiver_dte, int modulo,
                           Bytes *payload = nullptr) {
  lapb::Frame f;
  hdlc::Decoder d;
  d.feed(wire.data(), wire.size(), [&](const uint8_t *p, size_t n) {
    f = lapb::decode_frame(p, n, receiver_dte, 135, modulo);
    if (payload && f.info) payload->assign(f.info, f.info + f.info_len);
  });
  return f;
}

Bytes packet(int n, size_t size = 100) {
  Bytes p(size);
  for (size_t i = 0; i < size; ++i)
    p[i] = static_cast<uint8_t>(n * 31 + i); // covers flag and escape bytes too
  p[0] = static_cast<uint8_t>(n);
  p[1] = static_cast<uint8_t>(n >> 8);
  return p;
}

// Two ends joined by an in-memory line on a manual clock. The filter sees every frame on its
// way (from end 0 or 1) and may drop it (return false) or change its bytes. The tests of the
// pair run for both numberings (the parameter: modulo 8 and modulo 128).
class LapbPair : public ::testing::TestWithParam<int> {
protected:
  int modulo_ = 8;
  int64_t now = 0;
  End ends[2];
  std::function<bool(int from, Bytes &wire)> filter;
  std::vector<int> queued_to_send[2]; // packet numbers waiting for room in the sender's queue
  int next_packet[2] = {0, 0};

  // end1_modulo: end 1 numbered otherwise than the fixture's (0: the same).
  void make(bool dte0, bool dte1, lapb::Config base = {}, int end1_modulo = 0) {
    filter = nullptr;
    for (int i = 0; i < 2; ++i) {
      ends[i] = End{};
      queued_to_send[i].clear();
      next_packet[i] = 0;
      End &e = ends[i];
      e.dte = i == 0 ? dte0 : dte1;
      lapb::Config c = base;
      c.dte = e.dte;
      c.modulo = i == 1 && end1_modulo != 0 ? end1_modulo : modulo_;
      lapb::Lapb::Callbacks cb;
      cb.write_line = [&e](const uint8_t *p, size_t n) -> size_t {
        if (e.refuse_writes) return 0;
        e.wire.emplace_back(p, p + n);
        return n;
      };
      cb.line_pending = [&e] { return e.line_backlog; };
      e.events.packet = [&e](const uint8_t *p, size_t n) { e.received.emplace_back(p, p + n); };
      e.events.up = [&e] { ++e.ups; };
      e.events.down = [&e](const char *why) { e.downs.push_back(reason_of(why)); };
      e.events.reset = [&e](const char *why, std::vector<Bytes> lost) {
        e.resets.push_back(why);
        e.reset_packets.push_back(std::move(lost));
      };
      cb.trace = [&e](const std::string &s) { e.trace.push_back(s); };
      e.lapb = std::make_unique<lapb::Lapb>(c, cb);
      e.lapb->set_events(&e.events);
    }
  }
  void SetUp() override {
    modulo_ = GetParam();
    make(true, false);
  }

  lapb::Frame classify(const Bytes &wire, bool receiver_dte, Bytes *payload = nullptr) const {
    return classify_frame(wire, receiver_dte, modulo_, payload);
  }

  lapb::Lapb &L(int i) { return *ends[i].lapb; }

  // Delivers frames until both directions are quiet.
  void pump() {
    for (int guard = 0; guard < 100000; ++guard) {
      bool moved = false;
      for (int i = 0; i < 2; ++i) {
        feed_queued(i);
        if (ends[i].wire.empty()) continue;
        Bytes w = std::move(ends[i].wire.front());
        ends[i].wire.pop_front();
        moved = true;
        if (filter && !filter(i, w)) continue;
        L(1 - i).on_line_bytes(w.data(), w.size(), now);
      }
      if (!moved) return;
    }
    FAIL() << "the link never went quiet";
  }

  void feed_queued(int i) {
    auto &q = queued_to_send[i];
    while (!q.empty() && L(i).can_send()) {
      Bytes p = packet(q.front());
      ASSERT_TRUE(L(i).send(p.data(), p.size()));
      q.erase(q.begin());
    }
  }

  // Pumps and moves the clock to the next deadline until done() or max_ms have passed.
  bool run_until(const std::function<bool()> &done, int64_t max_ms = 600000) {
    const int64_t end = now + max_ms;
    for (;;) {
      pump();
      if (done()) return true;
      int64_t next = -1;
      for (int i = 0; i < 2; ++i) {
        int64_t d = L(i).deadline_ms();
        if (d >= 0 && (next < 0 || d < next)) next = d;
      }
      if (next < 0 || next > end) return done();
      now = std::max(now, next);
      L(0).tick(now);
      L(1).tick(now);
    }
  }

  void bring_up() {
    L(0).start(now);
    ASSERT_TRUE(run_until([&] { return L(0).is_up() && L(1).is_up(); }, 1000));
  }

  void queue_packets(int from, int count) {
    for (int k = 0; k < count; ++k)
      queued_to_send[from].push_back(next_packet[from]++);
  }

  bool all_delivered(int from) {
    return queued_to_send[from].empty() && L(from).all_acknowledged() &&
           static_cast<int>(ends[1 - from].received.size()) == next_packet[from];
  }

  void expect_in_order(int to) {
    const auto &r = ends[to].received;
    ASSERT_EQ(static_cast<size_t>(next_packet[1 - to]), r.size());
    for (size_t k = 0; k < r.size(); ++k)
      ASSERT_EQ(packet(static_cast<int>(k)), r[k]) << "packet " << k;
  }

  bool has_trace(int i, const std::string &line) {
    const auto &t = ends[i].trace;
    return std::find(t.begin(), t.end(), line) != t.end();
  }
};

TEST_P(LapbPair, SetsUpWithTraceLines) {
  bring_up();
  EXPECT_EQ(1, ends[0].ups);
  EXPECT_EQ(1, ends[1].ups);
  EXPECT_EQ((std::vector<std::string>{"lapb dte disconnected->link-setup sabm-sent",
                                      "lapb dte link-setup->information-transfer ua-received"}),
            ends[0].trace);
  EXPECT_EQ((std::vector<std::string>{"lapb dce disconnected->information-transfer sabm-received"}),
            ends[1].trace);
  EXPECT_TRUE(ends[0].downs.empty() && ends[1].downs.empty());
}

TEST_P(LapbPair, AddressesFollowTheRole) {
  L(0).start(now);
  ASSERT_EQ(1u, ends[0].wire.size());
  lapb::Frame sabm = classify(ends[0].wire.front(), false);
  EXPECT_EQ(FrameKind::sabm, sabm.kind);
  EXPECT_EQ(lapb::kAddressB, sabm.address); // DTE command
  EXPECT_TRUE(sabm.command && sabm.pf);
  pump();
  // The DCE's UA went out with A, as a response, F set.
  ASSERT_TRUE(L(0).is_up());
  Bytes p = packet(1);
  ASSERT_TRUE(L(1).send(p.data(), p.size()));
  ASSERT_FALSE(ends[1].wire.empty());
  lapb::Frame i = classify(ends[1].wire.front(), true);
  EXPECT_EQ(FrameKind::i, i.kind);
  EXPECT_EQ(lapb::kAddressA, i.address); // DCE command
  EXPECT_TRUE(i.command);
}

TEST_P(LapbPair, DataBothWaysWrapsSequenceNumbers) {
  bring_up();
  std::vector<int> ns_seen;
  int polls = 0; // from either end, all the way
  filter = [&](int from, Bytes &w) {
    lapb::Frame f = classify(w, ends[1 - from].dte);
    if (from == 0 && f.kind == FrameKind::i) ns_seen.push_back(f.ns);
    polls += f.command && f.pf;
    return true;
  };
  // Send a burst of 20 before the peer can answer: only the window goes out, and no poll.
  queue_packets(0, 20);
  feed_queued(0);
  int i_frames = 0;
  for (const Bytes &w : ends[0].wire) {
    lapb::Frame f = classify(w, false);
    i_frames += f.kind == FrameKind::i;
    polls += f.command && f.pf;
  }
  EXPECT_EQ(7, i_frames);
  EXPECT_EQ(0, polls);
  // Past the wrap of the numbering: modulo 8 after 7, modulo 128 after 127.
  const int more = modulo_ + 5;
  queue_packets(0, more);
  queue_packets(1, 45 + modulo_);
  ASSERT_TRUE(run_until([&] { return all_delivered(0) && all_delivered(1); }));
  expect_in_order(1);
  expect_in_order(0);
  ASSERT_EQ(static_cast<size_t>(20 + more), ns_seen.size());
  for (size_t k = 0; k < ns_seen.size(); ++k)
    EXPECT_EQ(static_cast<int>(k % static_cast<size_t>(modulo_)), ns_seen[k]); // wraps to 0
  EXPECT_EQ(0u, L(0).stats().i_resent + L(1).stats().i_resent);
  // Every acknowledgement came within the poll delay: the ends never had to ask.
  EXPECT_EQ(0, polls);
  EXPECT_TRUE(L(0).is_up() && L(1).is_up());
}

TEST_P(LapbPair, AnAnswerWithinT2CarriesTheAcknowledgementInsteadOfAnRr) {
  // End 1 takes an I-frame. Answered at once, its I-frame carries N(R) and no RR goes; with
  // nothing to answer, one RR goes when T2 has run. (End 0's polls after its last I-frame are
  // kept off the line: their answers would acknowledge as well.)
  for (bool answer : {true, false}) {
    make(true, false);
    bring_up();
    std::vector<int64_t> rr_at;
    int acked_by_i = -1;
    filter = [&](int from, Bytes &w) {
      lapb::Frame f = classify(w, ends[1 - from].dte);
      if (from == 0) return !(f.kind == FrameKind::rr && f.command && f.pf);
      if (f.kind == FrameKind::rr && !f.command) rr_at.push_back(now);
      if (f.kind == FrameKind::i) acked_by_i = f.nr;
      return true;
    };
    const int64_t t0 = now;
    queue_packets(0, 1);
    pump();
    ASSERT_EQ(1u, ends[1].received.size()) << answer;
    if (answer) {
      Bytes p = packet(7);
      ASSERT_TRUE(L(1).send(p.data(), p.size()));
    }
    ASSERT_TRUE(run_until([&] { return L(0).all_acknowledged(); }, 1000)) << answer;
    run_until([] { return false; }, 100);
    if (answer) {
      EXPECT_EQ(1, acked_by_i);
      EXPECT_TRUE(rr_at.empty());
    } else {
      ASSERT_EQ(1u, rr_at.size());
      EXPECT_EQ(t0 + lapb::Config{}.t2_ms, rr_at[0]);
    }
  }
}

TEST_P(LapbPair, LostIFrameIsRejectedAndSentAgain) {
  bring_up();
  bool dropped = false;
  filter = [&](int from, Bytes &w) {
    lapb::Frame f = classify(w, ends[1 - from].dte);
    if (from == 0 && f.kind == FrameKind::i && f.ns == 2 && !dropped) {
      dropped = true;
      return false;
    }
    return true;
  };
  queue_packets(0, 12);
  ASSERT_TRUE(run_until([&] { return all_delivered(0); }, 1000)); // no timer needed
  expect_in_order(1);
  EXPECT_EQ(1u, L(1).stats().rej_sent);
  EXPECT_EQ(1u, L(0).stats().rej_received);
  EXPECT_TRUE(has_trace(1, "lapb dce information-transfer->information-transfer rej-sent"));
}

TEST_P(LapbPair, LostFramesWithoutFollowersRecoverWithoutT1) {
  // The last frame of a burst (only the poll after it tells), and a frame lost again when it is
  // sent the second time (the second REJ).
  struct Case {
    int ns, times, tracer;
    const char *trace;
  } cases[] = {{4, 1, 0, "lapb dte information-transfer->information-transfer checkpoint-resend"},
               {1, 2, 1, "lapb dce information-transfer->information-transfer rej-sent-again"}};
  for (const Case &c : cases) {
    make(true, false);
    bring_up();
    int dropped = 0;
    filter = [&](int from, Bytes &w) {
      lapb::Frame f = classify(w, ends[1 - from].dte);
      if (from == 0 && f.kind == FrameKind::i && f.ns == c.ns && dropped < c.times)
        return ++dropped, false;
      return true;
    };
    const int64_t t0 = now;
    queue_packets(0, 5);
    ASSERT_TRUE(run_until([&] { return all_delivered(0); }, 1000)) << c.trace;
    expect_in_order(1);
    EXPECT_EQ(c.times, dropped);
    EXPECT_EQ(0u, L(0).stats().t1_expiries);
    EXPECT_LE(now - t0, lapb::Config{}.poll_delay_ms + 100) << c.trace; // well before T1
    EXPECT_TRUE(has_trace(c.tracer, c.trace)) << c.trace;
  }
}

TEST_P(LapbPair, CheckpointPollWaitsForTheLineToDrainAndThenThePollDelay) {
  // The only I-frame is lost while the line still reports bytes of ours: no poll until it has
  // drained, then one poll after the poll delay finds the loss, long before T1.
  bring_up();
  std::vector<int64_t> polls;
  bool dropped = false;
  filter = [&](int from, Bytes &w) {
    lapb::Frame f = classify(w, ends[1 - from].dte);
    if (from == 0 && f.command && f.pf) polls.push_back(now);
    if (from == 0 && f.kind == FrameKind::i && !dropped) return dropped = true, false;
    return true;
  };
  ends[0].line_backlog = 200;
  const int64_t t0 = now;
  queue_packets(0, 1);
  run_until([] { return false; }, 1000);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(polls.empty());
  ends[0].line_backlog = 0;
  const int64_t drained = now;
  ASSERT_TRUE(run_until([&] { return all_delivered(0); }, 3000));
  expect_in_order(1);
  ASSERT_EQ(1u, polls.size());
  const int64_t delay = lapb::Config{}.poll_delay_ms;
  EXPECT_GE(polls[0], drained + delay);
  EXPECT_LE(polls[0], drained + delay + 20); // the drain is seen within a retry interval
  EXPECT_LT(now, t0 + lapb::Config{}.t1_ms);
  EXPECT_EQ(0u, L(0).stats().t1_expiries);
  EXPECT_TRUE(
      has_trace(0, "lapb dte information-transfer->information-transfer checkpoint-resend"));
}

TEST_P(LapbPair, LostLastFrameAndLostAcksRecoverOnT1) {
  bring_up();
  int drops = 0;
  filter = [&](int from, Bytes &w) {
    lapb::Frame f = classify(w, ends[1 - from].dte);
    // The last I-frame of the burst, and the first two acknowledgements of the other end.
    if (from == 0 && f.kind == FrameKind::i && f.ns == 4 && drops == 0) return ++drops, false;
    if (from == 1 && f.kind == FrameKind::rr && drops >= 1 && drops < 3) return ++drops, false;
    return true;
  };
  queue_packets(0, 5);
  const int64_t t0 = now;
  ASSERT_TRUE(run_until([&] { return all_delivered(0); }, 20000));
  expect_in_order(1);
  EXPECT_GE(now - t0, 3000); // T1 had to run out
  EXPECT_GE(L(0).stats().t1_expiries, 1u);
  EXPECT_TRUE(has_trace(0, "lapb dte information-transfer->timer-recovery t1-poll-sent"));
  EXPECT_TRUE(has_trace(0, "lapb dte timer-recovery->information-transfer poll-answered"));
  EXPECT_TRUE(L(0).is_up());
}

TEST_P(LapbPair, NoisyLineLosesNothing) {
  for (bool xon_xoff : {false, true}) {
    lapb::Config cfg;
    cfg.xon_xoff = xon_xoff;
    make(true, false, cfg);
    bring_up();
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pct(0, 9999);
    filter = [&](int, Bytes &w) {
      if (pct(rng) < 300) return false; // a frame lost whole
      for (auto &b : w)
        if (pct(rng) < 20) b = static_cast<uint8_t>(rng());       // 0.2% of the bytes garbled
      if (pct(rng) < 100 && w.size() > 3) w.resize(w.size() / 2); // cut short
      if (xon_xoff && pct(rng) < 2000)                            // the line's own XOFF/XON
        w.insert(w.begin() + static_cast<std::ptrdiff_t>(rng() % w.size()), {0x13, 0x11});
      return true;
    };
    queue_packets(0, 300);
    queue_packets(1, 300);
    ASSERT_TRUE(run_until([&] { return all_delivered(0) && all_delivered(1); })) << xon_xoff;
    expect_in_order(1);
    expect_in_order(0);
    EXPECT_TRUE(ends[0].downs.empty() && ends[1].downs.empty());
    EXPECT_GT(L(0).decoder_stats().bad_fcs + L(1).decoder_stats().bad_fcs, 0u);
  }
}

TEST_P(LapbPair, SilentPeerExhaustsN2) {
  // Set-up that is never answered, then an established link whose line goes dead.
  filter = [](int, Bytes &) { return false; };
  L(0).start(now);
  ASSERT_TRUE(run_until([&] { return !ends[0].downs.empty(); }));
  EXPECT_EQ(DownReason::n2_exhausted, ends[0].downs[0]);
  EXPECT_EQ(30000, now); // N2 = 10 SABMs, 3 s apart
  EXPECT_EQ(State::disconnected, L(0).state());
  EXPECT_TRUE(has_trace(0, "lapb dte link-setup->disconnected n2-exhausted"));

  filter = nullptr;
  ends[0].downs.clear();
  ends[0].wire.clear();
  bring_up();
  filter = [](int, Bytes &) { return false; };
  queue_packets(0, 3);
  const int64_t t0 = now;
  ASSERT_TRUE(run_until([&] { return !ends[0].downs.empty(); }));
  EXPECT_EQ(DownReason::n2_exhausted, ends[0].downs[0]);
  EXPECT_EQ(t0 + 33000, now); // T1 with the frames out, then N2 polls
  EXPECT_FALSE(L(0).is_up());
  EXPECT_EQ(0u, L(0).queued());
}

TEST_P(LapbPair, BusyReceiverHoldsTheSenderWithoutLosingTheLink) {
  bring_up();
  L(1).set_busy(true);
  pump();
  EXPECT_TRUE(L(0).peer_busy());
  queue_packets(0, 10);
  run_until([] { return false; }, 120000); // four times N2 x T1
  EXPECT_TRUE(L(0).is_up() && L(1).is_up());
  EXPECT_TRUE(ends[1].received.empty());
  EXPECT_TRUE(has_trace(0, "lapb dte information-transfer->timer-recovery t1-poll-sent"));
  L(1).set_busy(false);
  ASSERT_TRUE(run_until([&] { return all_delivered(0); }, 10000));
  expect_in_order(1);
  EXPECT_FALSE(L(0).peer_busy());
}

TEST_P(LapbPair, BusyWhileFramesAreInFlightDropsThemAndAsksAgain) {
  bring_up();
  queue_packets(0, 4);
  feed_queued(0); // four I-frames on the wire
  L(1).set_busy(true);
  pump();
  EXPECT_TRUE(ends[1].received.empty());
  L(1).set_busy(false);
  ASSERT_TRUE(run_until([&] { return all_delivered(0); }, 10000));
  expect_in_order(1);
}

TEST_P(LapbPair, EndsOfTheSameRoleNeverComeUp) {
  for (bool dte : {true, false}) {
    make(dte, dte);
    now = 0;
    L(0).start(now);
    L(1).start(now);
    ASSERT_TRUE(run_until([&] { return !ends[0].downs.empty() && !ends[1].downs.empty(); }));
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(0, ends[i].ups) << dte;
      EXPECT_EQ(DownReason::n2_exhausted, ends[i].downs[0]);
      EXPECT_GE(L(i).stats().frames_ignored, 10u); // the other's SABMs came as responses
      // Said once for the attempt, with the address that gave it away.
      const std::string said = std::string("lapb ") + (dte ? "dte" : "dce") +
                               " peer has the same role: its commands come with address " +
                               (dte ? "0x01" : "0x03");
      EXPECT_EQ(1, std::count(ends[i].trace.begin(), ends[i].trace.end(), said)) << dte;
    }
  }
}

TEST_P(LapbPair, CrossingSabmsBringTheLinkUp) {
  L(0).start(now);
  L(1).start(now);
  ASSERT_TRUE(run_until([&] { return L(0).is_up() && L(1).is_up(); }, 1000));
  EXPECT_EQ(0, now); // at once, not on T1
  EXPECT_EQ(1, ends[0].ups);
  EXPECT_EQ(1, ends[1].ups);
  EXPECT_TRUE(has_trace(0, "lapb dte link-setup->information-transfer sabm-collision"));
  queue_packets(0, 3);
  queue_packets(1, 3);
  ASSERT_TRUE(run_until([&] { return all_delivered(0) && all_delivered(1); }));
  EXPECT_EQ(0u, L(0).stats().frames_ignored + L(1).stats().frames_ignored - 2); // the two UAs
}

// The first end's SABM is lost (the other end was still in character mode and took it as
// characters); the other end's SABM then finds it in link set-up. Both come up at once on
// that SABM, whatever order the frames arrive in, and the late UA changes nothing.
TEST_P(LapbPair, CrossingSabmsWithTheFirstLostComeUpAtOnce) {
  for (int first : {0, 1}) {
    make(true, false);
    now = 0;
    L(first).start(now);
    ends[first].wire.clear(); // swallowed
    now = 700;
    L(1 - first).start(now);
    ASSERT_TRUE(run_until([&] { return L(0).is_up() && L(1).is_up(); }, 100)) << first;
    EXPECT_EQ(700, now) << "the link waited for a timer";
    EXPECT_TRUE(has_trace(first, std::string("lapb ") + (first == 0 ? "dte" : "dce") +
                                     " link-setup->information-transfer sabm-collision"));
    EXPECT_EQ(1, ends[0].ups);
    EXPECT_EQ(1, ends[1].ups);
    // I-frames flow at once both ways; nothing is reset or lost.
    queue_packets(0, 4);
    queue_packets(1, 4);
    ASSERT_TRUE(run_until([&] { return all_delivered(0) && all_delivered(1); }, 100));
    expect_in_order(0);
    expect_in_order(1);
    EXPECT_TRUE(ends[0].resets.empty() && ends[1].resets.empty());
    EXPECT_TRUE(ends[0].downs.empty() && ends[1].downs.empty());
  }
}

// A reset with I-frames in flight: the peer's SABM while ours are unacknowledged. The link
// stays up, the layer above hears of the reset with every packet that was queued and not
// acknowledged, in order, and sequence numbers start again.
TEST_P(LapbPair, LinkResetWithFramesInFlightGivesThemBack) {
  bring_up();
  queue_packets(0, 2);
  ASSERT_TRUE(run_until([&] { return all_delivered(0); }, 1000));
  filter = [](int from, const Bytes &) { return from != 0; }; // 0's frames are lost
  queue_packets(0, 5);
  pump();
  ASSERT_EQ(5u, L(0).queued());
  filter = nullptr;
  L(1).start(now); // the peer resets the link
  pump();
  ASSERT_EQ(1u, ends[0].resets.size());
  EXPECT_EQ("sabm-received", ends[0].resets[0]);
  ASSERT_EQ(5u, ends[0].reset_packets[0].size());
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(packet(2 + k), ends[0].reset_packets[0][k]) << k;
  EXPECT_TRUE(ends[0].downs.empty());
  EXPECT_EQ(2, ends[0].ups); // up again at once
  EXPECT_TRUE(L(0).is_up() && L(1).is_up());
  EXPECT_TRUE(L(0).all_acknowledged());
  EXPECT_TRUE(has_trace(0, "lapb dte information-transfer->information-transfer "
                           "sabm-received-reset"));
  // The peer that reset it hears of its own reset too, once its UA has come.
  ASSERT_EQ(1u, ends[1].resets.size());
  EXPECT_TRUE(ends[1].downs.empty());
  // Numbering starts at 0 again: new packets get through in order.
  const size_t before = ends[1].received.size();
  queue_packets(0, 3);
  ASSERT_TRUE(
      run_until([&] { return queued_to_send[0].empty() && L(0).all_acknowledged(); }, 1000));
  EXPECT_EQ(before + 3, ends[1].received.size());
  EXPECT_EQ(packet(9), ends[1].received.back());
}

// A SABM that end 0 never sent reaches end 1 while I-frames go both ways (a stray frame on the
// line): end 1 resets its numbering, answers UA and polls before it sends I-frames of the new
// numbering. End 0 takes that UA, which answers nothing of its own, for what it says (the
// peer's numbering is at 0 again) and sets the link up again itself, instead of reading the
// peer's new N(R) as acknowledgements of frames that never arrived; end 0's old frames still on
// the way acknowledge nothing of end 1's new ones. Every packet is either received or given back to
// the layer above by a reset, none lost without a word, and new packets get through in order.
TEST_P(LapbPair, UnaskedUaAfterAStraySabmResetsTheLinkHere) {
  bring_up();
  queue_packets(0, 2);
  queue_packets(1, 2);
  ASSERT_TRUE(run_until([&] { return all_delivered(0) && all_delivered(1); }, 1000));
  queue_packets(0, 3);
  queue_packets(1, 3);
  feed_queued(0);
  feed_queued(1); // on the wire, not yet delivered
  const uint8_t sabm[2] = {lapb::kAddressB, static_cast<uint8_t>(modulo_ == 128 ? 0x7F : 0x3F)};
  Bytes stray;
  hdlc::encode(sabm, sizeof sabm, false, stray);
  L(1).on_line_bytes(stray.data(), stray.size(), now);
  // End 1's layer has more to send at once: end 0's frames still on the way carry N(R) of the
  // old numbering, which must not acknowledge them.
  queue_packets(1, 3);
  feed_queued(1);
  ASSERT_TRUE(
      run_until([&] { return L(0).is_up() && L(1).is_up() && ends[0].resets.size() >= 1; }, 10000));
  pump();
  EXPECT_TRUE(has_trace(0, "lapb dte information-transfer->link-setup ua-unsolicited"));
  EXPECT_TRUE(ends[0].downs.empty() && ends[1].downs.empty());
  for (int from = 0; from < 2; ++from) {
    std::vector<Bytes> accounted = ends[1 - from].received;
    for (const auto &given_back : ends[from].reset_packets)
      accounted.insert(accounted.end(), given_back.begin(), given_back.end());
    for (int k = 0; k < next_packet[from]; ++k)
      EXPECT_NE(std::find(accounted.begin(), accounted.end(), packet(k)), accounted.end())
          << "packet " << k << " of end " << from << " lost without a word";
  }
  const size_t before[2] = {ends[0].received.size(), ends[1].received.size()};
  queue_packets(0, 3);
  queue_packets(1, 3);
  ASSERT_TRUE(run_until(
      [&] {
        return queued_to_send[0].empty() && queued_to_send[1].empty() && L(0).all_acknowledged() &&
               L(1).all_acknowledged();
      },
      10000));
  EXPECT_EQ(before[0] + 3, ends[0].received.size());
  EXPECT_EQ(before[1] + 3, ends[1].received.size());
  EXPECT_EQ(packet(next_packet[0] - 1), ends[1].received.back());
  EXPECT_EQ(packet(next_packet[1] - 1), ends[0].received.back());
}

TEST_P(LapbPair, DisconnectReportsDiscOnBothEnds) {
  bring_up();
  L(1).stop(now);
  ASSERT_TRUE(run_until([&] { return L(1).state() == State::disconnected; }, 1000));
  ASSERT_EQ(1u, ends[0].downs.size());
  EXPECT_EQ(DownReason::disc, ends[0].downs[0]);
  ASSERT_EQ(1u, ends[1].downs.size());
  EXPECT_EQ(DownReason::disc, ends[1].downs[0]);
  EXPECT_TRUE(has_trace(1, "lapb dce information-transfer->disconnect-request disc-sent"));
  EXPECT_TRUE(has_trace(1, "lapb dce disconnect-request->disconnected ua-received"));
  Bytes p = packet(0);
  EXPECT_FALSE(L(0).send(p.data(), p.size()));
}

// A hand-made peer for frames the real one never sends.
class LapbRaw : public LapbPair {
protected:
  void SetUp() override {
    modulo_ = 8; // the hand-made frames are numbered modulo 8 unless a test says otherwise
    make(true, false);
  }
  void inject(std::initializer_list<uint8_t> frame) {
    Bytes f(frame), w;
    hdlc::encode(f.data(), f.size(), false, w);
    L(0).on_line_bytes(w.data(), w.size(), now);
  }
  lapb::Frame last_sent(Bytes *info = nullptr) {
    EXPECT_FALSE(ends[0].wire.empty());
    return ends[0].wire.empty() ? lapb::Frame{} : classify(ends[0].wire.back(), false, info);
  }
};

TEST_F(LapbRaw, InvalidFramesAreRejectedWithTheRightBits) {
  struct Case {
    std::vector<uint8_t> frame;
    uint8_t bits;
  } cases[] = {
      {{0x03, 0x0D}, lapb::fault_w},                       // supervisory type 3
      {{0x03, 0x6F}, lapb::fault_w},                       // SABME
      {{0x03, 0x01, 0x55}, lapb::fault_w | lapb::fault_x}, // RR with an information field
      {{0x03, 0x81}, lapb::fault_z},                       // RR acknowledging a frame never sent
  };
  for (const Case &c : cases) {
    make(true, false);
    bring_up();
    ends[0].wire.clear();
    Bytes w;
    hdlc::encode(c.frame.data(), c.frame.size(), false, w);
    L(0).on_line_bytes(w.data(), w.size(), now);
    Bytes info;
    lapb::Frame f = last_sent(&info);
    EXPECT_EQ(FrameKind::frmr, f.kind);
    ASSERT_EQ(3u, info.size());
    EXPECT_EQ(c.frame[1], info[0]);
    EXPECT_EQ(c.bits, info[2]);
    EXPECT_EQ(State::frame_reject, L(0).state());
    EXPECT_TRUE(ends[0].downs.empty());
    ASSERT_EQ(1u, ends[0].resets.size()); // a reset, not a loss
    EXPECT_EQ("frmr-sent", ends[0].resets[0]);
    // The peer resets the link.
    ends[0].wire.clear();
    L(1).start(now);
    ASSERT_TRUE(run_until([&] { return L(0).is_up() && L(1).is_up(); }, 1000));
  }
}

TEST_F(LapbRaw, TooLongInformationFieldIsRejected) {
  bring_up();
  ends[0].wire.clear();
  Bytes f(2 + 136, 0x41), w, info;
  f[0] = 0x03;
  f[1] = 0x00;
  hdlc::encode(f.data(), f.size(), false, w);
  L(0).on_line_bytes(w.data(), w.size(), now);
  EXPECT_EQ(FrameKind::frmr, last_sent(&info).kind);
  ASSERT_EQ(3u, info.size());
  EXPECT_EQ(lapb::fault_y, info[2]);
  EXPECT_TRUE(ends[0].received.empty());
}

// An FRMR from the peer: this end sets the link up again at once (SABM), the layer above hears
// of a reset, and the link is up again on the peer's UA without waiting for any timer.
TEST_F(LapbRaw, FrmrReceivedResetsTheLinkAtOnce) {
  bring_up();
  queue_packets(0, 1);
  feed_queued(0);
  ends[0].wire.clear(); // the I-frame is in flight
  inject({0x01, 0x87, 0x00, 0x00, 0x01});
  EXPECT_EQ(FrameKind::sabm, last_sent().kind);
  EXPECT_EQ(State::link_setup, L(0).state());
  EXPECT_TRUE(ends[0].downs.empty());
  ASSERT_EQ(1u, ends[0].resets.size());
  EXPECT_EQ("frmr-received", ends[0].resets[0]);
  EXPECT_EQ(1u, ends[0].reset_packets[0].size());
  EXPECT_TRUE(has_trace(0, "lapb dte information-transfer->link-setup frmr-received"));
  ends[0].wire.clear();
  inject({0x01, 0x73}); // UA, F
  EXPECT_TRUE(L(0).is_up());
  EXPECT_EQ(2, ends[0].ups);
  EXPECT_TRUE(ends[0].downs.empty());
}

// A peer that rejects whatever it gets, or sends nonsense after every set-up: the resets stop
// after N2 in a row without a frame getting through, and the link goes down.
TEST_F(LapbRaw, ResetsWithoutProgressEndAfterN2) {
  for (bool nonsense : {false, true}) {
    make(true, false);
    bring_up();
    int rounds = 0;
    while (ends[0].downs.empty() && rounds++ < 40) {
      if (nonsense)
        inject({0x03, 0x0D}); // undefined control field: this end rejects it
      else
        inject({0x01, 0x87, 0x00, 0x00, 0x01}); // FRMR
      inject({0x03, 0x3F}); // the peer's SABM (after our FRMR), or taken as nothing
      inject({0x01, 0x73}); // UA (to our SABM), or ignored
    }
    ASSERT_EQ(1u, ends[0].downs.size()) << nonsense;
    EXPECT_EQ(DownReason::n2_exhausted, ends[0].downs[0]);
    EXPECT_LE(rounds, 11) << nonsense;
    EXPECT_TRUE(has_trace(0, "lapb dte information-transfer->disconnected n2-exhausted"));
  }
}

// An end whose FRMR is never answered gives up after N2, as in timer recovery: with a DISC,
// so that a peer that still hears it goes down too.
TEST_F(LapbRaw, UnansweredFrmrEndsWithDiscAfterN2) {
  bring_up();
  inject({0x03, 0x0D}); // undefined control field: this end rejects it
  ASSERT_EQ(State::frame_reject, L(0).state());
  int frmrs = 1;
  while (ends[0].downs.empty() && now < 60000) {
    ends[0].wire.clear();
    now += 3000;
    L(0).tick(now);
    if (ends[0].downs.empty() && !ends[0].wire.empty() && last_sent().kind == FrameKind::frmr)
      ++frmrs;
  }
  ASSERT_EQ(1u, ends[0].downs.size());
  EXPECT_EQ(DownReason::n2_exhausted, ends[0].downs[0]);
  EXPECT_EQ(10, frmrs); // N2 transmissions of the FRMR
  EXPECT_EQ(FrameKind::disc, last_sent().kind);
  EXPECT_EQ(State::disconnected, L(0).state());
  EXPECT_TRUE(has_trace(0, "lapb dte frame-reject->disconnected n2-exhausted"));
}

TEST_F(LapbRaw, PeerDmAndDiscTakeTheLinkDown) {
  struct Case {
    std::vector<uint8_t> frame;
    DownReason why;
  } cases[] = {{{0x01, 0x1F}, DownReason::dm}, {{0x03, 0x53}, DownReason::disc}};
  for (const Case &c : cases) {
    make(true, false);
    bring_up();
    Bytes w;
    hdlc::encode(c.frame.data(), c.frame.size(), false, w);
    L(0).on_line_bytes(w.data(), w.size(), now);
    ASSERT_EQ(1u, ends[0].downs.size());
    EXPECT_EQ(c.why, ends[0].downs[0]);
    EXPECT_EQ(State::disconnected, L(0).state());
  }
}

TEST_F(LapbRaw, DisconnectedEndAnswersPollsWithDm) {
  inject({0x03, 0x11}); // RR command, P
  EXPECT_EQ(FrameKind::dm, last_sent().kind);
  inject({0x03, 0x53}); // DISC
  EXPECT_EQ(FrameKind::dm, last_sent().kind);
  EXPECT_EQ(State::disconnected, L(0).state());
}

TEST_F(LapbRaw, AnyBytesInAnyStateNeverBreakTheEnd) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    Bytes f(rng() % 12 + 2);
    for (auto &b : f)
      b = static_cast<uint8_t>(rng());
    f[0] = (rng() & 1) ? 0x01 : 0x03;
    if (rng() % 3 == 0) f.resize(2);
    Bytes w;
    hdlc::encode(f.data(), f.size(), false, w);
    L(0).on_line_bytes(w.data(), w.size(), now);
    Bytes noise(rng() % 40);
    for (auto &b : noise)
      b = static_cast<uint8_t>(rng());
    L(0).on_line_bytes(noise.data(), noise.size(), now);
    now += 700;
    L(0).tick(now);
    ends[0].wire.clear();
    if (round % 20 == 0) L(0).start(now);
  }
  SUCCEED();
}

TEST_P(LapbPair, OutputTheLineRefusesWaitsAndGoesLater) {
  ends[0].refuse_writes = true;
  L(0).start(now);
  EXPECT_TRUE(ends[0].wire.empty());
  EXPECT_GT(L(0).pending_out(), 0u);
  EXPECT_EQ(now + 10, L(0).deadline_ms());
  ends[0].refuse_writes = false;
  L(0).flush();
  ASSERT_TRUE(run_until([&] { return L(0).is_up() && L(1).is_up(); }, 1000));
}

} // namespace

namespace {

// A frame takes longer than T1 to cross a 300 bit/s line: the link must neither give up nor
// send frames again while its own frames are still going out.
// k at the top of the numbering (7, or 127): a full window goes out before any answer, the
// sender then waits, and the window slides on round the wrap without a loss or a repeat.
TEST_P(LapbPair, AFullWindowAtTheTopOfTheNumbering) {
  lapb::Config c;
  c.window = modulo_ - 1;
  c.queue_limit = 4 * static_cast<size_t>(modulo_);
  make(true, false, c);
  bring_up();
  std::vector<int> ns_seen;
  filter = [&](int from, Bytes &w) {
    const lapb::Frame f = classify(w, ends[1 - from].dte);
    if (from == 0 && f.kind == FrameKind::i) ns_seen.push_back(f.ns);
    return true;
  };
  queue_packets(0, 3 * modulo_);
  feed_queued(0);
  int i_frames = 0;
  for (const Bytes &w : ends[0].wire)
    i_frames += classify(w, false).kind == FrameKind::i;
  EXPECT_EQ(modulo_ - 1, i_frames); // the whole window, and not one frame more
  ASSERT_TRUE(run_until([&] { return all_delivered(0); }));
  expect_in_order(1);
  ASSERT_EQ(static_cast<size_t>(3 * modulo_), ns_seen.size());
  for (size_t k = 0; k < ns_seen.size(); ++k)
    ASSERT_EQ(static_cast<int>(k % static_cast<size_t>(modulo_)), ns_seen[k]) << k;
  EXPECT_EQ(0u, L(0).stats().i_resent);
}

// Ends numbered differently never come up: each answers the other's set-mode command with DM
// (SABME is a control field a modulo-8 end does not implement, and SABM one a modulo-128 end
// does not), and the one that asked gives up with dm.
TEST_P(LapbPair, EndsOfTwoNumberingsRefuseEachOther) {
  const int other = modulo_ == 8 ? 128 : 8;
  make(true, false, {}, other);
  std::vector<FrameKind> answers;
  filter = [&](int from, Bytes &w) {
    if (from == 1) answers.push_back(classify_frame(w, true, other).kind);
    return true;
  };
  L(0).start(now);
  pump();
  EXPECT_EQ(std::vector<FrameKind>{FrameKind::dm}, answers);
  EXPECT_FALSE(L(0).is_up());
  EXPECT_FALSE(L(1).is_up());
  ASSERT_EQ(1u, ends[0].downs.size());
  EXPECT_EQ(DownReason::dm, ends[0].downs[0]);
  EXPECT_EQ(0, ends[1].ups);

  // Both setting the link up at once: each, in link set-up, answers the other's DM.
  make(true, false, {}, other);
  L(0).start(now);
  L(1).start(now);
  pump();
  for (End &e : ends) {
    ASSERT_EQ(1u, e.downs.size());
    EXPECT_EQ(DownReason::dm, e.downs[0]);
    EXPECT_EQ(0, e.ups);
  }
}

INSTANTIATE_TEST_SUITE_P(Moduli, LapbPair, ::testing::Values(8, 128),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return "Modulo" + std::to_string(i.param);
                         });

// Modulo 128 on the wire: SABME, two control octets in I and supervisory frames (N(S) and N(R)
// 0..127, P/F in the second octet), the unnumbered frames as modulo 8, FRMR with five octets of
// information; a SABM taken while up is a control field this end does not implement.
TEST_F(LapbRaw, Modulo128FramesOnTheWire) {
  modulo_ = 128;
  make(true, false);
  L(0).start(now);
  ASSERT_FALSE(ends[0].wire.empty());
  Bytes raw;
  hdlc::Decoder d;
  d.feed(ends[0].wire.back().data(), ends[0].wire.back().size(),
         [&](const uint8_t *p, size_t n) { raw.assign(p, p + n); });
  EXPECT_EQ((Bytes{0x01, 0x7F}), raw); // SABME, P, from the DTE with address B
  inject({0x01, 0x73});                // UA, F
  ASSERT_TRUE(L(0).is_up());

  struct Case {
    FrameKind kind;
    bool pf;
    uint8_t ns, nr;
    Bytes control;
  };
  const Case controls[] = {
      {FrameKind::i, false, 0, 0, {0x00, 0x00}},     {FrameKind::i, true, 127, 127, {0xFE, 0xFF}},
      {FrameKind::i, false, 64, 1, {0x80, 0x02}},    {FrameKind::rr, true, 0, 100, {0x01, 0xC9}},
      {FrameKind::rnr, false, 0, 127, {0x05, 0xFE}}, {FrameKind::rej, false, 0, 5, {0x09, 0x0A}},
      {FrameKind::sabm, true, 0, 0, {0x7F}},         {FrameKind::ua, true, 0, 0, {0x73}},
      {FrameKind::disc, false, 0, 0, {0x43}},        {FrameKind::dm, true, 0, 0, {0x1F}},
  };
  for (const Case &c : controls) {
    SCOPED_TRACE(lapb::frame_kind_name(c.kind));
    uint8_t out[2] = {0, 0};
    const size_t n = lapb::encode_control(out, c.kind, c.pf, c.ns, c.nr, 128);
    ASSERT_EQ(c.control, Bytes(out, out + n));
    Bytes frame{c.kind == FrameKind::ua || c.kind == FrameKind::dm ? uint8_t{0x01} : uint8_t{0x03}};
    frame.insert(frame.end(), c.control.begin(), c.control.end());
    const lapb::Frame f = lapb::decode_frame(frame.data(), frame.size(), true, 135, 128);
    EXPECT_EQ(c.kind, f.kind);
    EXPECT_EQ(c.pf, f.pf);
    EXPECT_EQ(c.kind == FrameKind::i ? c.ns : 0, f.ns);
    EXPECT_EQ(c.control.size() == 2 ? c.nr : 0, f.nr);
  }

  // An RR acknowledging a frame never sent: FRMR with the rejected two-octet control field,
  // V(S) and V(R) shifted by one, C/R clear (it was a command), Z.
  ends[0].wire.clear();
  inject({0x03, 0x01, 0x0A});
  Bytes info;
  lapb::Frame frmr = last_sent(&info);
  EXPECT_EQ(FrameKind::frmr, frmr.kind);
  EXPECT_EQ((Bytes{0x01, 0x0A, 0x00, 0x00, lapb::fault_z}), info);

  // Reset by the peer with SABME, then a SABM (modulo 8's) while up: FRMR, W.
  inject({0x03, 0x7F});
  ASSERT_TRUE(L(0).is_up());
  ends[0].wire.clear();
  inject({0x03, 0x3F});
  frmr = last_sent(&info);
  EXPECT_EQ(FrameKind::frmr, frmr.kind);
  EXPECT_EQ((Bytes{0x3F, 0x00, 0x00, 0x00, lapb::fault_w}), info);
  // An I or S frame cut after its first control octet is no frame of this link.
  EXPECT_EQ(FrameKind::invalid,
            lapb::decode_frame(Bytes{0x03, 0x01}.data(), 2, true, 135, 128).kind);
}

TEST(LapbSlowLine, FramesLongerThanT1) {
  struct Wire {
    std::deque<uint8_t> tx;
    int64_t budget = 0;
  } wire[2];
  std::unique_ptr<lapb::Lapb> end[2];
  std::vector<Bytes> got[2];
  stack::LinkEventFns events[2];
  int downs = 0;
  for (int i = 0; i < 2; ++i) {
    lapb::Config c;
    c.dte = i == 0;
    lapb::Lapb::Callbacks cb;
    cb.write_line = [&wire, i](const uint8_t *p, size_t n) {
      wire[i].tx.insert(wire[i].tx.end(), p, p + n);
      return n;
    };
    cb.line_pending = [&wire, i] { return wire[i].tx.size(); };
    events[i].packet = [&got, i](const uint8_t *p, size_t n) { got[i].emplace_back(p, p + n); };
    events[i].down = [&downs](const char *) { ++downs; };
    end[i] = std::make_unique<lapb::Lapb>(c, cb);
    end[i]->set_events(&events[i]);
  }
  const int count = 12;
  int sent[2] = {0, 0};
  end[0]->start(0);
  for (int64_t now = 10;
       now < 20 * 60 * 1000 && !(got[0].size() == count && got[1].size() == count); now += 10) {
    for (int i = 0; i < 2; ++i) {
      wire[i].budget += 3; // 300 bit/s: 3 bits in 10 ms, 10 bits a byte
      Bytes arrived;
      while (!wire[i].tx.empty() && wire[i].budget >= 10) {
        arrived.push_back(wire[i].tx.front());
        wire[i].tx.pop_front();
        wire[i].budget -= 10;
      }
      if (wire[i].tx.empty()) wire[i].budget = std::min<int64_t>(wire[i].budget, 10);
      if (!arrived.empty()) end[1 - i]->on_line_bytes(arrived.data(), arrived.size(), now);
      while (end[i]->can_send() && sent[i] < count) {
        Bytes p = packet(sent[i]++, 135);
        end[i]->send(p.data(), p.size());
      }
      end[i]->tick(now);
    }
  }
  EXPECT_EQ(0, downs);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(static_cast<size_t>(count), got[i].size());
    for (int k = 0; k < count; ++k)
      EXPECT_EQ(packet(k, 135), got[i][static_cast<size_t>(k)]);
    EXPECT_EQ(0u, end[i]->stats().i_resent);
  }
}

} // namespace
