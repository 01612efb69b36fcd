#include "daemon/port_options.h"

#include <array>
#include <cstring>

#include "x25/packet.h"

namespace velmard {

const char port_options_usage[] =
    "  --address DIGITS  X.121 address of the port, the calling address of its calls\n"
    "  --packet-size N   packet size asked for and allowed: 16..4096 (default 128)\n"
    "  --window N        window asked for and allowed: 1..7 (default 2)\n"
    "  --fast-select M   always | auto (only for more than 16 octets of call user data) |\n"
    "                    never (default: always on sim and tcp lines, auto on others)\n"
    "  --protocol-id HEX octets before the user data of outgoing calls, taken off incoming\n"
    "                    ones (X.29 PAD calls: 01000000)\n"
    "  --xot-route PREFIX=HOST[:PORT]  XOT calls to addresses starting with PREFIX go to\n"
    "                    HOST (port 1998 by default); the longest prefix wins; repeatable\n"
    "  --xot-listen [ADDR:]PORT  take incoming XOT calls there (loopback unless ADDR)\n"
    "  --xot-keepalive S|off  TCP keepalive on XOT connections: a probe after S seconds\n"
    "                    without traffic, then every S seconds, four unanswered lose the\n"
    "                    connection (1..7200, default 60)\n"
    "                    Each of these also has a form for one port: --com1-address, ...\n";

namespace {

constexpr std::array<const char *, 8> kNames = {"address",     "packet-size",  "window",
                                                "fast-select", "protocol-id",  "xot-route",
                                                "xot-listen",  "xot-keepalive"};
static_assert(kNames.size() <= std::tuple_size_v<decltype(PortOptions::set_for_port)::value_type>);

// "--com1-window" -> port 1, "window"; "--window" -> port 0 (every port), "window".
bool split(const std::string &name, int *port, std::string *base) {
  if (name.rfind("--", 0) != 0) return false;
  std::string rest = name.substr(2);
  *port = 0;
  if (rest.size() > 5 && rest.compare(0, 3, "com") == 0 && (rest[3] == '1' || rest[3] == '2') &&
      rest[4] == '-') {
    *port = rest[3] - '0';
    rest = rest.substr(5);
  }
  *base = rest;
  return true;
}

int index_of(const std::string &base) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (base == kNames[i]) return static_cast<int>(i);
  return -1;
}

bool number(const std::string &v, int lo, int hi, int *out) {
  if (v.empty() || v.size() > 5) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  const int n = std::stoi(v);
  if (n < lo || n > hi) return false;
  *out = n;
  return true;
}

bool hex_octets(const std::string &v, std::vector<uint8_t> *out) {
  std::vector<uint8_t> octets;
  int nibble = -1;
  for (char c : v) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if ((c == ':' || c == ' ' || c == '.') && nibble < 0)
      continue;
    else
      return false;
    if (nibble < 0) {
      nibble = d;
    } else {
      octets.push_back(static_cast<uint8_t>(nibble << 4 | d));
      nibble = -1;
    }
  }
  if (nibble >= 0 || octets.empty() || octets.size() > x25::kMaxCallUserData) return false;
  *out = octets;
  return true;
}

bool route(const std::string &v, XotRoute *out) {
  const size_t eq = v.find('=');
  if (eq == std::string::npos) return false;
  XotRoute r;
  r.prefix = v.substr(0, eq);
  if (!r.prefix.empty() && !x25::valid_address(r.prefix)) return false;
  std::string target = v.substr(eq + 1);
  r.port = "1998";
  const size_t colon = target.rfind(':');
  const bool bracketed = !target.empty() && target.front() == '[';
  if (colon != std::string::npos && (!bracketed || target[colon - 1] == ']')) {
    int p;
    if (!number(target.substr(colon + 1), 1, 65535, &p)) return false;
    r.port = target.substr(colon + 1);
    target = target.substr(0, colon);
  }
  if (target.size() >= 2 && target.front() == '[' && target.back() == ']')
    target = target.substr(1, target.size() - 2);
  if (target.empty()) return false;
  r.host = target;
  *out = r;
  return true;
}

bool listen_address(const std::string &v) {
  const size_t colon = v.rfind(':');
  int p;
  return number(colon == std::string::npos ? v : v.substr(colon + 1), 1, 65535, &p) &&
         (colon == std::string::npos || colon > 0);
}

} // namespace

bool is_port_option(const std::string &name) {
  int port;
  std::string base;
  return split(name, &port, &base) && index_of(base) >= 0;
}

