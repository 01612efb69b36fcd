#include "driver/make_line.h"

#include "lines/serial_line.h"
#include "lines/tcp_line.h"
#include "xot/framing.h"
#include "xot/xot_line.h"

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
  const std::string xot = "xot:";
  if (spec.compare(0, xot.size(), xot) == 0) {
    // HOST, HOST:PORT, [V6] or [V6]:PORT; port 1998 unless given.
    const std::string rest = spec.substr(xot.size());
    std::string host = rest, port = std::to_string(xot::kDefaultPort), after;
    if (!rest.empty() && rest[0] == '[') {
      const size_t close = rest.find(']');
      if (close == std::string::npos) return fail(spec + ": expected xot:HOST[:PORT]");
      host = rest.substr(1, close - 1);
      after = rest.substr(close + 1);
    } else if (const size_t colon = rest.find(':'); colon != std::string::npos) {
      host = rest.substr(0, colon);
      after = rest.substr(colon);
    }
    if (!after.empty()) {
      if (after[0] != ':' || !valid_port(after.substr(1)))
        return fail(spec + ": expected xot:HOST[:PORT]");
      port = after.substr(1);
    }
    if (host.empty()) return fail(spec + ": expected xot:HOST[:PORT]");
    return std::make_unique<xot::XotLine>(host, port);
  }
  return fail(spec + ": not a line (sim, a device path, tcp:HOST:PORT, tcp-listen:[ADDR:]PORT "
                     "or xot:HOST[:PORT])");
}

} // namespace velmard
