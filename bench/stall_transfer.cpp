// A long transfer between two driver cores through a reader that stalls and resumes, with
// every byte checked: the check that flow control never drops a byte, at sizes ctest does
// not run.
//
// Two drivers in one process (tests/velmard/driver_pair.h), joined over the loopback by XOT or
// a TCP cable, each on its own manual clock. a writes MiB mebibytes of a pattern on a call as
// fast as its output queue takes them; b's reader reads for READ rounds of the loop, then reads
// nothing for STALL rounds, and so on. The report: what arrived, the first byte that differs,
// the bytes b's input dropped (input_dropped()) and its trace lines that say "input overflow",
// how often b's receiver went busy, and the real time it took. Exit status 0 only when all
// arrived intact with nothing dropped.
//
//   stall_transfer xot|tcp PACKET_SIZE WINDOW MIB [READ STALL]
//   e.g. stall_transfer xot 4096 7 1024; stall_transfer tcp 1024 7 1024   (defaults 20 40)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velmard/driver_pair.h"

namespace {

unsigned long overflow_lines = 0, busy_lines = 0;

void count_line(const char *line) {
  if (std::strstr(line, "input overflow")) ++overflow_lines;
  if (std::strstr(line, "receiver busy")) ++busy_lines;
}

bool wanted(const char *format) {
  return std::strstr(format, "input overflow") || std::strstr(format, "receiver");
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s xot|tcp PACKET_SIZE WINDOW MIB [READ STALL]\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const driver_pair::Cable cable =
      kind == "xot" ? driver_pair::Cable::xot : driver_pair::Cable::tcp;
  const int packet_size = std::atoi(argv[2]), window = std::atoi(argv[3]);
  const uint64_t total = std::strtoull(argv[4], nullptr, 10) << 20;
  const int read_rounds = argc > 5 ? std::atoi(argv[5]) : 20;
  const int stall_rounds = argc > 6 ? std::atoi(argv[6]) : 40;

  driver_pair::Pair p(cable, packet_size, window);
  p.b->trace.set_listener(count_line, wanted);
  std::string why;
  if (!p.connect(&why)) {
    std::fprintf(stderr, "no call: %s\n", why.c_str());
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const driver_pair::Transfer t =
      driver_pair::transfer(p, total, read_rounds, stall_rounds, 2'000'000'000);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uint64_t dropped = p.b->driver.input_dropped();
  std::printf("%s %d/%d: %llu of %llu bytes arrived in %.1f s (%.1f MiB/s), %d rounds\n",
              kind.c_str(), packet_size, window, static_cast<unsigned long long>(t.received),
              static_cast<unsigned long long>(total), s, t.received / s / 1048576.0, t.rounds);
  std::printf("  first differing byte: %s\n",
              t.first_wrong == UINT64_MAX ? "none" : std::to_string(t.first_wrong).c_str());
  std::printf("  dropped by b's input: %llu bytes; \"input overflow\" lines: %lu; receiver busy "
              "%lu times\n",
              static_cast<unsigned long long>(dropped), overflow_lines, busy_lines);
  const bool ok =
      t.received == total && t.first_wrong == UINT64_MAX && dropped == 0 && overflow_lines == 0;
  if (ok && busy_lines == 0) {
    std::printf("  NOT TESTED: the input never filled; stall longer (STALL)\n");
    return 1;
  }
  std::printf("  %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
