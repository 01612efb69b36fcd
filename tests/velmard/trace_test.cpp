// The trace log: time stamps, a private file, polling requests summarised; and the per-port
// options that set what calls carry.
#include "core_fixture.h"
#include "daemon/port_options.h"
#include "driver/trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmard;

namespace {

std::string temp_path(const char *name) {
  return (std::filesystem::temp_directory_path() /
          (std::string(name) + "-" + std::to_string(getpid())))
      .string();
}

std::vector<std::string> file_lines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}

} // namespace

TEST(TraceLog, LinesAreTimeStampedInAPrivateFile) {
  const std::string path = temp_path("velmard-trace");
  std::filesystem::remove(path);
  {
    Trace t;
    ASSERT_TRUE(t.open_file(path.c_str()));
    t.line("port %d line open", 1);
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto lines = file_lines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z port 1 line open)")))
      << lines[0];
  std::filesystem::remove(path);
}

TEST(TraceLog, PollingRequestsAreCountedEverySecond) {
  ManualClock clock;
  Trace t;
  t.set_clock(&clock);
  t.keep_lines(true);
  for (int i = 0; i < 50; ++i) {
    t.request(15, "io_status", 0, 0);
    t.request(18, "channel_state", 3, 0);
    clock.advance(10);
  }
  t.request(17, "write_data", 3, 0); // not a polling request: traced at once
  EXPECT_EQ(t.lines().size(), 1u);
  EXPECT_EQ(t.lines().back(), "request fn=17 write_data ch=3 result=0");
  clock.advance(600);
  t.request(15, "io_status", 0, 0); // the second is over: the count goes first
  ASSERT_EQ(t.lines().size(), 2u);
  EXPECT_EQ(t.lines().back(), "requests repeated in 1.1 s: io_status 50, channel_state 50");
  t.flush_summary();
  EXPECT_EQ(t.lines().back(), "requests repeated in 0.0 s: io_status 1");

  Trace each;
  each.keep_lines(true);
  each.each_request(true);
  each.request(15, "io_status", 0, 0);
  EXPECT_EQ(each.lines().back(), "request fn=15 io_status ch=0 result=0");
}

TEST(PortOptions, FormsAndValues) {
  PortOptions o;
  std::string why;
  EXPECT_TRUE(apply_port_option(o, "--com2-window", "7", &why));
  EXPECT_TRUE(apply_port_option(o, "--window", "3", &why)); // the one-port form stays
  EXPECT_TRUE(apply_port_option(o, "--address", "31101234", &why));
  EXPECT_TRUE(apply_port_option(o, "--com1-fast-select", "never", &why));
  EXPECT_TRUE(apply_port_option(o, "--protocol-id", "01:00:00:00", &why));
  EXPECT_TRUE(apply_port_option(o, "--xot-route", "3110=127.0.0.1", &why));
  EXPECT_TRUE(apply_port_option(o, "--xot-route", "=[::1]:2000", &why));
  EXPECT_EQ(o.all[1].window, 3);
  EXPECT_EQ(o.all[2].window, 7);
  EXPECT_EQ(o.all[2].address, "31101234");
  EXPECT_EQ(o.all[1].fast_select, x25::FastSelect::never);
  EXPECT_FALSE(o.all[2].fast_select.has_value());
  EXPECT_EQ(o.all[1].protocol_id, (std::vector<uint8_t>{1, 0, 0, 0}));
  ASSERT_EQ(o.all[1].xot_routes.size(), 2u);
  EXPECT_EQ(o.all[1].xot_routes[0].port, "1998");
  EXPECT_EQ(o.all[1].xot_routes[1].host, "::1");
  EXPECT_EQ(o.all[1].xot_routes[1].port, "2000");
  EXPECT_TRUE(is_port_option("--com1-xot-listen"));
  EXPECT_FALSE(is_port_option("--com3-window"));

  const std::pair<const char *, const char *> bad[] = {
      {"--address", "12a"},       {"--address", "1234567890123456"},
      {"--packet-size", "100"},   {"--packet-size", "8192"},
      {"--window", "0"},          {"--window", "128"},
      {"--fast-select", "maybe"}, {"--protocol-id", "0"},
      {"--protocol-id", "zz"},    {"--xot-route", "12=x:0"},
      {"--xot-route", "1a=host"}, {"--xot-listen", "x"},
  };
  for (const auto &[name, value] : bad) {
    why.clear();
    EXPECT_FALSE(apply_port_option(o, name, value, &why)) << name << " " << value;
    EXPECT_FALSE(why.empty());
  }
}

