// The driver's requests on its core, without sockets: a segment of the test's own, the sim
// line, a manual clock.
#include <algorithm>

#include "core_fixture.h"
#include "support/case_name.h"

using namespace velmard;

namespace {

TEST_F(CoreTest, DeviceStatusAtLoad) {
  ASSERT_EQ(request(0, fn_read_status, status), 0);
  const int16_t expect[6] = {1, 1, 0, 1, 0, 0}; // W, version, revision, PAD, port, PVCs
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(seg.get(status + 2 * i), expect[i]) << "word " << i;
  ASSERT_EQ(request(0, fn_read_line, chars), 0);
  const int16_t line[6] = {7, 8, 0, 0, 0, 1}; // 9600 8N1, stop code 0, XON/XOFF off, DTE
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(seg.get(chars + 2 * i), line[i]) << "word " << i;
}

TEST_F(CoreTest, ResetPortOpensTheSimAndPortZeroClosesIt) {
  EXPECT_EQ(reset_port(1), 0);
  ASSERT_EQ(request(0, fn_read_status, status), 0);
  EXPECT_EQ(seg.get(status), 2);
  EXPECT_EQ(seg.get(status + offsetof(DeviceStatus, port)), 1);
  // Port 2 has no line here, port 3 does not exist: refused, nothing changes.
  EXPECT_EQ(reset_port(2), illegal_port);
  EXPECT_EQ(reset_port(3), illegal_port);
  EXPECT_EQ(reset_port(-1), illegal_port);
  EXPECT_EQ(driver.device_state(), device_char);
  EXPECT_EQ(reset_port(0), 0);
  ASSERT_EQ(request(0, fn_read_status, status), 0);
  EXPECT_EQ(seg.get(status), 1);
  EXPECT_EQ(seg.get(status + offsetof(DeviceStatus, port)), 0);
  EXPECT_TRUE(trace.has("device state 2 -> 1"));
}

TEST_F(CoreTest, EveryFunctionCodeIsServed) {
  for (int f = 0; f < function_count; ++f) {
    const int r = request(0, f, status, seg.word(1), seg.word(1), seg.word(0));
    if (f == fn_unused_24 || f == fn_unused_25)
      EXPECT_EQ(r, illegal_function) << f;
    else
      EXPECT_NE(r, illegal_function) << f;
  }
  EXPECT_EQ(request(0, function_count), illegal_function);
  EXPECT_EQ(request(0, -1), illegal_function);
}

TEST_F(CoreTest, BadBlocksAndAddressesGetErrorsNotCrashes) {
  // Blocks that cannot be used are refused as a whole.
  EXPECT_EQ(driver.call(65530), unsigned(block_out_of_bounds));
  EXPECT_EQ(driver.call(70000), unsigned(block_out_of_bounds));
  const int16_t good[9] = {
      segno, (int16_t)fn, (int16_t)dev, (int16_t)chan, (int16_t)result, (int16_t)status, 0, 0, 0};
  auto call_with = [&](int word, int16_t value) {
    for (int i = 0; i < 9; ++i)
      seg.set(block + 2 * i, i == word ? value : good[i]);
    seg.set(fn, 1);
    seg.set(chan, 0);
    seg.set(result, -1);
    const unsigned e = driver.call(block);
    return e ? -1000 - int(e) : seg.get(result);
  };
  EXPECT_EQ(call_with(0, segno + 1), -1000 - block_wrong_segment);
  EXPECT_EQ(call_with(4, 0), -1000 - block_bad_result);
  EXPECT_EQ(call_with(4, -1), -1000 - block_bad_result); // 65535: a word does not fit
  // Pointer words that lead nowhere: the code that names them.
  EXPECT_EQ(call_with(1, 0), illegal_function);
  EXPECT_EQ(call_with(1, -1), illegal_function);
  EXPECT_EQ(call_with(2, 0), illegal_device);
  EXPECT_EQ(call_with(3, -1), illegal_channel);
  EXPECT_EQ(call_with(3, static_cast<int16_t>(dev)), 0); // the device word holds 0: channel 0
  // Parameters that lead outside the segment or are too short for what they name.
  EXPECT_EQ(call_with(5, 0), illegal_data_type);
  EXPECT_EQ(call_with(5, static_cast<int16_t>(65530)), illegal_data_type);
  seg.set(dev, 1);
  EXPECT_EQ(request(0, fn_read_status, status), illegal_device);
  seg.set(dev, 0);
  EXPECT_EQ(request(16, fn_read_status, status), illegal_channel);
  EXPECT_EQ(request(-1, fn_read_status, status), illegal_channel);

  // A read of 131 bytes into a buffer that ends past the segment, and a count word at the end.
  ASSERT_EQ(reset_port(1), 0);
  const uint16_t cap = seg.word(131), count = seg.word(0);
  EXPECT_EQ(request(0, fn_read_data, static_cast<uint16_t>(65536 - 100), cap, count),
            illegal_data_type);
  EXPECT_EQ(request(0, fn_read_data, buf, cap, 65535), illegal_data_type);
  EXPECT_EQ(request(0, fn_read_data, buf, seg.word(-5), count), illegal_data_type);
  EXPECT_EQ(request(0, fn_write_data, static_cast<uint16_t>(65000), seg.word(600), count),
            illegal_data_type);
  // An event whose flag word lies outside.
  EXPECT_EQ(request(0, fn_arm_event, seg.word(1), seg.word(-1), seg.word(6)), illegal_data_type);
  EXPECT_EQ(request(0, fn_arm_event, seg.word(1), 0, seg.word(6)), illegal_data_type);
}

TEST_F(CoreTest, CharacterModeGreetsEchoesAndCarriesChannelZeroOnly) {
  ASSERT_EQ(reset_port(1), 0);
  advance(300);
  const std::string greeting = read_data(0, 300);
  EXPECT_NE(greeting.find("access port"), std::string::npos) << greeting;
  EXPECT_EQ(write_data(0, "hi\r"), 3);
  advance(20);
  EXPECT_EQ(read_data(0), "hi\r\n");
  // Channel 0 reads connected, the others have nothing in character mode.
  const uint16_t st = seg.word(-1), cause = seg.word(-1);
  EXPECT_EQ(request(0, fn_chan_state, st, cause), 0);
  EXPECT_EQ(seg.get(st), 3);
  EXPECT_EQ(request(5, fn_chan_state, st, cause), 0);
  EXPECT_EQ(seg.get(st), 0);
  int res;
  EXPECT_EQ(write_data(5, "x", &res), -1);
  EXPECT_EQ(res, illegal_char_rq);
  EXPECT_EQ(request(3, fn_wait_call), illegal_char_rq);
}

// Read data's fourth word says whether more input waits after what it took: 1 while bytes are
// left, 0 once the input is empty (the console reads again at once on 1).
TEST_F(CoreTest, ReadDataSaysWhetherMoreInputWaits) {
  ASSERT_EQ(reset_port(1), 0);
  advance(300);
  while (!read_data(0, 1000).empty()) {
  }
  EXPECT_EQ(write_data(0, "abcd\r"), 5);
  advance(20);
  const uint16_t cap = seg.word(2), count = seg.word(-1), more = seg.word(-1);
  ASSERT_EQ(request(0, fn_read_data, buf, cap, count, more), 0);
  EXPECT_EQ(seg.bytes(buf, static_cast<size_t>(seg.get(count))), "ab");
  EXPECT_EQ(seg.get(more), 1);
  seg.set(cap, 100);
  ASSERT_EQ(request(0, fn_read_data, buf, cap, count, more), 0);
  EXPECT_EQ(seg.bytes(buf, static_cast<size_t>(seg.get(count))), "cd\r\n");
  EXPECT_EQ(seg.get(more), 0);
}

// The console's data loops issue requests on every pass and then poll the keyboard, which
// sleeps unless the driver signals activity: a request's own outputs must not count, or the
// loops would never sleep.
TEST_F(CoreTest, RequestsAloneAreNoActivityButReceivedDataIs) {
  ASSERT_EQ(reset_port(1), 0);
  advance(1000);
  read_data(0, 1000);
  driver.take_activity();
  advance(100);
  EXPECT_FALSE(driver.take_activity()); // an idle line
  for (int i = 0; i < 3; ++i) {
    io_status(0);
    const uint16_t st = seg.word(-1), cause = seg.word(-1);
    EXPECT_EQ(request(0, fn_chan_state, st, cause), 0);
    EXPECT_EQ(read_data(0), "");
  }
  EXPECT_FALSE(driver.take_activity());
  // Activity from before a request is kept through it.
  EXPECT_EQ(write_data(0, "x"), 1);
  advance(20);
  io_status(0);
  EXPECT_TRUE(driver.take_activity()); // the echo came in
  EXPECT_EQ(read_data(0), "x");
}

// What a write sets going is activity once it happens: the queue that was full takes data
// again, and then all of it has been sent. The write itself is not.
TEST_F(CoreTest, OutputDrainingAfterAWriteIsActivity) {
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(request(0, 8), 0); // DTR off: the access port echoes nothing
  advance(1000);
  read_data(0, 1000);
  driver.take_activity();
  // The queue takes 1024 and the line's FIFO 64 at once.
  ASSERT_EQ(write_data(0, std::string(1100, 'a')), 1088);
  EXPECT_EQ(io_status(0).out_state, 2);
  EXPECT_FALSE(driver.take_activity()) << "the write's own effect";
  int64_t waited = 0;
  while (!driver.take_activity() && waited < 2000) {
    advance(10);
    waited += 10;
  }
  EXPECT_LE(waited, 20) << "room again as soon as the line has taken bytes from the queue";
  EXPECT_EQ(io_status(0).out_state, 1);
  // The queue empties into the line's FIFO, which then drains with nothing more to move: the
  // moment all has been sent is activity of its own.
  bool at_all_sent = false;
  for (waited = 0; waited < 3000; waited += 10) {
    driver.take_activity();
    advance(10);
    at_all_sent = driver.take_activity();
    if (io_status(0).out_state == 0) break;
  }
  EXPECT_EQ(io_status(0).out_state, 0) << "1088 bytes at 9600 bit/s take about 1.1 s";
  EXPECT_TRUE(at_all_sent);
}

// The sim line moves its bytes in batches: a busy 9600 bit/s line needs about 100 looks a
// second, not one per byte, and the pacing stays exact.
TEST_F(CoreTest, SimLineMovesBytesInBatches) {
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(request(0, 8), 0);
  advance(1000);
  ASSERT_EQ(write_data(0, std::string(1024, 'a')), 1024);
  int looks = 0;
  const int64_t end = clock.now_ms() + 1000;
  while (clock.now_ms() < end) {
    const int64_t d = driver.deadline_ms();
    ASSERT_GT(d, clock.now_ms());
    clock.set(std::min(d, end));
    driver.service();
    ++looks;
  }
  EXPECT_GE(looks, 90);
  EXPECT_LE(looks, 110);
  // 960 bytes a second go on the wire; the rest waits in the queue or the line's FIFO.
  const size_t on_wire = 1024 - driver.channel(0).out.size() - driver.line()->pending_out();
  EXPECT_GE(on_wire, 958u);
  EXPECT_LE(on_wire, 962u);
}

TEST_F(CoreTest, LinePacedAtItsSpeed) {
  ASSERT_EQ(reset_port(1), 0);
  advance(1000);
  read_data(0, 1000);
  // 96 bytes at 9600 bit/s take 100 ms; the echo comes back as fast.
  const std::string line(95, 'a');
  ASSERT_EQ(write_data(0, line + "\r"), 96);
  advance(50);
  const size_t half = read_data(0, 1000).size();
  EXPECT_GT(half, 30u);
  EXPECT_LT(half, 60u);
  advance(100);
  EXPECT_EQ(half + read_data(0, 1000).size(), 97u); // the CR comes back as CR LF

  // 1200 bit/s, 7 data bits, even parity, 2 stop bits: 11 bits a byte, 109 bytes a second.
  const int16_t slow[6] = {4, 7, 2, 2, 0, 1};
  ASSERT_EQ(set_line_chars(slow), 0);
  ASSERT_EQ(write_data(0, std::string(54, 'b')), 54);
  advance(250); // the echo follows each byte: about 26 are back
  const size_t slow_half = read_data(0, 1000).size();
  EXPECT_GT(slow_half, 18u);
  EXPECT_LT(slow_half, 34u);
  advance(1000);
  EXPECT_EQ(slow_half + read_data(0, 1000).size(), 54u);
}

TEST_F(CoreTest, RequestsThatNeedAnOpenPort) {
  EXPECT_EQ(request(0, fn_char_mode), illegal_wait_rq);
  EXPECT_EQ(request(0, fn_packet_mode), illegal_wait_rq);
  EXPECT_EQ(request(0, fn_dtr_on), illegal_wait_rq);
  EXPECT_EQ(request(0, fn_read_dsr, seg.word(0)), illegal_wait_rq);
  EXPECT_EQ(request(0, fn_send_break), illegal_wait_rq);
  int res;
  write_data(0, "x", &res);
  EXPECT_EQ(res, illegal_wait_rq);
  EXPECT_EQ(request(0, fn_call_request, buf, seg.word(3)), illegal_wait_rq);
  const uint16_t st = seg.word(-1);
  EXPECT_EQ(request(0, fn_chan_state, st, seg.word(-1)), 0);
  EXPECT_EQ(seg.get(st), 0);
}

TEST_F(CoreTest, PacketAnnouncementAndSixEscapes) {
  ASSERT_EQ(reset_port(1), 0);
  advance(300);
  read_data(0, 300);
  ASSERT_EQ(write_data(0, "packet\r"), 7);
  advance(100);
  EXPECT_EQ(read_data(0), "packet\r\n\x1b\x1b\x1b\x1b");
  advance(1000);
  EXPECT_EQ(read_data(0), "\x1b\x1b\x1b\x1b"); // again every second
  EXPECT_FALSE(sim()->packet_mode());
  ASSERT_EQ(write_data(0, std::string(6, '\x1b')), 6);
  advance(20);
  EXPECT_TRUE(sim()->packet_mode());
  advance(2000);
  EXPECT_EQ(read_data(0), ""); // the announcement has stopped
}

TEST_F(CoreTest, TimerEventWritesZeroOnceAtExpiry) {
  const uint16_t flag = seg.word(1);
  ASSERT_EQ(arm(5, event_timer, flag, 6), 0); // one second
  EXPECT_EQ(arm(5, event_timer, flag, 6), timer_running);
  EXPECT_EQ(arm(4, event_timer, seg.word(1), 60), 0); // another channel has a timer of its own
  advance(990);
  EXPECT_EQ(seg.get(flag), 1);
  advance(20);
  EXPECT_EQ(seg.get(flag), 0);
  EXPECT_TRUE(driver.take_activity());
  seg.set(flag, 1);
  advance(5000);
  EXPECT_EQ(seg.get(flag), 1);          // once only
  EXPECT_EQ(disarm(5, event_timer), 0); // disarming a fired timer succeeds
  EXPECT_EQ(arm(5, event_timer, flag, 0), 0);
  advance(1);
  EXPECT_EQ(seg.get(flag), 0); // zero length runs out at once
  // A disarmed timer never writes.
  seg.set(flag, 1);
  ASSERT_EQ(arm(5, event_timer, flag, 6), 0);
  EXPECT_EQ(disarm(5, event_timer), 0);
  advance(2000);
  EXPECT_EQ(seg.get(flag), 1);
  EXPECT_EQ(disarm(5, event_timer), 0);
  EXPECT_EQ(arm(5, 4, flag), illegal_event);
  EXPECT_EQ(disarm(5, 0), illegal_event);
}

TEST_F(CoreTest, ModemEventFollowsEveryChange) {
  ASSERT_EQ(reset_port(1), 0);
  const uint16_t ms = seg.word(0);
  ASSERT_EQ(arm(0, event_modem, ms), 0);
  EXPECT_EQ(seg.get(ms), 0xb0);         // carrier, DSR and CTS on
  ASSERT_EQ(request(0, fn_dtr_off), 0); // DTR off: the sim drops carrier
  EXPECT_EQ(seg.get(ms), 0x30 | 0x08);
  advance(500);
  read_data(0, 1000);
  ASSERT_EQ(request(0, fn_dtr_on), 0);
  EXPECT_EQ(seg.get(ms), 0xb0 | 0x08);
  advance(300);
  EXPECT_NE(read_data(0, 300).find("access port"), std::string::npos); // greets on DTR
  const uint16_t sig = seg.word(-1);
  ASSERT_EQ(request(0, fn_read_dsr, sig), 0);
  EXPECT_NE(seg.get(sig), 0);
  ASSERT_EQ(request(0, fn_read_carrier, sig), 0);
  EXPECT_NE(seg.get(sig), 0);
  ASSERT_EQ(request(0, fn_read_ring, sig), 0);
  EXPECT_EQ(seg.get(sig), 0);
  ASSERT_EQ(disarm(0, event_modem), 0);
  seg.set(ms, 0x1234);
  ASSERT_EQ(request(0, fn_dtr_off), 0);
  EXPECT_EQ(seg.get(ms), 0x1234);
  EXPECT_EQ(reset_port(0), 0);
}

// As in the UART's modem status register, a change bit stays set until the console takes it
// (clears it in the word), so a second change before it looks does not hide the first.
TEST_F(CoreTest, ModemChangeBitsStayUntilTheConsoleClearsThem) {
  ASSERT_EQ(reset_port(1), 0);
  const uint16_t ms = seg.word(0);
  ASSERT_EQ(arm(0, event_modem, ms), 0);
  ASSERT_EQ(request(0, fn_dtr_off), 0); // carrier drops
  EXPECT_EQ(seg.get(ms), 0x30 | 0x08);
  ASSERT_EQ(reset_port(0), 0); // DSR and CTS drop too
  EXPECT_EQ(seg.get(ms), 0x08 | 0x02 | 0x01);
  seg.set(ms, static_cast<int16_t>(seg.get(ms) & 0xf0)); // the console takes the changes
  ASSERT_EQ(reset_port(1), 0);
  EXPECT_EQ(seg.get(ms), 0xb0 | 0x08 | 0x02 | 0x01);
}

TEST_F(CoreTest, AllSentEventAndOutputStates) {
  ASSERT_EQ(reset_port(1), 0);
  advance(300);
  read_data(0, 300);
  EXPECT_EQ(io_status(0).out_state, 0);
  ASSERT_EQ(write_data(0, std::string(200, 'x')), 200);
  EXPECT_EQ(io_status(0).out_state, 1);
  const uint16_t all_sent = seg.word(1);
  ASSERT_EQ(arm(0, event_all_sent, all_sent), 0);
  advance(100);
  EXPECT_EQ(seg.get(all_sent), 1);
  advance(200);
  EXPECT_EQ(seg.get(all_sent), 0);
  EXPECT_EQ(io_status(0).out_state, 0);
  // Armed while nothing waits: written at once.
  seg.set(all_sent, 1);
  ASSERT_EQ(arm(0, event_all_sent, all_sent), 0);
  EXPECT_EQ(seg.get(all_sent), 0);
  EXPECT_EQ(disarm(0, event_all_sent), 0);
}

TEST_F(CoreTest, FullOutputQueueTakesLessThenNothing) {
  ASSERT_EQ(reset_port(1), 0);
  const std::string big(2000, 'y');
  EXPECT_EQ(write_data(0, big), int(kOutputQueueSize + SimLine::kTxFifoSize));
  EXPECT_EQ(io_status(0).out_state, 2);
  int res;
  EXPECT_EQ(write_data(0, "z", &res), 0);
  EXPECT_EQ(res, io_blocked);
  advance(100); // about 96 bytes leave
  EXPECT_EQ(io_status(0).out_state, 1);
  const int taken = write_data(0, big);
  EXPECT_GT(taken, 80);
  EXPECT_LT(taken, 110);
  ASSERT_EQ(request(0, fn_flush_output), 0); // flush output
  advance(200);
  EXPECT_EQ(io_status(0).out_state, 0);
  // Input waits until read: the echo of what went out.
  const IoStatus s = io_status(0);
  EXPECT_GT(s.in_count, 0);
  ASSERT_EQ(request(0, fn_flush_input), 0); // flush input
  EXPECT_EQ(io_status(0).in_count, 0);
}

struct EchoCase {
  const char *name;
  std::vector<std::pair<int, int>> pad; // parameter, value
  std::string written, echoed;
};

class PadEchoTest : public CoreTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(PadEchoTest, EchoIntoTheChannelsInput) {
  ASSERT_EQ(reset_port(1), 0);
  advance(300);
  read_data(0, 300);
  for (auto [n, v] : GetParam().pad)
    ASSERT_EQ(set_pad(0, n, v), 0);
  ASSERT_EQ(write_data(0, GetParam().written), int(GetParam().written.size()));
  EXPECT_EQ(read_data(0), GetParam().echoed); // before the far end's echo can arrive
}

INSTANTIATE_TEST_SUITE_P(
    Pad, PadEchoTest,
    ::testing::Values(
        EchoCase{"off", {}, "ab\r", ""},
        EchoCase{"plain",
                 {{1, 1}},
                 "a\tb\x08\x1b"
                 "c\r\n",
                 "abc\r\n"},
        EchoCase{"tab_bs_esc", {{1, 1}, {2, 1}, {3, 1}, {4, 1}}, "a\tb\x08\x1b", "a\tb\x08\x1b"},
        EchoCase{"lf_on_cr", {{1, 1}, {5, 1}}, "a\r", "a\r\n"},
        EchoCase{"cr_on_lf", {{1, 1}, {6, 1}}, "a\n", "a\r\n"},
        EchoCase{"options_without_echo", {{2, 1}, {5, 1}}, "a\t\r", ""}),
    case_name);

// A write whose echo would not fit into the channel's input takes only what does: nothing of
// the echo is dropped while the console does not read, and it all arrives once it reads.
TEST_F(CoreTest, EchoIsNeverDroppedWhenTheInputIsFull) {
  ASSERT_EQ(reset_port(1), 0);
  advance(300);
  read_data(0, 300);
  ASSERT_EQ(set_pad(0, 1, 1), 0);
  ASSERT_EQ(set_pad(0, 5, 1), 0); // a CR echoes as two bytes
  size_t taken = 0, a_taken = 0;
  for (int i = 0; i < 120; ++i) {
    const int n = write_data(0, std::string(99, 'a') + "\r");
    ASSERT_GE(n, 0);
    taken += static_cast<size_t>(n);
    a_taken += std::min<size_t>(static_cast<size_t>(n), 99);
    advance(100);
  }
  // 12000 bytes offered: their echo would not have fit.
  EXPECT_LT(taken, 12000u);
  const IoStatus full = io_status(0);
  EXPECT_GT(full.in_count, int(kInputQueueSize) - 200);
  EXPECT_EQ(full.out_state, 2); // no write is taken now
  std::string got;
  for (int i = 0; i < 400; ++i) {
    got += read_data(0, 4096);
    advance(50);
  }
  EXPECT_FALSE(trace.has("input overflow"));
  // The local echo of every byte taken, and the far end's echo of every byte sent.
  EXPECT_EQ(size_t(std::count(got.begin(), got.end(), 'a')), 2 * a_taken);
}

TEST_F(CoreTest, PadParametersReadSetAndRefuse) {
  const uint16_t v = seg.word(-1);
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 16}) {
    ASSERT_EQ(request(3, fn_read_pad, seg.word(static_cast<int16_t>(n)), v), 0) << n;
    EXPECT_EQ(seg.get(v), 0) << n;
  }
  for (int n : {0, 9, 15, 17, -1})
    EXPECT_EQ(request(3, fn_read_pad, seg.word(static_cast<int16_t>(n)), v), illegal_pad_parameter)
        << n;
  EXPECT_EQ(set_pad(3, 1, 2), illegal_pad_parameter);
  EXPECT_EQ(set_pad(3, 7, 256), illegal_pad_parameter);
  EXPECT_EQ(set_pad(3, 12, 0), illegal_pad_parameter);
  EXPECT_EQ(set_pad(3, 7, 0x0d), 0);
  EXPECT_EQ(set_pad(3, 8, 60), 0);
  ASSERT_EQ(request(3, fn_read_pad, seg.word(7), v), 0);
  EXPECT_EQ(seg.get(v), 0x0d);
  ASSERT_EQ(request(4, fn_read_pad, seg.word(7), v), 0);
  EXPECT_EQ(seg.get(v), 0); // each channel has its own
}

