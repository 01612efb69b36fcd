// Payload throughput of the XOT packet layer alone, one call on the loopback, against a plain
// TCP copy of the same bytes in the same run. Both ports run in this one process, with no
// driver around them, no socket and no client: an upper bound of the packet layer, far above
// what two drivers reach. bench/two_drivers.sh measures two drivers as separate processes.
//
// Two XOT packet ports in this process, each on an XOT line whose gateway is the other's
// listener: port A calls B with the packet size, window and numbering given (1024-octet
// packets, window 7, modulo 8 unless told) and sends the payload as fast as its window opens; B
// takes every byte as the driver would (counted, acknowledged at once). Then the same number of
// bytes go through one loopback TCP connection with plain send and recv. The figure is the
// ratio of the two rates.
//
//   xot_throughput [MIB [PACKET_SIZE [WINDOW [MODULO]]]]   (default 64 1024 7 8)
//   xot_throughput 64 4096 127 128                          (one modulo-128 call)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/clock.h"
#include "driver/xot_port.h"
#include "xot/connection.h"
#include "xot/xot_line.h"

using namespace velmard;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct Counter : PacketEvents {
  size_t received = 0;
  int incoming = -1, connected = -1;
  void on_call_connected(int ch, const std::vector<uint8_t> &) override { connected = ch; }
  void on_incoming_call(int ch, const std::string &, const std::vector<uint8_t> &) override {
    incoming = ch;
  }
  void on_call_cleared(int, int, const char *) override {}
  void on_clear_confirmed(int) override {}
  void on_data(int, const uint8_t *, size_t n) override { received += n; }
  void on_interrupt(int, std::span<const uint8_t>) override {}
  void on_reset(int, int, uint8_t, uint8_t, bool) override {}
  void on_link_state(bool) override {}
};

int free_port() {
  std::string why;
  const int fd = xot::listen_socket("127.0.0.1:0", &why);
  const int p = xot::bound_port(fd);
  close(fd);
  return p;
}

struct CallShape {
  int packet_size = 1024;
  int window = 7;
  int modulo = 8;
};

double xot_rate(size_t total, const CallShape &shape) {
  const std::string pa = std::to_string(free_port()), pb = std::to_string(free_port());
  MonotonicClock clock;
  Trace trace;
  xot::XotLine line_a("127.0.0.1", pb), line_b("127.0.0.1", pa);
  line_a.set_listen("127.0.0.1:" + pa);
  line_b.set_listen("127.0.0.1:" + pb);
  std::string why;
  if (!line_a.open(&why) || !line_b.open(&why)) {
    fprintf(stderr, "xot_throughput: %s\n", why.c_str());
    exit(1);
  }
  PortSettings s;
  s.packet_size = shape.packet_size;
  s.window = shape.window;
  s.modulo = shape.modulo;
  Counter ev_a, ev_b;
  XotPort a(line_a, s, ev_a, trace), b(line_b, s, ev_b, trace);
  a.start(clock.now_ms());
  b.start(clock.now_ms());
  b.listen(0);
  a.call(0, "2", {});
  auto run = [&](int ms) {
    // As the daemon waits: until a descriptor is ready or the ports' next deadline.
    for (int64_t d : {a.deadline_ms(), b.deadline_ms()})
      if (d >= 0)
        ms = std::min<int>(ms, static_cast<int>(std::max<int64_t>(0, d - clock.now_ms())));
    pollfd p[2] = {{line_a.fd(), POLLIN, 0}, {line_b.fd(), POLLIN, 0}};
    poll(p, 2, ms);
    a.service(clock.now_ms());
    b.service(clock.now_ms());
    // As the daemon does at the end of a pass: what the pass queued leaves now.
    a.flush();
    b.flush();
  };
  for (int i = 0; i < 1000 && ev_b.incoming < 0; ++i)
    run(5);
  b.accept(0, {});
  for (int i = 0; i < 1000 && ev_a.connected < 0; ++i)
    run(5);
  if (ev_a.connected < 0) {
    fprintf(stderr, "xot_throughput: the call did not connect\n");
    exit(1);
  }
  std::vector<uint8_t> block(static_cast<size_t>(shape.window * shape.packet_size), 'x');
  size_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  while (ev_b.received < total) {
    while (sent < total && a.can_send(0))
      sent += a.send(0, block.data(), std::min(block.size(), total - sent));
    a.flush();
    run(10);
  }
  return static_cast<double>(total) / seconds_since(start);
}

double tcp_rate(size_t total) {
  std::string why;
  const int lfd = xot::listen_socket("127.0.0.1:0", &why);
  const int port = xot::bound_port(lfd);
  const int out = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(out, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) exit(1);
  pollfd lp{lfd, POLLIN, 0};
  poll(&lp, 1, 1000);
  const int in = accept(lfd, nullptr, nullptr);
  std::vector<uint8_t> buf(64 * 1024, 'x');
  size_t sent = 0, received = 0;
  const auto start = std::chrono::steady_clock::now();
  while (received < total) {
    if (sent < total) {
      const ssize_t n =
          send(out, buf.data(), std::min(buf.size(), total - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
    }
    const ssize_t n = recv(in, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) received += static_cast<size_t>(n);
    if (n <= 0) {
      pollfd p[2] = {{in, POLLIN, 0}, {out, POLLOUT, 0}};
      poll(p, sent < total ? 2 : 1, 10);
    }
  }
  const double rate = static_cast<double>(total) / seconds_since(start);
  close(in);
  close(out);
  close(lfd);
  return rate;
}

} // namespace

int main(int argc, char **argv) {
  const size_t mib = argc > 1 ? static_cast<size_t>(atoi(argv[1])) : 64;
  const size_t total = std::max<size_t>(1, mib) << 20;
  CallShape shape;
  if (argc > 2) shape.packet_size = atoi(argv[2]);
  if (argc > 3) shape.window = atoi(argv[3]);
  if (argc > 4) shape.modulo = atoi(argv[4]);
  if (shape.window > x25::max_window(shape.modulo)) {
    fprintf(stderr, "xot_throughput: window %d needs modulo 128\n", shape.window);
    return 2;
  }
  const double tcp = tcp_rate(total);
  const double xot = xot_rate(total, shape);
  printf("XOT packet layer alone: both ports in this process, no driver socket or client\n");
  printf("(an upper bound; bench/two_drivers.sh measures two drivers)\n");
  printf("payload %zu MiB, packets %d, window %d, modulo %d\n", total >> 20, shape.packet_size,
         shape.window, shape.modulo);
  printf("plain TCP copy   %8.1f MiB/s\n", tcp / (1 << 20));
  printf("one call on XOT  %8.1f MiB/s\n", xot / (1 << 20));
  printf("ratio XOT / TCP  %8.3f\n", xot / tcp);
  return 0;
}
