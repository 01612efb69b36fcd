// What velmard --status prints: the driver's version, uptime and console, each port with its
// line, the assigned port's role, link and counters, and each call; as text or as JSON.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "driver/driver.h"

namespace velmard {

struct StatusInput {
  std::string version;
  int64_t uptime_s = 0;
  bool console_attached = false;
  int segment = 0;
  int console_pid = 0;
  std::array<std::string, 3> lines; // the --com1 and --com2 lines by port (empty: none)
  DriverStatus driver;
};

std::string status_text(const StatusInput &in);
std::string status_json(const StatusInput &in);

// A channel state's name ("connected"), "unknown" for anything else.
const char *channel_state_name(int state);

} // namespace velmard
