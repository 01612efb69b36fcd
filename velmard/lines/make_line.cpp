#include "lines/make_line.h"

#include "lines/serial_line.h"
#include "lines/tcp_line.h"

namespace velmard {

namespace {

// Splits "HOST:PORT" (HOST may be "[v6]"); false when either part is missing.
bool split_host_port(const std::string &s, std::string *host, std::string *port) {
  const size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) return false;
  std::string h = s.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return false;
  *host = h;
  *port = s.substr(colon + 1);
  return true;
}

bool valid_port(const std::string &p) {
  if (p.empty() || p.size() > 5) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  return std::stoi(p) <= 65535;
}

} // namespace

std::unique_ptr<Line> make_line(const std::string &spec, std::string *why) {
  auto fail = [&](const std::string &reason) -> std::unique_ptr<Line> {
    if (why) *why = reason;
    return nullptr;
  };
  if (spec == "sim") return nullptr;
  if (!spec.empty() && spec[0] == '/') return std::make_unique<SerialLine>(spec);

  const std::string tcp = "tcp:", listen = "tcp-listen:";
  if (spec.compare(0, tcp.size(), tcp) == 0) {
    std::string host, port;
    if (!split_host_port(spec.substr(tcp.size()), &host, &port) || !valid_port(port))
      return fail(spec + ": expected tcp:HOST:PORT");
    return std::make_unique<TcpLine>(host, port, false);
  }
  if (spec.compare(0, listen.size(), listen) == 0) {
    const std::string rest = spec.substr(listen.size());
    std::string host = "127.0.0.1", port = rest;
    if (rest.find(':') != std::string::npos && !split_host_port(rest, &host, &port))
      return fail(spec + ": expected tcp-listen:[ADDR:]PORT");
    if (!valid_port(port)) return fail(spec + ": expected tcp-listen:[ADDR:]PORT");
    return std::make_unique<TcpLine>(host, port, true);
  }
  return fail(spec + ": not a line (sim, a device path, tcp:HOST:PORT or tcp-listen:[ADDR:]PORT)");
}

} // namespace velmard
