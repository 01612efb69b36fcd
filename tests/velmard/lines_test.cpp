#include "driver/make_line.h"
#include "lapb/lapb.h"
#include "lines/serial_line.h"
#include "lines/tcp_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace velmard;

namespace {

using Bytes = std::vector<uint8_t>;

// Services the lines until done() holds; each wait is a poll of at most 50 ms, at most 100 rounds.
bool serve_until(std::vector<Line *> lines, const std::function<bool()> &done) {
  for (int round = 0; round < 100; ++round) {
    if (done()) return true;
    std::vector<pollfd> fds;
    for (Line *l : lines)
      fds.push_back({l->fd(), l->events(), 0});
    poll(fds.data(), fds.size(), 50);
    for (size_t i = 0; i < lines.size(); ++i)
      if (fds[i].revents || fds[i].events == 0) lines[i]->service(fds[i].revents, 0);
  }
  return done();
}

Bytes read_all(Line &l) {
  Bytes out(65536);
  out.resize(l.read(out.data(), out.size()));
  return out;
}

class SerialPty : public ::testing::Test {
protected:
  int master = -1;
  std::string slave_path;
  void SetUp() override {
    int slave = -1;
    char name[256];
    ASSERT_EQ(0, openpty(&master, &slave, name, nullptr, nullptr));
    ::close(slave); // the line opens it by name, as it would a device
    slave_path = name;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    if (master >= 0) ::close(master);
  }
  Bytes read_master(size_t want) {
    Bytes got;
    for (int i = 0; i < 100 && got.size() < want; ++i) {
      pollfd p{master, POLLIN, 0};
      poll(&p, 1, 50);
      uint8_t buf[4096];
      ssize_t r = ::read(master, buf, sizeof buf);
      if (r > 0) got.insert(got.end(), buf, buf + r);
    }
    return got;
  }
};

TEST_F(SerialPty, CarriesBytesBothWaysWithSimulatedModemLines) {
  SerialLine line(slave_path);
  std::string why;
  ASSERT_TRUE(line.open(&why)) << why;
  EXPECT_TRUE(line.simulated_modem());
  ModemLines m = line.modem();
  EXPECT_TRUE(m.dtr && m.dsr && m.cts && m.dcd);
  EXPECT_FALSE(m.ri);
  line.set_dtr(false);
  EXPECT_FALSE(line.modem().dcd); // DCD follows DTR
  EXPECT_TRUE(line.modem().dsr);
  line.set_dtr(true);
  EXPECT_TRUE(line.modem().dcd);

  // Every byte value, the raw line passes them untouched (no CR/LF or flow control mangling).
  Bytes out(256);
  for (int b = 0; b < 256; ++b)
    out[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
  EXPECT_EQ(out.size(), line.write(out.data(), out.size()));
  EXPECT_EQ(out, read_master(out.size()));

  Bytes in = {0x7E, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x1A, 0xFF};
  ASSERT_EQ(static_cast<ssize_t>(in.size()), ::write(master, in.data(), in.size()));
  Bytes got;
  ASSERT_TRUE(serve_until({&line}, [&] {
    Bytes b = read_all(line);
    got.insert(got.end(), b.begin(), b.end());
    return got.size() >= in.size();
  }));
  EXPECT_EQ(in, got);
  EXPECT_FALSE(line.lost());
}

TEST_F(SerialPty, AppliesLineParameters) {
  SerialLine line(slave_path);
  ASSERT_TRUE(line.open(nullptr));
  struct Case {
    LineParams p;
    speed_t speed;
    bool parodd, cstopb, ixon;
  } cases[] = {
      {{7, 8, 0, 0, false}, B9600, false, false, false},
      {{4, 7, 2, 2, true}, B1200, false, true, true},
      {{0, 5, 1, 1, false}, B110, true, true, false},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(line.set_params(c.p));
    termios t{};
    ASSERT_EQ(0, tcgetattr(line.fd(), &t));
    EXPECT_EQ(c.speed, cfgetospeed(&t));
    // A pty keeps 8 data bits without parity whatever it is told; a real port takes them.
    EXPECT_EQ(c.parodd, (t.c_cflag & PARODD) != 0);
    EXPECT_EQ(c.cstopb, (t.c_cflag & CSTOPB) != 0);
    EXPECT_EQ(c.ixon, (t.c_iflag & IXON) != 0);
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG));
  }
}

TEST_F(SerialPty, FarEndClosingLosesTheLineAndReopenFails) {
  SerialLine line(slave_path);
  ASSERT_TRUE(line.open(nullptr));
  ::close(master);
  master = -1;
  ASSERT_TRUE(serve_until({&line}, [&] { return line.lost(); }));
  EXPECT_FALSE(line.modem().dsr);
  EXPECT_EQ(0u, line.write(reinterpret_cast<const uint8_t *>("x"), 1));
  line.close();
  std::string why;
  EXPECT_FALSE(line.open(&why));
  EXPECT_NE(std::string::npos, why.find(slave_path));
}