TEST_F(CoreTest, PadStripsTheTopBitOfReceivedBytes) {
  ASSERT_EQ(reset_port(1), 0);
  advance(300);
  read_data(0, 300);
  ASSERT_EQ(set_pad(0, 16, 1), 0);
  ASSERT_EQ(write_data(0, "\xc1\xe2"), 2);
  advance(20);
  EXPECT_EQ(read_data(0), "Ab");
}

TEST_F(CoreTest, LineCharacteristicsAreCheckedAndKept) {
  struct Case {
    int16_t w[6];
    int result;
  };
  const Case cases[] = {
      {{8, 8, 0, 0, 0, 1}, illegal_baud},     {{-1, 8, 0, 0, 0, 1}, illegal_baud},
      {{4, 4, 0, 0, 0, 1}, illegal_databits}, {{4, 9, 0, 0, 0, 1}, illegal_databits},
      {{4, 8, 5, 0, 0, 1}, illegal_parity},   {{4, 8, 0, 3, 0, 1}, illegal_stopbits},
      {{4, 8, 0, 0, 0, 2}, illegal_dte_dce},  {{4, 7, 2, 1, 1, 0}, result_ok},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(set_line_chars(c.w), c.result) << c.w[0] << " " << c.w[1];
  }
  for (int i = 0; i < 6; ++i)
    seg.set(chars + 2 * i, -1);
  ASSERT_EQ(request(0, fn_read_line, chars), 0);
  const int16_t expect[6] = {4, 7, 2, 1, 1, 0};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(seg.get(chars + 2 * i), expect[i]);
}

