// The per-port options of velmard (the port group of the option table): each in a form for
// every port (--address DIGITS) and one for port N (--com1-address DIGITS), which wins over
// the first whatever their order. A repeatable option (--xot-route) adds up in both forms.
#pragma once

#include <array>
#include <string>

#include "daemon/option_table.h"
#include "driver/port_settings.h"

namespace velmard {

struct PortOptions {
  std::array<PortSettings, 3> all{}; // by port number; 0 unused
  // Which options were given in the per-port form, so that the all-ports form leaves them.
  std::array<std::array<bool, option_count>, 3> set_for_port{};
};

// Whether name (with its "--", without its value) is one of these options in either form.
bool is_port_option(const std::string &name);
// Applies one option; false with a message in *why when its value is not valid.
bool apply_port_option(PortOptions &o, const std::string &name, const std::string &value,
                       std::string *why);
// The XOT options against the lines the ports have (com[1], com[2]): false with a message in
// *why when one would be ignored (given for a port whose line is not XOT, or with no XOT port
// at all) or when both XOT ports would listen on the same address.
bool check_xot_options(const PortOptions &o, const std::array<std::string, 3> &com,
                       std::string *why);

// The appliers of the option table's port rows.
bool apply_address(const OptionSpec &row, const std::string &v, PortSettings &s, std::string *why);
bool apply_packet_size(const OptionSpec &row, const std::string &v, PortSettings &s,
                       std::string *why);
bool apply_window(const OptionSpec &row, const std::string &v, PortSettings &s, std::string *why);
bool apply_fast_select(const OptionSpec &row, const std::string &v, PortSettings &s,
                       std::string *why);
bool apply_protocol_id(const OptionSpec &row, const std::string &v, PortSettings &s,
                       std::string *why);
bool apply_xot_route(const OptionSpec &row, const std::string &v, PortSettings &s,
                     std::string *why);
bool apply_xot_listen(const OptionSpec &row, const std::string &v, PortSettings &s,
                      std::string *why);
bool apply_xot_keepalive(const OptionSpec &row, const std::string &v, PortSettings &s,
                         std::string *why);
// The subscription rows: a numbering (8 or 128), a number into the field the row's id names,
// a logical channel range (LOW-HIGH or none).
bool apply_modulo(const OptionSpec &row, const std::string &v, PortSettings &s, std::string *why);
bool apply_number(const OptionSpec &row, const std::string &v, PortSettings &s, std::string *why);
bool apply_lcn_range(const OptionSpec &row, const std::string &v, PortSettings &s,
                     std::string *why);
// The subscription values of each port against each other, once every option is in: a window
// above 7 needs modulo 128 (and k above 7 LAPB modulo 128), T2 lies below T1, the logical
// channel ranges go upwards without overlapping and leave at least one channel. False with a
// message in *why otherwise.
bool check_port_options(const PortOptions &o, std::string *why);
// A decimal number within the row's bounds (lo..hi): the applier of a plain number option.
bool option_number(const OptionSpec &row, const std::string &v, int *out, std::string *why);

} // namespace velmard