// The subscription parameters: each value at the edges of its range is taken, one step beyond
// is refused with the range in the message; the values that depend on each other are checked
// once all are in.
TEST(PortOptions, SubscriptionValuesInAndOutOfRange) {
  struct Case {
    const char *name, *value;
    bool ok;
  };
  const Case values[] = {
      {"--lapb-modulo", "8", true},     {"--lapb-modulo", "128", true},
      {"--lapb-modulo", "16", false},   {"--modulo", "128", true},
      {"--modulo", "7", false},         {"--lapb-k", "1", true},
      {"--lapb-k", "127", true},        {"--lapb-k", "0", false},
      {"--lapb-k", "128", false},       {"--lapb-t1", "100", true},
      {"--lapb-t1", "60000", true},     {"--lapb-t1", "99", false},
      {"--lapb-t1", "60001", false},    {"--lapb-t2", "0", true},
      {"--lapb-t2", "10001", false},    {"--lapb-n2", "1", true},
      {"--lapb-n2", "255", true},       {"--lapb-n2", "0", false},
      {"--lapb-n2", "256", false},      {"--t20", "1", true},
      {"--t21", "3600", true},          {"--t22", "0", false},
      {"--t13", "3601", false},         {"--t10", "x", false},
      {"--window", "127", true},        {"--lcn-two-way", "1-4095", true},
      {"--lcn-two-way", "none", true},  {"--lcn-incoming", "5-4", false},
      {"--lcn-outgoing", "0-3", false}, {"--lcn-outgoing", "1-4096", false},
      {"--lcn-outgoing", "12", false},
  };
  for (const Case &c : values) {
    PortOptions o;
    std::string why;
    EXPECT_EQ(apply_port_option(o, c.name, c.value, &why), c.ok) << c.name << " " << c.value;
    if (!c.ok) {
      EXPECT_NE(why.find("expected"), std::string::npos) << why;
    }
  }
  PortOptions o;
  std::string why;
  ASSERT_TRUE(apply_port_option(o, "--com2-lapb-t1", "500", &why));
  ASSERT_TRUE(apply_port_option(o, "--t21", "30", &why));
  ASSERT_TRUE(apply_port_option(o, "--lcn-incoming", "1-4", &why));
  ASSERT_TRUE(apply_port_option(o, "--lcn-two-way", "10-20", &why));
  EXPECT_EQ(o.all[1].lapb_t1_ms, 3000);
  EXPECT_EQ(o.all[2].lapb_t1_ms, 500);
  EXPECT_EQ(o.all[2].t21_s, 30);
  EXPECT_EQ(o.all[1].lcns.incoming, (x25::LcnRange{1, 4}));
  EXPECT_EQ(o.all[1].lcns.two_way, (x25::LcnRange{10, 20}));
  EXPECT_EQ(o.all[1].lcns.lowest(), 1);
  EXPECT_EQ(o.all[1].lcns.highest(), 20);
  EXPECT_TRUE(check_port_options(o, &why)) << why;

  // Values that depend on each other.
  struct Combination {
    std::vector<std::pair<const char *, const char *>> options;
    bool ok;
  };
  const Combination combinations[] = {
      {{{"--window", "8"}}, false},
      {{{"--window", "127"}, {"--modulo", "128"}}, true},
      {{{"--com1-window", "8"}, {"--com1-modulo", "128"}}, true}, // port 2 keeps its window 2
      {{{"--lapb-k", "8"}}, false},
      {{{"--lapb-k", "127"}, {"--lapb-modulo", "128"}}, true},
      {{{"--lapb-t1", "200"}, {"--lapb-t2", "200"}}, false},
      {{{"--lcn-two-way", "none"}}, false},
      {{{"--lcn-incoming", "1-8"}, {"--lcn-two-way", "8-16"}}, false},
      {{{"--lcn-incoming", "20-30"}, {"--lcn-two-way", "1-16"}}, false},
      {{{"--lcn-outgoing", "100-200"}, {"--lcn-two-way", "none"}}, true},
  };
  for (const Combination &c : combinations) {
    PortOptions p;
    for (const auto &[name, value] : c.options)
      ASSERT_TRUE(apply_port_option(p, name, value, &why)) << name;
    why.clear();
    const bool ok = check_port_options(p, &why);
    EXPECT_EQ(ok, c.ok) << c.options.front().first << ": " << why;
    if (!ok) {
      EXPECT_FALSE(why.empty());
    }
  }
}

