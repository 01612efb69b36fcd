// Two real velmard processes calling each other over XOT on the loopback: each port's gateway
// is the other driver's XOT listener. Sixteen calls at once, each with its own connection, and
// a mebibyte across one of them, every byte once and in order; then each call is cleared.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "two_way_transfer.h"
#include "wire_client.h"

namespace {

using namespace wire_test;

constexpr int kIncoming = 6, kAccepted = 2, kConnected = 3, kCleared = 8;

int wait_state(WireClient &c, int ch, int want, int ms, int *cause = nullptr) {
  const int64_t end = now_ms() + ms;
  int s = -1;
  do {
    if (c.chan_state(ch, &s, cause) != 0) return -1;
    if (s == want) return s;
    c.wait_activity(5);
  } while (now_ms() < end);
  return s;
}

} // namespace

TEST(XotPair, SixteenCallsAndAMebibyteAcrossOne) {
  TempDir dir;
  const std::string port_a = std::to_string(free_port()), port_b = std::to_string(free_port());
  Velmard a_(dir.path, "a",
             {"--com1", "xot:127.0.0.1:" + port_b, "--xot-listen", port_a, "--address", "1111",
              "--packet-size", "1024", "--window", "7", "--port", "1"});
  Velmard b_(dir.path, "b",
             {"--com1", "xot:127.0.0.1:" + port_a, "--xot-listen", port_b, "--address", "2222",
              "--packet-size", "1024", "--window", "7", "--port", "1"});
  WireClient a, b;
  ASSERT_TRUE(a.attach(a_.socket)) << a_.log_text();
  ASSERT_TRUE(b.attach(b_.socket)) << b_.log_text();
  EXPECT_EQ(a.device_state(), 3);
  EXPECT_EQ(b.device_state(), 3);

  for (int ch = 0; ch < 16; ++ch)
    ASSERT_EQ(b.wait_call(ch), 0);
  for (int ch = 0; ch < 16; ++ch)
    ASSERT_EQ(a.call(ch, "2222*call " + std::to_string(ch)), 0) << ch;
  // Each call arrives on a channel of its own with a's address; b accepts them all.
  std::vector<std::string> data(16);
  for (int ch = 0; ch < 16; ++ch) {
    ASSERT_EQ(wait_state(b, ch, kIncoming, 10000), kIncoming) << ch << b_.log_text();
    ASSERT_EQ(b.read_call_data(ch, &data[static_cast<size_t>(ch)]), 0);
    ASSERT_EQ(b.accept(ch, ""), 0);
  }
  std::sort(data.begin(), data.end());
  for (const std::string &d : data)
    EXPECT_EQ(d.rfind("1111*call ", 0), 0u) << d;
  for (int ch = 0; ch < 16; ++ch) {
    const int s = wait_state(a, ch, kAccepted, 10000);
    ASSERT_TRUE(s == kAccepted || s == kConnected) << ch;
    std::string accept_data;
    a.read_call_data(ch, &accept_data);
  }

  // A mebibyte from a's channel 7 to whichever channel of b took it.
  int peer = -1;
  {
    // Find b's channel for a's channel 7 by a marker.
    const std::string mark = "which?";
    size_t taken = 0;
    ASSERT_EQ(a.write(7, reinterpret_cast<const uint8_t *>(mark.data()), mark.size(), &taken), 0);
    const int64_t end = now_ms() + 10000;
    while (peer < 0 && now_ms() < end) {
      for (int ch = 0; ch < 16 && peer < 0; ++ch) {
        std::vector<uint8_t> got;
        ASSERT_EQ(b.read(ch, got), 0);
        if (std::string(got.begin(), got.end()) == mark) peer = ch;
      }
      b.wait_activity(5);
    }
    ASSERT_GE(peer, 0) << "the marker did not arrive";
  }
  const size_t total = 1 << 20;
  size_t sent = 0;
  std::vector<uint8_t> got, chunk(1024);
  const int64_t end = now_ms() + 60000;
  while (got.size() < total && now_ms() < end) {
    bool moved = false;
    if (sent < total) {
      const size_t k = std::min(chunk.size(), total - sent);
      for (size_t i = 0; i < k; ++i)
        chunk[i] = transfer_pattern(sent + i, 0);
      size_t taken = 0;
      const int r = a.write(7, chunk.data(), k, &taken);
      ASSERT_TRUE(r == 0 || r == 15) << r;
      sent += taken;
      moved |= taken > 0;
    }
    const size_t before = got.size();
    ASSERT_EQ(b.read(peer, got), 0);
    for (size_t i = before; i < got.size(); ++i)
      ASSERT_EQ(got[i], transfer_pattern(i, 0)) << "byte " << i;
    moved |= got.size() > before;
    if (!moved) b.wait_activity(2);
  }
  EXPECT_EQ(got.size(), total);

  // The other calls are still up; all are cleared by a with cause 4, b sees the cause.
  for (int ch = 0; ch < 16; ++ch) {
    int s;
    ASSERT_EQ(a.chan_state(ch, &s), 0);
    EXPECT_EQ(s, kConnected) << ch;
    ASSERT_EQ(a.clear(ch, 4, 60), 0);
  }
  for (int ch = 0; ch < 16; ++ch) {
    int cause = -1;
    EXPECT_EQ(wait_state(b, ch, kCleared, 10000, &cause), kCleared) << ch;
    EXPECT_EQ(cause, 4);
    EXPECT_EQ(wait_state(a, ch, 0, 10000), 0) << ch;
  }
}

