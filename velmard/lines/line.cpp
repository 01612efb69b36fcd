#include "lines/line.h"

#include <array>

namespace velmard {

namespace {
constexpr std::array<int, 8> kSpeeds = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
}

int line_speed_bps(int speed_code) {
  if (speed_code < 0 || speed_code >= static_cast<int>(kSpeeds.size())) return 9600;
  return kSpeeds[static_cast<size_t>(speed_code)];
}

} // namespace velmard
