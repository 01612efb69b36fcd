// What the request model costs by itself: the two-driver bench's four processes, with nothing
// of the protocols between them. A client writes 28 KiB requests through its segment to a
// driver that copies them out and sends them over one loopback TCP connection; the other
// driver takes them in and hands them to its client's 28 KiB read requests. The requests are
// the socket protocol's messages (wire::Msg on SOCK_SEQPACKET), waited for as the console and
// velmard wait (a look while the other side runs on another processor, then a sleep), and a
// read that comes back short waits for the driver's activity descriptor, as the console does.
// So the figure is the most that two drivers served this way could move on one call, whatever
// their protocol; bench/two_drivers.sh sets it beside the plain TCP copy.
//
//   request_floor BYTES   prints one line: seconds (first byte read to last), bytes, and the
//                         processor time of the two drivers in nanoseconds
#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proto/wire.h"

namespace {

constexpr size_t request_bytes = 7 * 4096; // as bench/wire_client's packet-mode requests
constexpr size_t ring_size = 1 << 20;      // the receiving driver's input: more than a window

[[noreturn]] void die(const char *what) {
  perror(what);
  _exit(1);
}

double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool send_msg(int sock, uint32_t type, uint32_t arg) {
  const wire::Msg m = {wire::magic, type, arg, wire::this_cpu()};
  return send(sock, &m, sizeof m, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof m);
}

bool receive_msg(int sock, wire::Msg *m) {
  return recv(sock, m, sizeof *m, 0) == static_cast<ssize_t>(sizeof *m) && m->magic == wire::magic;
}

// A client's request: count in arg; the answer's arg is the count moved.
uint32_t request(int sock, uint32_t count, uint32_t *driver_cpu) {
  if (!send_msg(sock, wire::msg_call, count)) die("request");
  wire::readable_soon(sock, *driver_cpu, wire::reply_look_ns);
  wire::Msg m;
  if (!receive_msg(sock, &m)) die("reply");
  *driver_cpu = m.aux;
  return m.arg;
}

void client_send(int sock, uint8_t *seg, long long total) {
  memset(seg, 'a', request_bytes);
  uint32_t cpu = 0;
  for (long long sent = 0; sent < total;)
    sent += request(sock, static_cast<uint32_t>(std::min<long long>(total - sent, request_bytes)),
                    &cpu);
}

void client_receive(int sock, int activity, long long total, int report) {
  uint32_t cpu = 0;
  long long got = 0;
  double t0 = 0;
  while (got < total) {
    const uint32_t n = request(sock, request_bytes, &cpu);
    if (n > 0 && got == 0) t0 = now_s();
    got += n;
    if (got < total && n < request_bytes) {
      pollfd p = {activity, POLLIN, 0};
      if (poll(&p, 1, 1000) > 0) {
        uint64_t v;
        (void)!read(activity, &v, sizeof v);
      }
    }
  }
  char line[64];
  const int k = snprintf(line, sizeof line, "%.6f %lld", now_s() - t0, got);
  if (write(report, line, static_cast<size_t>(k)) != k) die("report");
}

// The sending driver: each request's bytes are copied out of the segment and sent, then the
// request is answered; the next is looked for, else waited for.
void driver_send(int sock, const uint8_t *seg, int tcp) {
  static uint8_t buf[request_bytes];
  uint32_t cpu = 0;
  for (;;) {
    pollfd p = {sock, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) die("poll");
    do {
      wire::Msg m;
      if (!receive_msg(sock, &m)) return; // the client has gone
      cpu = m.aux;
      const size_t n = std::min<size_t>(m.arg, request_bytes);
      memcpy(buf, seg, n);
      for (size_t off = 0; off < n;) {
        const ssize_t k = send(tcp, buf + off, n - off, MSG_NOSIGNAL);
        if (k <= 0) die("send");
        off += static_cast<size_t>(k);
      }
      if (!send_msg(sock, wire::msg_done, static_cast<uint32_t>(n))) return;
    } while (wire::readable_soon(sock, cpu, wire::request_look_ns));
  }
}

// The receiving driver: the connection's bytes go into a ring while it has room; a request
// takes what the ring holds, up to its count, and one that found too little has the activity
// descriptor written when more comes.
void driver_receive(int sock, uint8_t *seg, int tcp, int activity) {
  static uint8_t ring[ring_size];
  size_t head = 0, held = 0; // ring[head] is the oldest byte
  bool waiting = false;
  uint32_t cpu = 0;
  for (;;) {
    pollfd p[2] = {{sock, POLLIN, 0}, {held < ring_size ? tcp : -1, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) die("poll");
    if (p[1].revents) {
      const size_t tail = (head + held) % ring_size;
      const size_t room = std::min(ring_size - held, ring_size - tail);
      const ssize_t k = recv(tcp, ring + tail, room, MSG_DONTWAIT);
      if (k == 0) tcp = -1; // the sender has gone: what came is all there is
      if (k > 0) {
        held += static_cast<size_t>(k);
        if (waiting) {
          const uint64_t one = 1;
          (void)!write(activity, &one, sizeof one);
          waiting = false;
        }
      }
    }
    if (!p[0].revents) continue;
    do {
      wire::Msg m;
      if (!receive_msg(sock, &m)) return;
      cpu = m.aux;
      size_t n = std::min<size_t>({m.arg, request_bytes, held});
      const size_t first = std::min(n, ring_size - head);
      memcpy(seg, ring + head, first);
      memcpy(seg + first, ring, n - first);
      head = (head + n) % ring_size;
      held -= n;
      waiting = n < m.arg;
      if (!send_msg(sock, wire::msg_done, static_cast<uint32_t>(n))) return;
    } while (!waiting && wire::readable_soon(sock, cpu, wire::request_look_ns));
  }
}

uint8_t *shared_segment() {
  void *p = mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) die("mmap");
  return static_cast<uint8_t *>(p);
}

long long cpu_ns(const rusage &u) {
  return (static_cast<long long>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 +
          u.ru_utime.tv_usec + u.ru_stime.tv_usec) *
         1000;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: request_floor BYTES\n");
    return 2;
  }
  const long long total = atoll(argv[1]);
  uint8_t *seg_a = shared_segment(), *seg_b = shared_segment();
  int link_a[2], link_b[2], report[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, link_a) != 0 ||
      socketpair(AF_UNIX, SOCK_SEQPACKET, 0, link_b) != 0 || pipe(report) != 0)
    die("socketpair");
  const int activity = eventfd(0, 0);
  const int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (activity < 0 || lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(lfd, 1) != 0 || getsockname(lfd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    die("listen");
  const int out = socket(AF_INET, SOCK_STREAM, 0);
  if (out < 0 || connect(out, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
    die("connect");
  const int in = accept(lfd, nullptr, nullptr);
  if (in < 0) die("accept");
  const int one = 1; // as velmard's XOT connections
  setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(in, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  // Each child keeps only its own ends, so that it sees the other side leave.
  const int ends[] = {link_a[0], link_a[1], link_b[0], link_b[1], in, out};
  auto keep_only = [&ends](int x, int y) {
    for (const int fd : ends)
      if (fd != x && fd != y) close(fd);
  };
  const pid_t a = fork();
  if (a == 0) {
    keep_only(link_a[1], out);
    driver_send(link_a[1], seg_a, out);
    _exit(0);
  }
  const pid_t b = fork();
  if (b == 0) {
    keep_only(link_b[1], in);
    driver_receive(link_b[1], seg_b, in, activity);
    _exit(0);
  }
  const pid_t r = fork();
  if (r == 0) {
    keep_only(link_b[0], -1);
    client_receive(link_b[0], activity, total, report[1]);
    _exit(0);
  }
  const pid_t s = fork();
  if (s == 0) {
    keep_only(link_a[0], -1);
    client_send(link_a[0], seg_a, total);
    _exit(0);
  }
  keep_only(-1, -1);
  close(report[1]);
  char line[64] = {};
  if (read(report[0], line, sizeof line - 1) <= 0) die("no report");
  long long cpu = 0;
  for (const pid_t p : {s, r, a, b}) {
    int status;
    rusage u;
    if (wait4(p, &status, 0, &u) != p || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      die("a process failed");
    if (p == a || p == b) cpu += cpu_ns(u);
  }
  printf("%s %lld\n", line, cpu);
  return 0;
}
