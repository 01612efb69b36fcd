#include "daemon/line_setup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "driver/make_line.h"
#include "driver/x25_port.h"
#include "driver/xot_port.h"
#include "lines/device_lock.h"
#include "lines/serial_line.h"
#include "proto/unique_fd.h"
#include "sim/sim_line.h"
#include "sim/sim_node.h"

namespace velmard {

bool line_spec_valid(const std::string &spec, std::string *why) {
  if (spec == "sim") return true;
  std::string reason;
  if (make_line(spec, &reason)) return true;
  *why = reason.empty() ? "not a line: give sim, a device path, tcp:HOST:PORT, "
                          "tcp-listen:PORT or xot:HOST[:PORT]"
                        : reason;
  return false;
}

bool line_device_openable(const std::string &spec, std::string *why) {
  if (spec.empty() || spec == "sim" || spec.rfind("tcp:", 0) == 0 ||
      spec.rfind("tcp-listen:", 0) == 0 || spec.rfind("xot:", 0) == 0)
    return true;
  if (const pid_t holder = DeviceLock::holder(spec)) {
    *why = "in use by process " + std::to_string(holder) + " (its lock is " +
           DeviceLock::lock_path(spec) + ")";
    return false;
  }
  const UniqueFd fd(::open(spec.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    *why = strerror(errno);
    return false;
  }
  const bool tty = isatty(fd.get()) != 0;
  if (!tty) *why = "not a terminal device";
  return tty;
}

LineFactory make_line_factory(const Clock &clock, const std::string &com1, const std::string &com2,
                              std::shared_ptr<PortSetup> setup) {
  return [&clock, com1, com2, setup](int port, std::string *why) -> std::unique_ptr<Line> {
    const std::string &spec = port == 1 ? com1 : com2;
    if (spec.empty()) {
      *why = "no line given for this port";
      return nullptr;
    }
    std::unique_ptr<Line> line;
    if (spec == "sim")
      line = std::make_unique<SimLine>(clock, make_sim_node);
    else
      line = make_line(spec, why);
    if (line && setup) {
      setup->port_of[line.get()] = port;
      if (auto *x = dynamic_cast<xot::XotLine *>(line.get()))
        x->set_listen(setup->options.all[port].xot_listen);
    }
    return line;
  };
}

PacketFactory make_packet_factory(Trace &trace, std::shared_ptr<PortSetup> setup) {
  return [&trace, setup](Line &line, bool dte, bool xon_xoff,
                         PacketEvents &events) -> std::unique_ptr<PacketPort> {
    PortSettings settings;
    Capture *capture = nullptr;
    if (setup) {
      const auto it = setup->port_of.find(&line);
      if (it != setup->port_of.end()) settings = setup->options.all[it->second];
      capture = setup->capture;
    }
    if (auto *x = dynamic_cast<xot::XotLine *>(&line))
      return std::make_unique<XotPort>(*x, settings, events, trace, capture);
    // Fast select by default where accept data between two drivers relies on it (the sim and
    // TCP cables), only when the call data needs it on serial devices.
    if (!settings.fast_select)
      settings.fast_select =
          dynamic_cast<SerialLine *>(&line) ? x25::FastSelect::automatic : x25::FastSelect::always;
    std::function<void(int)> waiting;
    if (auto *sim = dynamic_cast<SimLine *>(&line)) {
      sim->set_driver_port(dte, settings.lapb_modulo, settings.modulo);
      waiting = [sim](int ch) { sim->note_waiting(ch); };
    }
    return std::make_unique<X25Port>(line, dte, xon_xoff, events, trace, std::move(waiting),
                                     settings, capture);
  };
}

} // namespace velmard
