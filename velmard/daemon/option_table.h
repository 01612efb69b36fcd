// Every option of velmard in one table: the parser takes names, arguments and the per-port
// values from it, and --help, the usage after a bad option and velmard(8) are written from
// it, so that none of them can name an option the others lack.
//
// An option of the port group also has a form for one port (--com1-NAME, --com2-NAME) and
// carries the function that applies its value to a port's settings. A number option gives its
// bounds in lo and hi (both 0 when it has none); its range text is made from them unless the
// row gives one.
#pragma once

#include <array>
#include <string>

#include "driver/port_settings.h"

namespace velmard {

enum OptionId : int {
  opt_com1,
  opt_com2,
  opt_port,
  opt_socket,
  opt_detach,
  opt_unload,
  opt_status,
  opt_json,
  opt_trace_log,
  opt_trace_requests,
  opt_pcap,
  opt_data_log,
  opt_address,
  opt_packet_size,
  opt_window,
  opt_fast_select,
  opt_protocol_id,
  opt_xot_route,
  opt_xot_listen,
  opt_xot_keepalive,
  opt_modulo,
  opt_lapb_modulo,
  opt_lapb_k,
  opt_lapb_t1,
  opt_lapb_t2,
  opt_lapb_n2,
  opt_t10,
  opt_t11,
  opt_t12,
  opt_t13,
  opt_t20,
  opt_t21,
  opt_t22,
  opt_t23,
  opt_lcn_incoming,
  opt_lcn_two_way,
  opt_lcn_outgoing,
  opt_version,
  opt_help,
  option_count
};

// Headings of --help and of the man page's OPTIONS, in their order.
enum class OptionGroup : int { lines, driver, records, port, subscription, information, count };

struct OptionSpec;
// Applies a port option's value to one port's settings; false with the reason in *why when
// the value is not valid (then s is left as it was).
using PortApply = bool (*)(const OptionSpec &row, const std::string &value, PortSettings &s,
                           std::string *why);

struct OptionSpec {
  OptionId id;
  const char *name;     // without the leading "--"
  const char *argument; // nullptr: a flag that takes no value
  OptionGroup group;
  const char *meaning;       // one sentence or a few, without a final period
  const char *default_value; // nullptr: none worth naming
  const char *range;         // nullptr: made from lo and hi, or none
  int lo, hi;
  PortApply apply; // port options only
  bool repeatable; // given again, adds to what was given (for every port and for one alike)
};

extern const std::array<OptionSpec, option_count> option_table;

struct OptionGroupSpec {
  OptionGroup group;
  const char *heading;
  const char *note; // nullptr, or what holds for every option under the heading
};
extern const std::array<OptionGroupSpec, static_cast<size_t>(OptionGroup::count)> option_groups;

// What a LINE (--com1, --com2) may be.
struct LineKindSpec {
  const char *form;
  const char *meaning;
};
extern const std::array<LineKindSpec, 5> line_kinds;

struct ExitCodeSpec {
  int code;
  const char *meaning;
};
extern const std::array<ExitCodeSpec, 3> exit_codes;

// The row of an option by its name without "--" (port options in their form for every port);
// nullptr when there is none.
const OptionSpec *find_option(const std::string &name);

// The range text of a row ("1..7"), empty when it has none.
std::string option_range(const OptionSpec &row);

// What --help prints, and the usage after a bad option (the same list).
std::string options_usage();
// The roff text of velmard(8)'s OPTIONS, LINES and EXIT STATUS sections.
std::string options_man();
// Puts the generated sections into a man page template at its line ".\" @OPTIONS@"; the
// template unchanged when it has no such line.
std::string fill_man_template(const std::string &page);

} // namespace velmard
