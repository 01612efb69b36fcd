#include "daemon/port_options.h"

#include <array>
#include <cstring>

#include "x25/packet.h"

namespace velmard {

namespace {

// How an option's value is read.
enum class Kind {
  address,
  packet_size,
  number, // an integer within [lo, hi], into PortSettings::*field
  modulo, // 8 or 128, into PortSettings::*field
  fast_select,
  protocol_id,
  xot_route,
  xot_listen,
  lcn_range, // LOW-HIGH or none, into PortSettings::*range
};

struct OptionSpec {
  const char *name;  // without the leading "--"
  const char *value; // the value's name in the usage
  Kind kind;
  int lo, hi;               // number: the range taken
  int PortSettings::*field; // number, modulo
  x25::LcnRange x25::LcnRanges::*range;
  const char *help;
};

// Every per-port option: the parser, the usage and the range checks read this one table.
constexpr OptionSpec kOptions[] = {
    {"address", "DIGITS", Kind::address, 0, 0, nullptr, nullptr,
     "X.121 address of the port, the calling address of its calls"},
    {"packet-size", "N", Kind::packet_size, 16, 4096, &PortSettings::packet_size, nullptr,
     "default packet size asked for and allowed: a power of two"},
    {"window", "N", Kind::number, 1, 127, &PortSettings::window, nullptr,
     "default window asked for and allowed (above 7 with --modulo 128)"},
    {"modulo", "M", Kind::modulo, 8, 128, &PortSettings::modulo, nullptr,
     "packet-level sequence numbering, 8 or 128 (on XOT a call's numbering\n"
     "follows its call request)"},
    {"fast-select", "MODE", Kind::fast_select, 0, 0, nullptr, nullptr,
     "always | auto (only for more than 16 octets of call user data) | never\n"
     "(default: always on sim and tcp lines, auto on others)"},
    {"protocol-id", "HEX", Kind::protocol_id, 0, 0, nullptr, nullptr,
     "octets before the user data of outgoing calls, taken off incoming ones\n"
     "(X.29 PAD calls: 01000000)"},
    {"xot-route", "PREFIX=HOST[:PORT]", Kind::xot_route, 0, 0, nullptr, nullptr,
     "XOT calls to addresses starting with PREFIX go to HOST (port 1998 by\n"
     "default); the longest prefix wins; repeatable"},
    {"xot-listen", "[ADDR:]PORT", Kind::xot_listen, 0, 0, nullptr, nullptr,
     "take incoming XOT calls there (loopback unless ADDR)"},
    {"lapb-modulo", "M", Kind::modulo, 8, 128, &PortSettings::lapb_modulo, nullptr,
     "LAPB sequence numbering: 8 (SABM) or 128 (SABME)"},
    {"lapb-k", "N", Kind::number, 1, 127, &PortSettings::lapb_k, nullptr,
     "LAPB window k, I-frames unacknowledged (above 7 with --lapb-modulo 128)"},
    {"lapb-t1", "MS", Kind::number, 100, 60000, &PortSettings::lapb_t1_ms, nullptr,
     "LAPB T1, acknowledgement timer, milliseconds"},
    {"lapb-t2", "MS", Kind::number, 0, 10000, &PortSettings::lapb_t2_ms, nullptr,
     "LAPB T2, longest wait before an acknowledgement, milliseconds (below T1)"},
    {"lapb-n2", "N", Kind::number, 1, 255, &PortSettings::lapb_n2, nullptr,
     "LAPB N2, transmissions of a frame before the link is given up"},
    {"t10", "S", Kind::number, 1, 3600, &PortSettings::t10_s, nullptr,
     "DCE restart indication timer, seconds"},
    {"t11", "S", Kind::number, 1, 3600, &PortSettings::t11_s, nullptr,
     "DCE incoming call timer, seconds"},
    {"t12", "S", Kind::number, 1, 3600, &PortSettings::t12_s, nullptr,
     "DCE reset indication timer, seconds"},
    {"t13", "S", Kind::number, 1, 3600, &PortSettings::t13_s, nullptr,
     "DCE clear indication timer, seconds"},
    {"t20", "S", Kind::number, 1, 3600, &PortSettings::t20_s, nullptr,
     "DTE restart request timer, seconds"},
    {"t21", "S", Kind::number, 1, 3600, &PortSettings::t21_s, nullptr,
     "DTE call request timer, seconds"},
    {"t22", "S", Kind::number, 1, 3600, &PortSettings::t22_s, nullptr,
     "DTE reset request timer, seconds"},
    {"t23", "S", Kind::number, 1, 3600, &PortSettings::t23_s, nullptr,
     "DTE clear request timer, seconds"},
    {"lcn-incoming", "LOW-HIGH", Kind::lcn_range, 1, x25::kMaxLcn, nullptr,
     &x25::LcnRanges::incoming, "logical channels for incoming calls only, or none"},
    {"lcn-two-way", "LOW-HIGH", Kind::lcn_range, 1, x25::kMaxLcn, nullptr, &x25::LcnRanges::two_way,
     "two-way logical channels, or none"},
    {"lcn-outgoing", "LOW-HIGH", Kind::lcn_range, 1, x25::kMaxLcn, nullptr,
     &x25::LcnRanges::outgoing, "logical channels for outgoing calls only, or none"},
};
constexpr size_t kOptionCount = std::size(kOptions);
static_assert(kOptionCount == PortOptions::kOptionCount,
              "PortOptions::set_for_port has one flag per option");

constexpr int kXotRoute = 6, kXotListen = 7; // their places in kOptions
static_assert(kOptions[kXotRoute].kind == Kind::xot_route &&
              kOptions[kXotListen].kind == Kind::xot_listen);

std::string range_text(const x25::LcnRange &r) {
  return r.empty() ? "none" : std::to_string(r.low) + "-" + std::to_string(r.high);
}

// "(default 3000, 100..60000)" and the like, from the defaults of PortSettings.
std::string default_and_range(const OptionSpec &o) {
  const PortSettings d;
  switch (o.kind) {
  case Kind::number:
    return "(default " + std::to_string(d.*o.field) + ", " + std::to_string(o.lo) + ".." +
           std::to_string(o.hi) + ")";
  case Kind::packet_size: return "(default 128, 16..4096)";
  case Kind::modulo: return "(default 8, 8 or 128)";
  case Kind::lcn_range:
    return "(default " + range_text(d.lcns.*o.range) + ", 1.." + std::to_string(o.hi) + ")";
  default: return "";
  }
}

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
  for (size_t i = 0; i < kOptionCount; ++i)
    if (base == kOptions[i].name) return static_cast<int>(i);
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

// "LOW-HIGH" within lo..hi, LOW <= HIGH; "none" is the empty range.
bool lcn_range(const std::string &v, int lo, int hi, x25::LcnRange *out) {
  if (v == "none") {
    *out = x25::LcnRange{};
    return true;
  }
  const size_t dash = v.find('-');
  if (dash == std::string::npos) return false;
  x25::LcnRange r;
  if (!number(v.substr(0, dash), lo, hi, &r.low) || !number(v.substr(dash + 1), lo, hi, &r.high))
    return false;
  if (r.low > r.high) return false;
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
  const OptionSpec &spec = kOptions[k];
  PortSettings parsed;
  bool ok = true;
  switch (spec.kind) {
  case Kind::address:
    ok = !value.empty() && x25::valid_address(value);
    parsed.address = value;
    if (!ok) *why = "expected 1 to 15 digits";
    break;
  case Kind::packet_size:
    ok = number(value, spec.lo, spec.hi, &parsed.packet_size) &&
         x25::packet_size_code(static_cast<unsigned>(parsed.packet_size)) != 0;
    if (!ok) *why = "expected 16, 32, 64, 128, 256, 512, 1024, 2048 or 4096";
    break;
  case Kind::number:
    ok = number(value, spec.lo, spec.hi, &(parsed.*spec.field));
    if (!ok) *why = "expected " + std::to_string(spec.lo) + " to " + std::to_string(spec.hi);
    break;
  case Kind::modulo:
    ok = value == "8" || value == "128";
    if (ok) parsed.*spec.field = value == "8" ? 8 : 128;
    if (!ok) *why = "expected 8 or 128";
    break;
  case Kind::fast_select:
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
  case Kind::protocol_id:
    ok = hex_octets(value, &parsed.protocol_id);
    if (!ok) *why = "expected 1 to 16 octets in hexadecimal, for example 01000000";
    break;
  case Kind::xot_route: {
    XotRoute r;
    ok = route(value, &r);
    parsed.xot_routes.push_back(r);
    if (!ok) *why = "expected PREFIX=HOST[:PORT], PREFIX digits";
    break;
  }
  case Kind::xot_listen:
    ok = listen_address(value);
    parsed.xot_listen = value;
    if (!ok) *why = "expected [ADDR:]PORT";
    break;
  case Kind::lcn_range:
    ok = lcn_range(value, spec.lo, spec.hi, &(parsed.lcns.*spec.range));
    if (!ok)
      *why = "expected LOW-HIGH within " + std::to_string(spec.lo) + " to " +
             std::to_string(spec.hi) + ", LOW not above HIGH, or none";
    break;
  }
  if (!ok) return false;
  for (int p = 1; p <= 2; ++p) {
    if (port != 0 && p != port) continue;
    // The one-port form wins over the all-ports form, whichever comes first; routes add up.
    if (port == 0 && o.set_for_port[p][k] && spec.kind != Kind::xot_route) continue;
    if (port != 0) o.set_for_port[p][k] = true;
    PortSettings &s = o.all[p];
    switch (spec.kind) {
    case Kind::address: s.address = parsed.address; break;
    case Kind::packet_size: s.packet_size = parsed.packet_size; break;
    case Kind::number:
    case Kind::modulo: s.*spec.field = parsed.*spec.field; break;
    case Kind::fast_select: s.fast_select = parsed.fast_select; break;
    case Kind::protocol_id: s.protocol_id = parsed.protocol_id; break;
    case Kind::xot_route: s.xot_routes.push_back(parsed.xot_routes.front()); break;
    case Kind::xot_listen: s.xot_listen = parsed.xot_listen; break;
    case Kind::lcn_range: s.lcns.*spec.range = parsed.lcns.*spec.range; break;
    }
  }
  return true;
}

bool check_subscription(const PortSettings &s, int port, std::string *why) {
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

std::string port_options_usage() {
  std::string out;
  for (const OptionSpec &o : kOptions) {
    std::string head = std::string("  --") + o.name + " " + o.value;
    std::string help = o.help;
    const std::string range = default_and_range(o);
    // The first line of help beside the name when it fits, the rest below it; the default and
    // range end the last line, or go on a line of their own when it would pass column 79.
    const size_t column = 20;
    const size_t last_line =
        help.size() - (help.rfind('\n') == std::string::npos ? 0 : help.rfind('\n') + 1);
    if (!range.empty()) help += (column + last_line + 1 + range.size() > 79 ? "\n" : " ") + range;
    if (head.size() + 1 > column) {
      out += head + "\n";
      head.clear();
    }
    head.resize(column, ' ');
    size_t start = 0;
    while (start <= help.size()) {
      size_t end = help.find('\n', start);
      if (end == std::string::npos) end = help.size();
      out +=
          (start == 0 ? head : std::string(column, ' ')) + help.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  out += "                    Each of these also has a form for one port: --com1-address, ...\n";
  return out;
}

std::vector<PortOptionInfo> port_option_list() {
  std::vector<PortOptionInfo> out;
  for (const OptionSpec &o : kOptions)
    out.push_back({std::string("--") + o.name, o.value, default_and_range(o)});
  return out;
}

bool check_xot_options(const PortOptions &o, const std::array<std::string, 3> &com,
                       std::string *why) {
  constexpr int route = kXotRoute, listen = kXotListen;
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