TEST_F(CoreTest, ClearDeviceAndDetachDisarmEvents) {
  ASSERT_EQ(reset_port(1), 0);
  const uint16_t flag = seg.word(1);
  ASSERT_EQ(arm(2, event_timer, flag, 6), 0);
  ASSERT_EQ(request(0, fn_clear_device), 0);
  advance(2000);
  EXPECT_EQ(seg.get(flag), 1);
  EXPECT_EQ(driver.device_state(), device_char);
  ASSERT_EQ(arm(2, event_timer, flag, 6), 0);
  driver.detach();
  advance(2000);
  EXPECT_EQ(seg.get(flag), 1);
  EXPECT_EQ(driver.call(block), unsigned(block_not_attached));
  // A console that attaches again finds the port as it was.
  driver.attach(SegmentView(seg.base()), segno);
  ASSERT_EQ(request(0, fn_read_status, status), 0);
  EXPECT_EQ(seg.get(status), 2);
}

TEST_F(CoreTest, ModeRequestsInCharacterMode) {
  ASSERT_EQ(reset_port(1), 0);
  EXPECT_EQ(request(0, fn_char_mode), 0);  // already character mode
  EXPECT_EQ(request(0, fn_send_break), 0); // a break on the line
  EXPECT_TRUE(trace.has("break sent"));
  EXPECT_TRUE(trace.has("request fn=14 send_break ch=0 result=0"));
}

} // namespace

