// How long two drivers take from the second end entering packet mode to "packet level ready"
// on both ends, on a TCP cable and on a pty pair (socat), on the real clock.
//
// The mode agreement as the consoles make it (W on one end, S on the other): one end goes to
// packet mode first, its first SABM reaching the other while that one is still in character
// mode, and the other follows 100 ms later; the time counts from the second end's packet mode
// request. Measured with b (the DCE) first and with a (the DTE) first. Give another velmard
// (an older build, say) as VELMARD to compare in the same run.
//
//   build/bench/link_startup [ROUNDS] [VELMARD]    (default 5 rounds, the velmard built here)
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velmard/wire_client.h"

using namespace wire_test;

namespace {

std::string read_file(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// One round: returns the milliseconds until both traces say "packet level ready" (-1: not
// within 10 s).
double one_round(const std::string &velmard, bool tcp, bool dce_first) {
  TempDir dir;
  std::unique_ptr<Child> socat;
  std::vector<std::string> la, lb;
  if (tcp) {
    const std::string port = std::to_string(free_port());
    la = {"--com1", "tcp-listen:" + port};
    lb = {"--com1", "tcp:127.0.0.1:" + port};
  } else {
    const std::string pa = dir.path + "/pty-a", pb = dir.path + "/pty-b";
    socat = std::make_unique<Child>(
        std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + pa, "pty,raw,echo=0,link=" + pb},
        dir.path + "/socat.log");
    for (int i = 0; i < 250 && (access(pa.c_str(), F_OK) != 0 || access(pb.c_str(), F_OK) != 0);
         ++i)
      sleep_ms(20);
    la = {"--com1", pa};
    lb = {"--com1", pb};
  }
  auto args = [&](const std::string &name, const std::vector<std::string> &line) {
    std::vector<std::string> v = {velmard, "--socket", dir.path + "/" + name + "/driver.sock",
                                  "--trace-log", dir.path + "/" + name + ".trace"};
    v.insert(v.end(), line.begin(), line.end());
    return v;
  };
  Child da(args("a", la), dir.path + "/a.log"), db(args("b", lb), dir.path + "/b.log");
  WireClient a, b;
  if (!a.attach(dir.path + "/a/driver.sock") || !b.attach(dir.path + "/b/driver.sock")) return -1;
  if (a.reset_port(1) != 0 || b.reset_port(1) != 0) return -1;
  a.set_line(7, true);
  b.set_line(7, false);
  sleep_ms(200); // the cable is connected
  int64_t t0;
  if (dce_first) {
    b.packet_mode();
    sleep_ms(100);
    t0 = now_ms();
    a.packet_mode();
  } else {
    a.packet_mode();
    sleep_ms(100);
    t0 = now_ms();
    b.packet_mode();
  }
  const std::string ready = "packet level ready";
  while (now_ms() - t0 < 10000) {
    if (read_file(dir.path + "/a.trace").find(ready) != std::string::npos &&
        read_file(dir.path + "/b.trace").find(ready) != std::string::npos)
      return static_cast<double>(now_ms() - t0);
    sleep_ms(1);
  }
  return -1;
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const std::string velmard = argc > 2 ? argv[2] : VELMARD_BINARY;
  std::printf("%s\n%-10s %-12s %s\n", velmard.c_str(), "line", "first",
              "ms to packet level ready on both (each round)");
  for (bool tcp : {true, false}) {
    if (!tcp && !program_exists("socat")) {
      std::printf("pty pair skipped: socat is not installed\n");
      continue;
    }
    for (bool ws : {true, false}) {
      std::vector<double> t;
      for (int i = 0; i < rounds; ++i)
        t.push_back(one_round(velmard, tcp, ws));
      std::printf("%-10s %-12s", tcp ? "tcp cable" : "pty pair", ws ? "b (DCE)" : "a (DTE)");
      for (double v : t)
        std::printf(" %6.0f", v);
      std::sort(t.begin(), t.end());
      std::printf("   median %.0f\n", t[t.size() / 2]);
    }
  }
  return 0;
}