bool apply_port_option(PortOptions &o, const std::string &name, const std::string &value,
                       std::string *why) {
  int port;
  std::string base;
  if (!split(name, &port, &base)) return false;
  const int k = index_of(base);
  if (k < 0) return false;
  PortSettings parsed;
  bool ok = true;
  switch (k) {
  case 0:
    ok = !value.empty() && x25::valid_address(value);
    parsed.address = value;
    if (!ok) *why = "expected 1 to 15 digits";
    break;
  case 1:
    ok = number(value, 16, 4096, &parsed.packet_size) &&
         x25::packet_size_code(static_cast<unsigned>(parsed.packet_size)) != 0;
    if (!ok) *why = "expected 16, 32, 64, 128, 256, 512, 1024, 2048 or 4096";
    break;
  case 2:
    ok = number(value, 1, 7, &parsed.window);
    if (!ok) *why = "expected 1 to 7";
    break;
  case 3:
    if (value == "always")
      parsed.fast_select = x25::FastSelect::always;
    else if (value == "auto")
      parsed.fast_select = x25::FastSelect::automatic;
    else if (value == "never")
      parsed.fast_select = x25::FastSelect::never;
    else
      ok = false;
    if (!ok) *why = "expected always, auto or never";
    break;
  case 4:
    ok = hex_octets(value, &parsed.protocol_id);
    if (!ok) *why = "expected 1 to 16 octets in hexadecimal, for example 01000000";
    break;
  case 5: {
    XotRoute r;
    ok = route(value, &r);
    parsed.xot_routes.push_back(r);
    if (!ok) *why = "expected PREFIX=HOST[:PORT], PREFIX digits";
    break;
  }
  case 6:
    ok = listen_address(value);
    parsed.xot_listen = value;
    if (!ok) *why = "expected [ADDR:]PORT";
    break;
  case 7:
    parsed.xot_keepalive_s = 0;
    ok = value == "off" || number(value, 1, 7200, &parsed.xot_keepalive_s);
    if (!ok) *why = "expected 1 to 7200 seconds, or off";
    break;
  }
  if (!ok) return false;
  for (int p = 1; p <= 2; ++p) {
    if (port != 0 && p != port) continue;
    // The one-port form wins over the all-ports form, whichever comes first; routes add up.
    if (port == 0 && o.set_for_port[p][k] && k != 5) continue;
    if (port != 0) o.set_for_port[p][k] = true;
    PortSettings &s = o.all[p];
    switch (k) {
    case 0: s.address = parsed.address; break;
    case 1: s.packet_size = parsed.packet_size; break;
    case 2: s.window = parsed.window; break;
    case 3: s.fast_select = parsed.fast_select; break;
    case 4: s.protocol_id = parsed.protocol_id; break;
    case 5: s.xot_routes.push_back(parsed.xot_routes.front()); break;
    case 6: s.xot_listen = parsed.xot_listen; break;
    case 7: s.xot_keepalive_s = parsed.xot_keepalive_s; break;
    }
  }
  return true;
}

bool check_xot_options(const PortOptions &o, const std::array<std::string, 3> &com,
                       std::string *why) {
  constexpr int route = 5, listen = 6; // positions of --xot-route and --xot-listen
  auto is_xot = [&](int p) { return com[p].rfind("xot:", 0) == 0; };
  bool any_xot = false, any_xot_option = false;
  for (int p = 1; p <= 2; ++p) {
    any_xot = any_xot || is_xot(p);
    any_xot_option = any_xot_option || !o.all[p].xot_listen.empty() || !o.all[p].xot_routes.empty();
    if (!is_xot(p) && (o.set_for_port[p][route] || o.set_for_port[p][listen])) {
      *why = "--com" + std::to_string(p) + "-xot-" +
             (o.set_for_port[p][listen] ? "listen" : "route") + ": port " + std::to_string(p) +
             "'s line is not xot:HOST[:PORT]";
      return false;
    }
  }
  if (any_xot_option && !any_xot) {
    *why = "--xot-listen and --xot-route need a port whose line is xot:HOST[:PORT]";
    return false;
  }
  if (is_xot(1) && is_xot(2) && !o.all[1].xot_listen.empty() &&
      o.all[1].xot_listen == o.all[2].xot_listen) {
    *why = "both XOT ports would listen on " + o.all[1].xot_listen +
           ": give each its own with --com1-xot-listen and --com2-xot-listen";
    return false;
  }
  return true;
}

} // namespace velmard
