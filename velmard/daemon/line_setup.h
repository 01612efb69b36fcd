// What the daemon's ports are: the line of each port from its --comN text, and the packet
// layer that packet mode puts on a line, with the port's settings and the capture file.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/capture.h"
#include "base/clock.h"
#include "daemon/port_options.h"
#include "driver/driver.h"
#include "driver/trace.h"

namespace velmard {

// What both factories share: the ports' settings, the capture (may be null) and which port
// each line that the line factory made belongs to.
struct PortSetup {
  PortOptions options;
  Capture *capture = nullptr;
  std::map<const Line *, int> port_of;
};

// sim | a device path (/dev/...) | tcp:HOST:PORT | tcp-listen:[ADDR:]PORT | xot:HOST[:PORT]
bool line_spec_valid(const std::string &spec, std::string *why);

// A device line (a path) that cannot be opened now: false with the reason. Sim, TCP and XOT
// lines are not tried (a cable's far end may come later). The device is opened and closed at
// once, with no settings applied.
bool line_device_openable(const std::string &spec, std::string *why);

// setup null: every port with the default settings and no capture.
LineFactory make_line_factory(const Clock &clock, const std::string &com1, const std::string &com2,
                              std::shared_ptr<PortSetup> setup = nullptr);
PacketFactory make_packet_factory(Trace &trace, std::shared_ptr<PortSetup> setup = nullptr);

} // namespace velmard
