#include "daemon/port_options.h"

#include <array>
#include <cstring>

#include "x25/packet.h"

namespace velmard {

namespace {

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

const OptionSpec *port_row(const std::string &name, int *port) {
  std::string base;
  if (!split(name, port, &base)) return nullptr;
  const OptionSpec *row = find_option(base);
  return row && row->apply ? row : nullptr;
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

bool option_number(const OptionSpec &row, const std::string &v, int *out, std::string *why) {
  if (number(v, row.lo, row.hi, out)) return true;
  *why = "expected " + std::to_string(row.lo) + " to " + std::to_string(row.hi);
  return false;
}

bool apply_address(const OptionSpec &, const std::string &v, PortSettings &s, std::string *why) {
  if (v.empty() || !x25::valid_address(v)) {
    *why = "expected 1 to 15 digits";
    return false;
  }
  s.address = v;
  return true;
}

bool apply_packet_size(const OptionSpec &row, const std::string &v, PortSettings &s,
                       std::string *why) {
  int n;
  if (!number(v, row.lo, row.hi, &n) || x25::packet_size_code(static_cast<unsigned>(n)) == 0) {
    *why = "expected 16, 32, 64, 128, 256, 512, 1024, 2048 or 4096";
    return false;
  }
  s.packet_size = n;
  return true;
}

bool apply_window(const OptionSpec &row, const std::string &v, PortSettings &s, std::string *why) {
  return option_number(row, v, &s.window, why);
}

bool apply_fast_select(const OptionSpec &, const std::string &v, PortSettings &s,
                       std::string *why) {
  if (v == "always")
    s.fast_select = x25::FastSelect::always;
  else if (v == "auto")
    s.fast_select = x25::FastSelect::automatic;
  else if (v == "never")
    s.fast_select = x25::FastSelect::never;
  else {
    *why = "expected always, auto or never";
    return false;
  }
  return true;
}

bool apply_protocol_id(const OptionSpec &, const std::string &v, PortSettings &s,
                       std::string *why) {
  if (!hex_octets(v, &s.protocol_id)) {
    *why = "expected 1 to 16 octets in hexadecimal, for example 01000000";
    return false;
  }
  return true;
}

bool apply_xot_route(const OptionSpec &, const std::string &v, PortSettings &s, std::string *why) {
  XotRoute r;
  if (!route(v, &r)) {
    *why = "expected PREFIX=HOST[:PORT], PREFIX digits";
    return false;
  }
  s.xot_routes.push_back(r);
  return true;
}

bool apply_xot_listen(const OptionSpec &, const std::string &v, PortSettings &s, std::string *why) {
  if (!listen_address(v)) {
    *why = "expected [ADDR:]PORT";
    return false;
  }
  s.xot_listen = v;
  return true;
}

bool apply_xot_keepalive(const OptionSpec &row, const std::string &v, PortSettings &s,
                         std::string *why) {
  if (v == "off") {
    s.xot_keepalive_s = 0;
    return true;
  }
  int n;
  if (!number(v, row.lo, row.hi, &n)) {
    *why = "expected 1 to 7200 seconds, or off";
    return false;
  }
  s.xot_keepalive_s = n;
  return true;
}

bool apply_modulo(const OptionSpec &row, const std::string &v, PortSettings &s, std::string *why) {
  if (v != "8" && v != "128") {
    *why = "expected 8 or 128";
    return false;
  }
  (row.id == opt_lapb_modulo ? s.lapb_modulo : s.modulo) = v == "8" ? 8 : 128;
  return true;
}

namespace {

// The field of a number row of the subscription group.
int *number_field(OptionId id, PortSettings &s) {
  switch (id) {
  case opt_lapb_k: return &s.lapb_k;
  case opt_lapb_t1: return &s.lapb_t1_ms;
  case opt_lapb_t2: return &s.lapb_t2_ms;
  case opt_lapb_n2: return &s.lapb_n2;
  case opt_t10: return &s.t10_s;
  case opt_t11: return &s.t11_s;
  case opt_t12: return &s.t12_s;
  case opt_t13: return &s.t13_s;
  case opt_t20: return &s.t20_s;
  case opt_t21: return &s.t21_s;
  case opt_t22: return &s.t22_s;
  case opt_t23: return &s.t23_s;
  default: return nullptr;
  }
}

x25::LcnRange *range_field(OptionId id, PortSettings &s) {
  switch (id) {
  case opt_lcn_incoming: return &s.lcns.incoming;
  case opt_lcn_two_way: return &s.lcns.two_way;
  case opt_lcn_outgoing: return &s.lcns.outgoing;
  default: return nullptr;
  }
}

} // namespace

bool apply_number(const OptionSpec &row, const std::string &v, PortSettings &s, std::string *why) {
  int *field = number_field(row.id, s);
  int n;
  if (!field || !option_number(row, v, &n, why)) return false;
  *field = n;
  return true;
}

bool apply_lcn_range(const OptionSpec &row, const std::string &v, PortSettings &s,
                     std::string *why) {
  x25::LcnRange *field = range_field(row.id, s);
  if (!field) return false;
  if (v == "none") {
    *field = x25::LcnRange{};
    return true;
  }
  const size_t dash = v.find('-');
  x25::LcnRange r;
  if (dash == std::string::npos || !number(v.substr(0, dash), row.lo, row.hi, &r.low) ||
      !number(v.substr(dash + 1), row.lo, row.hi, &r.high) || r.low > r.high) {
    *why = "expected LOW-HIGH within " + std::to_string(row.lo) + " to " + std::to_string(row.hi) +
           ", LOW not above HIGH, or none";
    return false;
  }
  *field = r;
  return true;
}

static bool check_subscription(const PortSettings &s, int port, std::string *why) {
  const std::string prefix = "port " + std::to_string(port) + ": ";
  if (s.window > x25::max_window(s.modulo)) {
    *why =
        prefix + "--window " + std::to_string(s.window) + " needs --modulo 128 (modulo 8: 1 to 7)";
    return false;
  }
  if (s.lapb_k > s.lapb_modulo - 1) {
    *why = prefix + "--lapb-k " + std::to_string(s.lapb_k) +
           " needs --lapb-modulo 128 (modulo 8: 1 to 7)";
    return false;
  }
  if (s.lapb_t2_ms >= s.lapb_t1_ms) {
    *why = prefix + "--lapb-t2 must be below --lapb-t1 (" + std::to_string(s.lapb_t1_ms) + " ms)";
    return false;
  }
  // X.25 numbers the ranges upwards: incoming only, two-way, outgoing only, none overlapping.
  const x25::LcnRanges &r = s.lcns;
  int above = 0;
  for (const x25::LcnRange *range : {&r.incoming, &r.two_way, &r.outgoing}) {
    if (range->empty()) continue;
    if (range->low <= above) {
      *why = prefix + "logical channel ranges overlap or are out of order (incoming only, two-way, "
                      "outgoing only, upwards)";
      return false;
    }
    above = range->high;
  }
  if (above == 0) {
    *why = prefix + "no logical channel for calls (--lcn-incoming, --lcn-two-way, --lcn-outgoing)";
    return false;
  }
  return true;
}

bool check_port_options(const PortOptions &o, std::string *why) {
  for (int p = 1; p <= 2; ++p)
    if (!check_subscription(o.all[p], p, why)) return false;
  return true;
}

bool is_port_option(const std::string &name) {
  int port;
  return port_row(name, &port) != nullptr;
}

bool apply_port_option(PortOptions &o, const std::string &name, const std::string &value,
                       std::string *why) {
  int port;
  const OptionSpec *row = port_row(name, &port);
  if (!row) return false;
  PortSettings scratch;
  if (!row->apply(*row, value, scratch, why)) return false;
  for (int p = 1; p <= 2; ++p) {
    if (port != 0 && p != port) continue;
    // The one-port form wins over the all-ports form, whichever comes first; a repeatable
    // option adds up.
    if (port == 0 && o.set_for_port[p][row->id] && !row->repeatable) continue;
    if (port != 0) o.set_for_port[p][row->id] = true;
    std::string ignored;
    row->apply(*row, value, o.all[p], &ignored);
  }
  return true;
}

bool check_xot_options(const PortOptions &o, const std::array<std::string, 3> &com,
                       std::string *why) {
  constexpr int route = opt_xot_route, listen = opt_xot_listen, keepalive = opt_xot_keepalive;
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
    if (!is_xot(p) && o.set_for_port[p][keepalive]) {
      *why = "--com" + std::to_string(p) + "-xot-keepalive: port " + std::to_string(p) +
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
