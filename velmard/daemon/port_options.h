// The per-port options of velmard: each in a form for every port (--address DIGITS) and one
// for port N (--com1-address DIGITS), which wins over the first whatever their order.
//
//   --address DIGITS        the port's X.121 address (1-15 digits), calling address of its calls
//   --packet-size N         16..4096, a power of two (default 128)
//   --window N              1..7 (default 2)
//   --fast-select MODE      always | auto | never (default: always on sim and TCP cables, auto
//                           on serial devices and XOT)
//   --protocol-id HEX       octets put before the user data of outgoing calls and taken off
//                           incoming calls that carry them (X.29: 01000000)
//   --xot-route PREFIX=HOST[:PORT]   XOT: calls whose called address starts with PREFIX go to
//                           HOST (port 1998 by default); longest prefix wins; repeatable
//   --xot-listen [ADDR:]PORT XOT: take incoming calls there (loopback unless ADDR)
//   --xot-keepalive S|off   XOT: TCP keepalive, a probe after S idle seconds (default 60)
#pragma once

#include <array>
#include <string>

#include "driver/port_settings.h"

namespace velmard {

struct PortOptions {
  std::array<PortSettings, 3> all{}; // by port number; 0 unused
  // Which options were given in the per-port form, so that the all-ports form leaves them.
  std::array<std::array<bool, 8>, 3> set_for_port{};
};

// Whether name (without its value) is one of these options.
bool is_port_option(const std::string &name);
// Applies one option; false with a message in *why when its value is not valid.
bool apply_port_option(PortOptions &o, const std::string &name, const std::string &value,
                       std::string *why);
// The XOT options against the lines the ports have (com[1], com[2]): false with a message in
// *why when one would be ignored (given for a port whose line is not XOT, or with no XOT port
// at all) or when both XOT ports would listen on the same address.
bool check_xot_options(const PortOptions &o, const std::array<std::string, 3> &com,
                       std::string *why);
// Usage lines for velmard --help.
extern const char port_options_usage[];

} // namespace velmard
