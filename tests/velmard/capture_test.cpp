// The capture file (--pcap): a call on the sim line recorded, then decoded by tshark's LAPB and
// X.25 dissectors, which must find every frame well formed and see who sent it.
#include "core_fixture.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "base/capture.h"
#include "tshark.h"

namespace {

class CaptureTest : public CoreTest {
protected:
  CaptureTest()
      : CoreTest({}, [this](Line &line, bool dte, bool xon, PacketEvents &ev) {
          return make_packet_factory(trace, setup)(line, dte, xon, ev);
        }) {}
  void SetUp() override {
    path = (std::filesystem::temp_directory_path() /
            ("velmard-capture-" + std::to_string(getpid()) + ".eyesdn"))
               .string();
    ASSERT_TRUE(capture.open(path.c_str()));
    setup->capture = &capture;
  }
  void TearDown() override { std::filesystem::remove(path); }

  int state(int ch) {
    const uint16_t s = seg.word(-1), c = seg.word(-1);
    request(ch, fn_chan_state, s, c);
    return seg.get(s);
  }

  std::shared_ptr<PortSetup> setup = std::make_shared<PortSetup>();
  Capture capture;
  std::string path;
};

} // namespace

TEST(CaptureRecord, EscapesTheStartAndEscapeOctets) {
  const uint8_t frame[] = {0x01, 0xFE, 0xFF, 0x00};
  const auto r = Capture::record(true, frame, sizeof frame, 0x0102030405LL, 0x0A0B0C);
  const std::vector<uint8_t> want = {0xFF, 0x0A, 0x0B, 0x0C, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00,
                                     0x05, 0x00, 0x04, 0x01, 0xFE, 0xFC, 0xFE, 0xFD, 0x00};
  EXPECT_EQ(r, want);
}

TEST_F(CaptureTest, TsharkDecodesACallWithItsDirections) {
  ASSERT_EQ(reset_port(1), 0);
  advance(300);
  read_data(0, 300);
  ASSERT_EQ(write_data(0, std::string(6, '\x1b')), 6);
  ASSERT_EQ(request(0, fn_packet_mode), 0);
  advance(2000);
  ASSERT_EQ(call(3, "100*hi"), 0);
  ASSERT_TRUE(wait_state(3, 2));
  ASSERT_EQ(write_data(3, "hello\r"), 6);
  advance(1000);
  read_data(3, 131);
  ASSERT_EQ(request(3, fn_clear_call, seg.word(2), seg.word(60)), 0);
  ASSERT_TRUE(wait_state(3, 0));
  ASSERT_EQ(request(0, fn_clear_device), 0); // clear device: the link is disconnected
  advance(3000);

  if (!tshark::installed())
    GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
  const auto rows = tshark::rows(path);
  SCOPED_TRACE(tshark::joined(rows));
  ASSERT_GE(rows.size(), 8u);
  EXPECT_TRUE(tshark::faults(path).empty());
  // The driver is the DTE: its SABM is a command from the DTE, the UA a response from the DCE.
  EXPECT_TRUE(tshark::any(rows, "DTE|DCE|LAPB", "SABM"));
  EXPECT_TRUE(tshark::any(rows, "DCE|DTE|LAPB", "UA"));
  EXPECT_TRUE(tshark::any(rows, "X.25", "Restart req."));
  EXPECT_TRUE(tshark::any(rows, "X.25", "Call req."));
  EXPECT_TRUE(tshark::any(rows, "X.25", "Call conn."));
  EXPECT_TRUE(tshark::any(rows, "X.25", "Data"));
  EXPECT_TRUE(tshark::any(rows, "X.25", "Clear req."));
  EXPECT_TRUE(tshark::any(rows, "X.25", "Clear Conf."));
  EXPECT_TRUE(tshark::any(rows, "LAPB", "DISC"));
}
