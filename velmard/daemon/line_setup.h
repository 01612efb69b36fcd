// What the daemon's ports are: the line of each port from its --comN text, and the packet
// layer that packet mode puts on a line.
#pragma once

#include <string>

#include "driver/clock.h"
#include "driver/driver.h"
#include "driver/trace.h"

namespace velmard {

// sim | a device path (/dev/...) | tcp:HOST:PORT | tcp-listen:[ADDR:]PORT
bool line_spec_valid(const std::string &spec, std::string *why);

// A device line (a path) that cannot be opened now: false with the reason. Sim and TCP lines
// are not tried (a cable's far end may come later). The device is opened and closed at once,
// with no settings applied.
bool line_device_openable(const std::string &spec, std::string *why);

LineFactory make_line_factory(const Clock &clock, const std::string &com1, const std::string &com2);
PacketFactory make_packet_factory(Trace &trace);

} // namespace velmard