TEST(SerialLine, MissingDeviceIsRefusedWithAReason) {
  SerialLine line("/dev/does-not-exist-velmar");
  std::string why;
  EXPECT_FALSE(line.open(&why));
  EXPECT_FALSE(line.is_open());
  EXPECT_NE(std::string::npos, why.find("/dev/does-not-exist-velmar"));
  SerialLine not_tty("/dev/null");
  EXPECT_FALSE(not_tty.open(&why));
}

TEST(TcpLine, ListenAndConnectCarryBytesThenPeerLoss) {
  TcpLine server("127.0.0.1", "0", true);
  std::string why;
  ASSERT_TRUE(server.open(&why)) << why;
  ASSERT_GT(server.local_port(), 0);
  EXPECT_FALSE(server.modem().dsr); // no peer yet

  auto client = std::make_unique<TcpLine>("127.0.0.1", std::to_string(server.local_port()), false);
  ASSERT_TRUE(client->open(&why)) << why;
  ASSERT_TRUE(serve_until({&server, client.get()},
                          [&] { return server.connected() && client->connected(); }));
  EXPECT_TRUE(server.modem().dsr && server.modem().cts && server.modem().dcd);
  EXPECT_TRUE(client->modem().dcd);

  // A large block one way (more than the output buffer: write takes what fits), a small one back.
  Bytes big(100000);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<uint8_t>(i * 7);
  size_t offered = 0;
  Bytes got;
  ASSERT_TRUE(serve_until({&server, client.get()}, [&] {
    offered += client->write(big.data() + offered, big.size() - offered);
    Bytes b = read_all(server);
    got.insert(got.end(), b.begin(), b.end());
    return got.size() == big.size();
  }));
  EXPECT_EQ(big, got);
  Bytes back = {1, 2, 3};
  EXPECT_EQ(3u, server.write(back.data(), back.size()));
  Bytes got_back;
  ASSERT_TRUE(serve_until({&server, client.get()}, [&] {
    Bytes b = read_all(*client);
    got_back.insert(got_back.end(), b.begin(), b.end());
    return got_back.size() == 3;
  }));
  EXPECT_EQ(back, got_back);

  // The peer goes away: the server's line is lost, and listens again.
  client.reset();
  ASSERT_TRUE(serve_until({&server}, [&] { return server.lost(); }));
  EXPECT_FALSE(server.modem().dcd);
  ASSERT_TRUE(server.open(&why));
  EXPECT_FALSE(server.lost());
  TcpLine again("127.0.0.1", std::to_string(server.local_port()), false);
  ASSERT_TRUE(again.open(&why));
  ASSERT_TRUE(serve_until({&server, &again}, [&] { return server.connected(); }));
}

