// Processor time and wake-ups of velmard while its descriptors are used up and connections wait
// in its listening queue, against the same velmard idle, both measured in the same run.
// Target: used up, velmard stays as idle as it is anyway (below 0.5% of one core).
// Usage: build/bench/accept_rest [seconds [velmard]]   (default 3 s, the velmard of this build;
// another velmard binary, an older build for one, gives the figures to compare with)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <vector>

#include "daemon/server.h"
#include "proto/unique_fd.h"
#include "wire_client.h"

using namespace velmard;

namespace {

struct Sched {
  long long cpu_ns = 0, wakeups = 0;
};

// The scheduler's count for the process: time on a processor and the number of times it ran.
Sched sched(pid_t pid) {
  Sched s;
  long long wait_ns = 0;
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  f >> s.cpu_ns >> wait_ns >> s.wakeups;
  return s;
}

Sched over(pid_t pid, int seconds) {
  const Sched a = sched(pid);
  wire_test::sleep_ms(seconds * 1000);
  const Sched b = sched(pid);
  return {b.cpu_ns - a.cpu_ns, b.wakeups - a.wakeups};
}

int open_fds(pid_t pid) {
  int n = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 4096; ++fd) {
    if (access((dir + std::to_string(fd)).c_str(), F_OK) == 0) ++n;
  }
  return n;
}

} // namespace

int main(int argc, char **argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 3;
  const std::string binary = argc > 2 ? argv[2] : VELMARD_BINARY;
  wire_test::TempDir d;
  struct {
    std::string socket, log;
    wire_test::Child child;
  } v = {d.path + "/v/driver.sock", d.path + "/v.log", {}};
  v.child.start({binary, "--socket", v.socket}, v.log);
  {
    wire_test::WireClient probe;
    if (!probe.attach(v.socket)) {
      fprintf(stderr, "accept_rest: %s did not start (see %s)\n", binary.c_str(), v.log.c_str());
      return 1;
    }
  }
  wire_test::sleep_ms(200);
  const Sched idle = over(v.child.pid, seconds);

  const int in_use = open_fds(v.child.pid);
  const rlimit l = {static_cast<rlim_t>(in_use + 1), static_cast<rlim_t>(in_use + 1)};
  if (prlimit(v.child.pid, RLIMIT_NOFILE, &l, nullptr) != 0) {
    perror("accept_rest: prlimit");
    return 1;
  }
  std::vector<UniqueFd> waiting;
  for (int i = 0; i < 4; ++i)
    waiting.emplace_back(connect_driver(v.socket));
  wire_test::sleep_ms(200);
  const Sched used_up = over(v.child.pid, seconds);

  auto share = [seconds](const Sched &s) { return 100.0 * s.cpu_ns / 1e9 / seconds; };
  printf("velmard idle:     %.3f%% of one core, %lld wake-ups in %d s\n", share(idle), idle.wakeups,
         seconds);
  printf("descriptors used up, %zu connections waiting: %.3f%% of one core, %lld wake-ups\n",
         waiting.size(), share(used_up), used_up.wakeups);
  printf("target: below 0.5%% of one core while used up\n");
  return share(used_up) < 0.5 ? 0 : 1;
}