// The packet timers go by the role: a DTE runs T20-T23, a DCE T10-T13, each into the layer's
// restart, call, reset and clear timer.
TEST(PortOptions, PacketTimersFollowTheRole) {
  PortSettings s;
  s.t10_s = 11, s.t11_s = 12, s.t12_s = 13, s.t13_s = 14;
  s.t20_s = 21, s.t21_s = 22, s.t22_s = 23, s.t23_s = 24;
  for (x25::Role role : {x25::Role::dte, x25::Role::dce}) {
    x25::Config c;
    c.role = role;
    set_packet_timers(c, s);
    const int64_t base = role == x25::Role::dte ? 21000 : 11000;
    EXPECT_EQ(c.t20_ms, base);
    EXPECT_EQ(c.t21_ms, base + 1000);
    EXPECT_EQ(c.t22_ms, base + 2000);
    EXPECT_EQ(c.t23_ms, base + 3000);
  }
}

// XOT options that would be ignored, or would make two ports listen on one address, are refused.
TEST(PortOptions, XotOptionsNeedAnXotPort) {
  struct Case {
    const char *com1, *com2;
    std::vector<std::pair<const char *, const char *>> options;
    bool ok;
  };
  const Case cases[] = {
      {"xot:127.0.0.1", "sim", {{"--xot-listen", "1998"}, {"--xot-route", "31=127.0.0.1"}}, true},
      {"sim", "xot:127.0.0.1", {{"--com2-xot-listen", "1998"}}, true},
      {"sim", "", {{"--xot-listen", "1998"}}, false},
      {"sim", "", {{"--xot-route", "31=127.0.0.1"}}, false},
      {"sim", "xot:127.0.0.1", {{"--com1-xot-listen", "1998"}}, false},
      {"sim", "xot:127.0.0.1", {{"--com2-xot-keepalive", "off"}}, true},
      {"sim", "xot:127.0.0.1", {{"--com1-xot-keepalive", "30"}}, false},
      {"xot:127.0.0.1", "xot:127.0.0.2", {{"--xot-listen", "1998"}}, false},
      {"xot:127.0.0.1",
       "xot:127.0.0.2",
       {{"--com1-xot-listen", "1998"}, {"--com2-xot-listen", "1999"}},
       true},
  };
  for (const Case &c : cases) {
    PortOptions o;
    std::string why;
    for (const auto &[name, value] : c.options)
      ASSERT_TRUE(apply_port_option(o, name, value, &why));
    EXPECT_EQ(check_xot_options(o, {"", c.com1, c.com2}, &why), c.ok) << c.com1 << " " << c.com2;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
    }
  }
}

// The driver's own polling requests are the ones counted.
TEST_F(CoreTest, PollingRequestsOfTheDriverAreCounted) {
  ManualClock summary_clock;
  trace.set_clock(&summary_clock);
  for (int i = 0; i < 20; ++i) {
    io_status(0);
    const uint16_t s = seg.word(0), c = seg.word(0);
    request(0, fn_chan_state, s, c);
  }
  request(0, fn_read_status, status);
  EXPECT_FALSE(trace.has("request fn=15"));
  EXPECT_FALSE(trace.has("request fn=18"));
  EXPECT_TRUE(trace.has("request fn=1 device_status ch=0 result=0"));
  summary_clock.advance(1000);
  request(0, fn_read_status, status);
  EXPECT_TRUE(trace.has("requests repeated in 1.0 s: io_status 20, channel_state 20"));
}

// A listener that wants few lines is handed only those; a file or the kept lines still get all.
namespace {
std::vector<std::string> heard;
void hear(const char *line) {
  heard.emplace_back(line);
}
bool wants_ports(const char *format) {
  return std::string(format).rfind("port ", 0) == 0;
}
} // namespace

TEST(TraceLog, AListenerIsHandedOnlyTheFormatsItWants) {
  heard.clear();
  Trace t;
  t.set_listener(hear, wants_ports);
  t.line("port %d line open", 1);
  t.line("channel %d write %u taken %zu", 0, 64u, size_t{64});
  t.request(15, "io_status", 0, 0);
  t.request(1, "read status", 0, 0);
  EXPECT_EQ(heard, (std::vector<std::string>{"port 1 line open"}));
  t.keep_lines(true);
  t.line("channel %d read %zu", 0, size_t{5});
  EXPECT_TRUE(t.has("channel 0 read 5"));
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1], "channel 0 read 5");
}