namespace {

// Random request blocks and parameter words: every request answers with a result code and
// the driver touches nothing outside the segment (the segment here is a plain array, so an
// access outside it would show under the sanitizers and as corruption of the guard below).
TEST_F(CoreTest, RandomRequestsNeverCrash) {
  uint32_t x = 12345;
  auto rnd = [&x] {
    x = x * 1103515245 + 12345;
    return static_cast<uint16_t>(x >> 8);
  };
  ASSERT_EQ(reset_port(1), 0);
  for (int round = 0; round < 20000; ++round) {
    if (round == 10000) {
      write_data(0, std::string(6, '\x1b')); // on to packet mode, if not there already
      request(0, fn_packet_mode);
    }
    const int f = rnd() % 34 - 1;
    if (f == 2 || f == 0 || (f == 3 && round > 10000)) continue; // keep the port and the mode
    uint16_t p[4];
    for (auto &w : p) {
      switch (rnd() % 4) {
      case 0: w = 0; break;
      case 1: w = rnd(); break;
      case 2: w = static_cast<uint16_t>(65536 - rnd() % 8); break;
      default: w = seg.word(static_cast<int16_t>(rnd() % 300 - 20)); break;
      }
    }
    const int r = request(rnd() % 18 - 1, f, p[0], p[1], p[2], p[3]);
    EXPECT_TRUE(r >= 0 && r <= 25) << "function " << f << " result " << r;
    if (round % 100 == 0) advance(37);
  }
}

} // namespace
