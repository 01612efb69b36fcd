// The plain TCP copy that the two-driver benches measure against: BYTES sent over one loopback
// TCP connection by one process and received by another, 64 KiB per send and receive.
//
//   tcp_copy BYTES      prints one line: seconds, bytes, and the processor time of both
//                       processes in nanoseconds
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

char buf[65536];

double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long long cpu_ns(int who) {
  rusage u;
  getrusage(who, &u);
  return (static_cast<long long>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 +
          u.ru_utime.tv_usec + u.ru_stime.tv_usec) *
         1000;
}

[[noreturn]] void die(const char *what) {
  perror(what);
  exit(1);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tcp_copy BYTES\n");
    return 2;
  }
  const long long total = atoll(argv[1]);
  const int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(lfd, 1) != 0 || getsockname(lfd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    die("listen");
  int ready[2];
  if (pipe(ready) != 0) die("pipe");
  const pid_t sink = fork();
  if (sink == 0) {
    const int in = accept(lfd, nullptr, nullptr);
    if (in < 0) die("accept");
    long long got = 0;
    while (got < total) {
      const ssize_t n = recv(in, buf, sizeof buf, 0);
      if (n <= 0) die("recv");
      got += n;
    }
    // Told only once everything has come, so that the sender's clock covers the whole copy.
    if (write(ready[1], "x", 1) != 1) die("write");
    _exit(0);
  }
  const int out = socket(AF_INET, SOCK_STREAM, 0);
  if (out < 0 || connect(out, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
    die("connect");
  const double t0 = now_s();
  for (long long sent = 0; sent < total;) {
    const size_t want = total - sent < static_cast<long long>(sizeof buf)
                            ? static_cast<size_t>(total - sent)
                            : sizeof buf;
    const ssize_t n = send(out, buf, want, MSG_NOSIGNAL);
    if (n <= 0) die("send");
    sent += n;
  }
  char c;
  if (read(ready[0], &c, 1) != 1) die("read");
  const double seconds = now_s() - t0;
  int status = 0;
  waitpid(sink, &status, 0);
  printf("%.6f s %lld bytes %lld ns\n", seconds, total,
         cpu_ns(RUSAGE_SELF) + cpu_ns(RUSAGE_CHILDREN));
  return 0;
}
