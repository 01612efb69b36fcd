#include "daemon/line_setup.h"

#include "sim/sim_line.h"

bool line_spec_valid(const std::string &spec, std::string *why) {
  if (spec == "sim" || spec.rfind("tcp:", 0) == 0 || spec.rfind("tcp-listen:", 0) == 0 ||
      spec.rfind("/", 0) == 0)
    return true;
  *why = "not a line: give sim, a device path, tcp:HOST:PORT or tcp-listen:PORT";
  return false;
}

LineFactory make_line_factory(const Clock &clock, const std::string &com1,
                              const std::string &com2) {
  return [&clock, com1, com2](int port, std::string *why) -> std::unique_ptr<Line> {
    const std::string &spec = port == 1 ? com1 : com2;
    if (spec.empty()) {
      *why = "no line given for this port";
      return nullptr;
    }
    if (spec == "sim") return std::make_unique<SimLine>(clock, nullptr);
    *why = "line kind not available: " + spec;
    return nullptr;
  };
}

PacketFactory make_packet_factory(const Clock &) {
  return nullptr;
}
