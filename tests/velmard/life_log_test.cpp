// velmard's own life log: which trace lines belong to it, and what the program writes to stderr
// in the foreground (never the data that passes).
#include <gtest/gtest.h>

#include <csignal>
#include <syslog.h>

#include "daemon/life_log.h"
#include "daemon/server.h"
#include "proto/wire.h"
#include "wire_client.h"

using namespace velmard;

namespace {

TEST(LifeLog, PicksTheLifeLinesOutOfTheTrace) {
  struct Case {
    const char *line;
    int priority; // -1: not a life line
  };
  const Case cases[] = {
      {"listening on /run/user/1/velmar/driver.sock", LOG_INFO},
      {"port 1 line open", LOG_INFO},
      {"port 2 line lost", LOG_INFO},
      {"port 12 line closed (clear device)", LOG_INFO},
      {"port 1 cannot be opened: No such file or directory", LOG_NOTICE},
      {"port 1 line lost: /dev/ttyUSB0: Input/output error (tried again every 2 s)", LOG_INFO},
      {"lapb dte peer has the same role: its commands come with address 0x01", LOG_WARNING},
      {"lapb dce peer has the same role: its commands come with address 0x03", LOG_WARNING},
      {"data log of channel 3 cannot be made: No space left on device", LOG_WARNING},
      {"link up", LOG_INFO},
      {"link down: line dropped", LOG_NOTICE},
      {"console attached segment=4096", LOG_INFO},
      {"console detached: console left", LOG_INFO},
      {"connection refused: the peer runs as another user (uid 65534, pid 7)", LOG_NOTICE},
      {"attach refused: the segment is 4096 bytes, not 65536", LOG_NOTICE},
      {"accept failed: Too many open files; new connections wait", LOG_WARNING},
      // What the far end did to a call: its cause and diagnostic, never the call's data.
      {"channel 3 reset, cause 10, by the other side: x25 cause 0x05 diag 27, data in flight "
       "may be lost",
       LOG_NOTICE},
      {"channel 3 reset, cause 10, by this end: x25 cause 0x00 diag 0, data in flight may be "
       "lost",
       LOG_NOTICE},
      {"channel 3 interrupt received, 3 octets", LOG_INFO},
      {"channel 3 interrupt data 01 02 03", -1},
      {"packet level restarted by the other side, cause 0x07 diag 0", LOG_NOTICE},
      // Lines about requests and data, and the driver's own detach line (the socket side's
      // says why), stay in the trace.
      {"console detached", -1},
      {"port 1 retry failed: 127.0.0.1:9: Connection refused", -1}, // told once already
      {"channel 3 data log /tmp/d/20261225T143005Z-p1-ch03-100.log", -1},
      {"lapb dte link-setup->information-transfer ua-received", -1},
      {"port x line open", -1},
      {"channel 3 call to 100 (14 bytes of user data)", -1},
      {"channel 0 write 14 taken 14", -1},
      {"request fn=1 read status ch=0 result=0", -1},
      {"", -1},
  };
  life_log_to(LifeSink::standard_error);
  for (const Case &c : cases) {
    EXPECT_EQ(life_priority(c.line), c.priority) << c.line;
    // A line without conversions is its own format: the trace formats it for the life log
    // exactly when it is a life line.
    EXPECT_EQ(life_log_wants(c.line), c.priority >= 0) << c.line;
  }
  life_log_to(LifeSink::nowhere);
}

// The trace formats a line for the life log only when its format can make a life line; the
// lines of every request and every byte moved are not formatted at all.
TEST(LifeLog, TellsTheTraceWhichFormatsItWants) {
  struct Case {
    const char *format;
    bool wanted;
  };
  const Case cases[] = {
      {"port %d line open", true},
      {"port %d line closed (%s)", true},
      {"port %d cannot be opened: %s", true},
      {"console attached segment=%d", true},
      {"console detached: %s", true},
      {"connection refused: %zu connections wait for their first message already", true},
      {"accept failed: %s; new connections wait (retried every %lld ms)", true},
      {"attach refused: %s: %s", true},
      {"%s", true},   // a line made elsewhere (the link's "link up") is looked at whole
      {"%.*s", true}, // likewise
      {"connection %s", true},
      {"port %s line open", true}, // may be anything
      {"channel %d write %u taken %zu", false},
      {"channel %d read %zu", false},
      {"channel 0 received %zu", false},
      {"request fn=%d %s ch=%d result=%d", false},
      {"requests repeated in %lld.%lld s:", false},
      {"console detached", false},
  };
  life_log_to(LifeSink::standard_error);
  for (const Case &c : cases)
    EXPECT_EQ(life_log_wants(c.format), c.wanted) << c.format;
  life_log_to(LifeSink::nowhere);
  EXPECT_FALSE(life_log_wants("port %d line open")) << "lines that go nowhere are not made";
}

// Lines of text that contain needle.
size_t lines_with(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

TEST(Program, LifeGoesToStderrInTheForegroundWithoutData) {
  wire_test::TempDir d;
  wire_test::Velmard v(d.path, "v", {"--port", "1"});
  {
    wire_test::WireClient c;
    ASSERT_TRUE(c.attach(v.socket));
    const std::string secret = "secretpassword";
    size_t taken = 0;
    ASSERT_EQ(c.write(0, reinterpret_cast<const uint8_t *>(secret.data()), secret.size(), &taken),
              0);
    UniqueFd junk(connect_driver(v.socket));
    ASSERT_TRUE(junk.valid());
    ASSERT_EQ(send(junk.get(), "abc", 3, 0), 3);
    const std::string escapes(6, '\x1b'); // the sim's network port goes to packet mode
    ASSERT_EQ(c.write(0, reinterpret_cast<const uint8_t *>(escapes.data()), 6, &taken), 0);
    ASSERT_EQ(c.packet_mode(), 0);
    for (int i = 0; i < 500 && v.log_text().find("link up") == std::string::npos; ++i)
      wire_test::sleep_ms(10);
    for (int i = 0; i < 500 && c.call(1, "100*" + secret) != 0; ++i)
      wire_test::sleep_ms(10);
  }
  ASSERT_TRUE(wire_test::driver_caught_up(v.socket)); // the detach is done and logged
  v.child.stop();
  const std::string log = v.log_text();
  const char *expected[] = {
      "velmard: listening on " /* the path */,
      "velmard: port 1 line open\n",
      "velmard: console attached segment=",
      "velmard: connection refused: not a message (3 bytes)\n",
      "velmard: link up\n",
      "velmard: console detached: console left\n",
      "velmard: stop signal\n",
      "velmard: socket removed\n",
  };
  size_t at = 0;
  for (const char *e : expected) {
    const size_t found = log.find(e, at);
    EXPECT_NE(found, std::string::npos) << "in order: " << e << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_EQ(lines_with(log, "console attached"), 1u) << log;
}

} // namespace