// Three drivers over XOT: a and b numbered modulo 128 with a window of 127 and 4096-octet
// packets, c numbered modulo 8. a's call to b runs modulo 128 and carries a mebibyte one way and
// 64 KiB the other, byte for byte; a's call to c (by its route) is cleared by c with diagnostic
// 40, and a's channel reads the call cleared.
TEST(XotPair, Modulo128CallBothWaysAndAPortOfModulo8RefusesIt) {
  TempDir dir;
  const std::string port_a = std::to_string(free_port()), port_b = std::to_string(free_port()),
                    port_c = std::to_string(free_port());
  const std::vector<std::string> m128 = {"--modulo",      "128",  "--window", "127",
                                         "--packet-size", "4096", "--port",   "1"};
  auto args = [&](std::vector<std::string> v, const std::vector<std::string> &more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  Velmard a_(dir.path, "a",
             args({"--com1", "xot:127.0.0.1:" + port_b, "--xot-listen", port_a, "--address", "1111",
                   "--xot-route", "3333=127.0.0.1:" + port_c},
                  m128));
  Velmard b_(
      dir.path, "b",
      args({"--com1", "xot:127.0.0.1:" + port_a, "--xot-listen", port_b, "--address", "2222"},
           m128));
  Velmard c_(dir.path, "c",
             {"--com1", "xot:127.0.0.1:" + port_a, "--xot-listen", port_c, "--address", "3333",
              "--port", "1"});
  WireClient a, b, c;
  ASSERT_TRUE(a.attach(a_.socket)) << a_.log_text();
  ASSERT_TRUE(b.attach(b_.socket)) << b_.log_text();
  ASSERT_TRUE(c.attach(c_.socket)) << c_.log_text();

  ASSERT_EQ(c.wait_call(0), 0);
  ASSERT_EQ(a.call(1, "3333*numbered"), 0);
  EXPECT_EQ(wait_state(a, 1, kCleared, 10000), kCleared);
  int s = -1;
  ASSERT_EQ(c.chan_state(0, &s), 0);
  EXPECT_EQ(s, 5) << "c's channel still waits";
  {
    std::ifstream trace(dir.path + "/c.trace");
    const std::string text((std::istreambuf_iterator<char>(trace)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("refused: modulo 128, diag 40"), std::string::npos) << text;
  }

  ASSERT_EQ(b.wait_call(0), 0);
  ASSERT_EQ(a.call(0, "2222*hello"), 0);
  ASSERT_EQ(wait_state(b, 0, kIncoming, 10000), kIncoming) << b_.log_text();
  std::string data;
  ASSERT_EQ(b.read_call_data(0, &data), 0);
  ASSERT_EQ(b.accept(0, ""), 0);
  s = wait_state(a, 0, kAccepted, 10000);
  ASSERT_TRUE(s == kAccepted || s == kConnected) << s;
  a.read_call_data(0, &data);

  ASSERT_NO_FATAL_FAILURE(transfer_both_ways(a, b, 1 << 20, 64 << 10, 60000, 4096));
  ASSERT_EQ(a.clear(0, 4, 60), 0);
  int cause = -1;
  EXPECT_EQ(wait_state(b, 0, kCleared, 10000, &cause), kCleared);
  EXPECT_EQ(cause, 4);
}