// What a pass writes waits in the line until flush(), which sends it together; a write that
// would overflow the buffer sends what waits first, so it is refused only by a full socket.
TEST(TcpLine, WritesOfAPassLeaveTogetherAtTheFlush) {
  TcpLine server("127.0.0.1", "0", true);
  ASSERT_TRUE(server.open(nullptr));
  TcpLine client("127.0.0.1", std::to_string(server.local_port()), false);
  ASSERT_TRUE(client.open(nullptr));
  ASSERT_TRUE(
      serve_until({&server, &client}, [&] { return server.connected() && client.connected(); }));
  Bytes frames;
  for (int i = 0; i < 3; ++i) {
    const Bytes frame(100, static_cast<uint8_t>('a' + i));
    ASSERT_EQ(client.write(frame.data(), frame.size()), frame.size());
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  EXPECT_EQ(client.pending_out(), frames.size());
  EXPECT_EQ(client.backlog(), 0u); // gathered for the flush, not held up: LAPB goes on
  pollfd p{server.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "a write went before the flush";
  client.flush();
  EXPECT_EQ(client.pending_out(), 0u);
  Bytes got;
  ASSERT_TRUE(serve_until({&server, &client}, [&] {
    Bytes b = read_all(server);
    got.insert(got.end(), b.begin(), b.end());
    return got.size() >= frames.size();
  }));
  EXPECT_EQ(got, frames);

  const Bytes big(TcpLine::kOutLimit - 10, 'x'), more(100, 'y');
  ASSERT_EQ(client.write(big.data(), big.size()), big.size());
  EXPECT_EQ(client.write(more.data(), more.size()), more.size());
  EXPECT_EQ(client.pending_out(), more.size());
}

TEST(TcpLine, ConnectRetriesWhenOpenedAgain) {
  TcpLine probe("127.0.0.1", "0", true);
  ASSERT_TRUE(probe.open(nullptr));
  const std::string port = std::to_string(probe.local_port());
  probe.close(); // nothing listens there now

  TcpLine client("127.0.0.1", port, false);
  std::string why;
  bool opened = client.open(&why);
  if (opened) { // a non-blocking connect may report the refusal later
    ASSERT_TRUE(serve_until({&client}, [&] { return client.lost(); }));
  }
  EXPECT_FALSE(client.connected());

  TcpLine server("127.0.0.1", port, true);
  ASSERT_TRUE(server.open(&why)) << why;
  ASSERT_TRUE(client.open(&why)) << why;
  EXPECT_FALSE(client.lost());
  ASSERT_TRUE(
      serve_until({&server, &client}, [&] { return server.connected() && client.connected(); }));
}

// The driver's wiring: a Lapb end on each of two TCP cable ends, 64 KiB each way.
TEST(TcpLine, CarriesALapbLink) {
  TcpLine a("127.0.0.1", "0", true);
  ASSERT_TRUE(a.open(nullptr));
  TcpLine b("127.0.0.1", std::to_string(a.local_port()), false);
  ASSERT_TRUE(b.open(nullptr));
  // The link starts once the cable is connected: what the listening end sends before that goes
  // nowhere.
  ASSERT_TRUE(serve_until({&a, &b}, [&] { return a.connected() && b.connected(); }));
  Line *line[2] = {&a, &b};
  std::unique_ptr<lapb::Lapb> end[2];
  stack::LinkEventFns events[2];
  size_t got[2] = {0, 0}, sent[2] = {0, 0};
  bool in_order = true;
  for (int i = 0; i < 2; ++i) {
    lapb::Config c;
    c.dte = i == 0;
    lapb::Lapb::Callbacks cb;
    cb.write_line = [l = line[i]](const uint8_t *p, size_t n) { return l->write(p, n); };
    events[i].packet = [&, i](const uint8_t *p, size_t n) {
      for (size_t k = 0; k < n; ++k)
        in_order = in_order && p[k] == static_cast<uint8_t>((got[i] + k) * 13);
      got[i] += n;
    };
    end[i] = std::make_unique<lapb::Lapb>(c, cb);
    end[i]->set_events(&events[i]);
  }
  const size_t total = 65536;
  int64_t now = 0;
  end[0]->start(now);
  for (int round = 0; round < 2000 && (got[0] < total || got[1] < total); ++round) {
    pollfd fds[2];
    for (int i = 0; i < 2; ++i)
      fds[i] = {line[i]->fd(), line[i]->events(), 0};
    poll(fds, 2, 50);
    for (int i = 0; i < 2; ++i) {
      line[i]->service(fds[i].revents, now);
      uint8_t buf[4096];
      size_t n;
      while ((n = line[i]->read(buf, sizeof buf)) > 0)
        end[i]->on_line_bytes(buf, n, now);
      end[i]->tick(now);
      while (end[i]->can_send() && sent[i] < total) {
        uint8_t p[128];
        const size_t len = std::min(sizeof p, total - sent[i]);
        for (size_t k = 0; k < len; ++k)
          p[k] = static_cast<uint8_t>((sent[i] + k) * 13);
        ASSERT_TRUE(end[i]->send(p, len));
        sent[i] += len;
      }
    }
  }
  EXPECT_EQ(total, got[0]);
  EXPECT_EQ(total, got[1]);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(0u, end[0]->stats().i_resent + end[1]->stats().i_resent);
}

TEST(MakeLine, Specs) {
  struct Case {
    const char *spec;
    bool made;
    bool reason;
  } cases[] = {
      {"sim", false, false},
      {"/dev/ttyUSB0", true, false},
      {"tcp:localhost:2000", true, false},
      {"tcp:[::1]:2000", true, false},
      {"tcp-listen:2000", true, false},
      {"tcp-listen:0.0.0.0:2000", true, false},
      {"tcp:localhost", false, true},
      {"tcp:host:99999", false, true},
      {"tcp-listen:x", false, true},
      {"tcp-listen:", false, true},
      {"ttyS0", false, true},
      {"", false, true},
  };
  for (const Case &c : cases) {
    std::string why;
    auto l = make_line(c.spec, &why);
    EXPECT_EQ(c.made, l != nullptr) << c.spec;
    EXPECT_EQ(c.reason, !why.empty()) << c.spec;
  }
  EXPECT_NE(nullptr, dynamic_cast<SerialLine *>(make_line("/dev/ttyS0", nullptr).get()));
  EXPECT_NE(nullptr, dynamic_cast<TcpLine *>(make_line("tcp-listen:1", nullptr).get()));
}

TEST(LineSpeed, Codes) {
  const int want[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  for (int c = 0; c < 8; ++c)
    EXPECT_EQ(want[c], line_speed_bps(c));
  EXPECT_EQ(9600, line_speed_bps(-1));
  EXPECT_EQ(9600, line_speed_bps(8));
}

} // namespace
