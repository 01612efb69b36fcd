#include "daemon/option_table.h"

#include <cstdio>

#include "daemon/port_options.h"

namespace velmard {

namespace {

constexpr OptionGroup lines = OptionGroup::lines;
constexpr OptionGroup driver = OptionGroup::driver;
constexpr OptionGroup records = OptionGroup::records;
constexpr OptionGroup port = OptionGroup::port;
constexpr OptionGroup subscription = OptionGroup::subscription;
constexpr OptionGroup information = OptionGroup::information;

} // namespace

constexpr std::array<OptionSpec, option_count> option_table = {{
    {opt_com1, "com1", "LINE", lines, "what serial port 1 is", "sim", nullptr, 0, 0, nullptr,
     false},
    {opt_com2, "com2", "LINE", lines,
     "what serial port 2 is (without one a reset to port 2 is "
     "refused)",
     "none", nullptr, 0, 0, nullptr, false},
    {opt_port, "port", "N", lines,
     "assign port N at load, as the console's reset port request does; without it the device "
     "waits (state W) until the console assigns a port",
     "none", nullptr, 0, 2, nullptr, false},
    {opt_socket, "socket", "PATH", driver,
     "the driver's socket, in a directory of mode 0700 (also for --unload and --status)",
     "VELMAR_SOCKET, else $XDG_RUNTIME_DIR/velmar/driver.sock, else /tmp/velmar-UID/driver.sock",
     nullptr, 0, 0, nullptr, false},
    {opt_detach, "detach", nullptr, driver,
     "go resident: return with exit code 0 once the socket listens; the life log goes to "
     "syslog",
     nullptr, nullptr, 0, 0, nullptr, false},
    {opt_unload, "unload", nullptr, driver,
     "end the driver running on the socket and wait until it has ended", nullptr, nullptr, 0, 0,
     nullptr, false},
    {opt_status, "status", nullptr, driver,
     "print the running driver's version, uptime, console, ports, links with their counters "
     "and calls, and end; changes nothing, works while a console is attached",
     nullptr, nullptr, 0, 0, nullptr, false},
    {opt_json, "json", nullptr, driver, "with --status: print it as one JSON object", nullptr,
     nullptr, 0, 0, nullptr, false},
    {opt_trace_log, "trace-log", "FILE", records,
     "append the trace, one line per request and transition with its UTC time, to FILE (mode "
     "0600)",
     nullptr, nullptr, 0, 0, nullptr, false},
    {opt_trace_requests, "trace-requests", nullptr, records,
     "trace each status and channel state read, not a count of them once a second", nullptr,
     nullptr, 0, 0, nullptr, false},
    {opt_pcap, "pcap", "FILE", records,
     "record every LAPB frame and XOT packet in FILE (mode 0600, EyeSDN format, read by "
     "Wireshark and tshark)",
     nullptr, nullptr, 0, 0, nullptr, false},
    {opt_data_log, "data-log", "DIR", records,
     "write the data of each call, both ways, to a file of its own in DIR (made mode 0700, "
     "files 0600); what is typed on a call is in it, passwords too",
     "off", nullptr, 0, 0, nullptr, false},
    {opt_address, "address", "DIGITS", port,
     "the port's X.121 address, the calling address of its calls", "none", "1 to 15 digits", 0, 0,
     apply_address, false},
    {opt_packet_size, "packet-size", "N", port, "the packet size asked for and allowed", "128",
     "16..4096, a power of two", 16, 4096, apply_packet_size, false},
    {opt_window, "window", "N", port, "the window asked for and allowed", "2",
     "1..7, 1..127 with --modulo 128", 1, 127, apply_window, false},
    {opt_fast_select, "fast-select", "MODE", port,
     "when calls ask for fast select: always, auto (only for more than 16 octets of call user "
     "data) or never",
     "always on sim and TCP cables, auto on serial devices and XOT", nullptr, 0, 0,
     apply_fast_select, false},
    {opt_protocol_id, "protocol-id", "HEX", port,
     "octets put before the user data of outgoing calls and taken off incoming ones that begin "
     "with them (X.29 PAD calls: 01000000)",
     "none", "1 to 16 octets", 0, 0, apply_protocol_id, false},
    {opt_xot_route, "xot-route", "PREFIX=HOST[:PORT]", port,
     "XOT: calls to addresses starting with PREFIX go to HOST (port 1998 by default); the "
     "longest prefix wins; repeatable",
     "the line's own gateway", nullptr, 0, 0, apply_xot_route, true},
    {opt_xot_listen, "xot-listen", "[ADDR:]PORT", port,
     "XOT: take incoming calls there (loopback unless ADDR)", "none", nullptr, 0, 0,
     apply_xot_listen, false},
    {opt_xot_keepalive, "xot-keepalive", "S|off", port,
     "XOT: TCP keepalive on every connection: a probe after S seconds without traffic, then "
     "one every S seconds; four unanswered lose the connection and clear its call",
     "60", "1 to 7200 seconds, or off", 1, 7200, apply_xot_keepalive, false},
    {opt_modulo, "modulo", "M", subscription,
     "packet-level sequence numbering: 8, or 128 (GFI 0x2, windows up to 127); on XOT a call's "
     "numbering follows its call request, and a modulo-128 call is taken only when this says 128",
     "8", "8 or 128", 8, 128, apply_modulo, false},
    {opt_lapb_modulo, "lapb-modulo", "M", subscription,
     "LAPB sequence numbering: 8 (SABM), or 128 (SABME, two-octet control fields); both ends "
     "of a link must agree",
     "8", "8 or 128", 8, 128, apply_modulo, false},
    {opt_lapb_k, "lapb-k", "N", subscription,
     "LAPB window k: I-frames sent and not yet acknowledged", "7",
     "1..7, 1..127 with --lapb-modulo 128", 1, 127, apply_number, false},
    {opt_lapb_t1, "lapb-t1", "MS", subscription,
     "LAPB T1, the acknowledgement timer, in milliseconds", "3000", nullptr, 100, 60000,
     apply_number, false},
    {opt_lapb_t2, "lapb-t2", "MS", subscription,
     "LAPB T2, how long an I-frame taken may wait for its acknowledgement, in milliseconds; "
     "below T1",
     "10", nullptr, 0, 10000, apply_number, false},
    {opt_lapb_n2, "lapb-n2", "N", subscription,
     "LAPB N2, transmissions of a frame before the link is given up", "10", nullptr, 1, 255,
     apply_number, false},
    {opt_t10, "t10", "S", subscription, "a DCE's restart indication timer, in seconds", "60",
     nullptr, 1, 3600, apply_number, false},
    {opt_t11, "t11", "S", subscription, "a DCE's incoming call timer, in seconds", "180", nullptr,
     1, 3600, apply_number, false},
    {opt_t12, "t12", "S", subscription, "a DCE's reset indication timer, in seconds", "60", nullptr,
     1, 3600, apply_number, false},
    {opt_t13, "t13", "S", subscription, "a DCE's clear indication timer, in seconds", "60", nullptr,
     1, 3600, apply_number, false},
    {opt_t20, "t20", "S", subscription, "a DTE's restart request timer, in seconds", "180", nullptr,
     1, 3600, apply_number, false},
    {opt_t21, "t21", "S", subscription, "a DTE's call request timer, in seconds", "200", nullptr, 1,
     3600, apply_number, false},
    {opt_t22, "t22", "S", subscription, "a DTE's reset request timer, in seconds", "180", nullptr,
     1, 3600, apply_number, false},
    {opt_t23, "t23", "S", subscription, "a DTE's clear request timer, in seconds", "180", nullptr,
     1, 3600, apply_number, false},
    {opt_lcn_incoming, "lcn-incoming", "LOW-HIGH", subscription,
     "logical channels for incoming calls only (calls to the DTE), or none", "none", "1..4095", 1,
     4095, apply_lcn_range, false},
    {opt_lcn_two_way, "lcn-two-way", "LOW-HIGH", subscription, "two-way logical channels, or none",
     "1-16", "1..4095", 1, 4095, apply_lcn_range, false},
    {opt_lcn_outgoing, "lcn-outgoing", "LOW-HIGH", subscription,
     "logical channels for outgoing calls only (calls from the DTE), or none", "none", "1..4095", 1,
     4095, apply_lcn_range, false},
    {opt_version, "version", nullptr, information, "print the version and end", nullptr, nullptr, 0,
     0, nullptr, false},
    {opt_help, "help", nullptr, information, "print this list and end (also -h)", nullptr, nullptr,
     0, 0, nullptr, false},
}};

constexpr std::array<OptionGroupSpec, static_cast<size_t>(OptionGroup::count)> option_groups = {{
    {OptionGroup::lines, "Lines and ports", nullptr},
    {OptionGroup::driver, "The resident driver", nullptr},
    {OptionGroup::records, "Records", nullptr},
    {OptionGroup::port, "What a port's calls carry",
     "Each of these also has a form for one port, --com1-NAME and --com2-NAME, which wins over "
     "the form for every port whatever their order"},
    {OptionGroup::subscription, "Subscription: numbering, timers, counters, logical channels",
     "Each with X.25's default; each also has a form for one port. A window or k above "
     "7 needs modulo 128, T2 lies below T1, and the logical channel ranges go upwards (incoming "
     "only, two-way, outgoing only) without overlapping; a DTE calls from the top of the "
     "outgoing and two-way ranges, a DCE from the bottom of the incoming and two-way ranges, "
     "and the console's 16 channels carry calls on any of them"},
    {OptionGroup::information, "Information", nullptr},
}};

const std::array<LineKindSpec, 5> line_kinds = {{
    {"sim", "the built-in simulated network"},
    {"a device path", "a serial device (/dev/ttyUSB0) or a pty, opened exclusively with a lock "
                      "file LCK..NAME in /run/lock"},
    {"tcp:HOST:PORT", "a serial cable over TCP to another velmard"},
    {"tcp-listen:[ADDR:]PORT", "the listening end of such a cable (loopback unless ADDR)"},
    {"xot:HOST[:PORT]", "X.25 over TCP (XOT, RFC 1613) to a gateway, port 1998 by default"},
}};

const std::array<ExitCodeSpec, 3> exit_codes = {{
    {0, "a clean end; --help, --version, --status and --unload done"},
    {1, "the driver cannot start (a driver runs on the socket already, its directory is not "
        "private, a file cannot be made), or --unload or --status finds no driver"},
    {2, "a bad option or value"},
}};

namespace {

constexpr bool rows_in_order() {
  for (size_t i = 0; i < option_table.size(); ++i)
    if (option_table[i].id != static_cast<int>(i)) return false;
  for (size_t i = 0; i < option_groups.size(); ++i)
    if (static_cast<size_t>(option_groups[i].group) != i) return false;
  return true;
}
static_assert(rows_in_order(), "each row of the option tables sits at its own id");

// The groups whose options are set per port.
constexpr bool is_port_group(OptionGroup g) {
  return g == OptionGroup::port || g == OptionGroup::subscription;
}

constexpr bool port_rows_apply() {
  for (const OptionSpec &o : option_table)
    if (is_port_group(o.group) != (o.apply != nullptr) || (is_port_group(o.group) && !o.argument))
      return false;
  return true;
}
static_assert(port_rows_apply(), "port options, and only they, apply a value to a port");

// Words of text wrapped to width columns, each line after the first indented by indent.
std::string wrap(const std::string &text, size_t first_column, size_t indent, size_t width) {
  std::string out;
  size_t column = first_column;
  size_t i = 0;
  bool first_word = true;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(i, end - i);
    i = end + 1;
    if (word.empty()) continue;
    if (!first_word && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (!first_word) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first_word = false;
  }
  return out;
}

std::string details(const OptionSpec &o) {
  std::string d = o.meaning;
  const std::string range = option_range(o);
  if (!range.empty()) d += std::string("; ") + range;
  if (o.default_value) d += std::string(" (default: ") + o.default_value + ")";
  return d;
}

// Roff text with its backslashes and its hyphens as the man page wants them; a line must not
// begin with a period or an apostrophe.
std::string roff(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

} // namespace

const OptionSpec *find_option(const std::string &name) {
  for (const OptionSpec &o : option_table)
    if (name == o.name) return &o;
  return nullptr;
}

std::string option_range(const OptionSpec &row) {
  if (row.range) return row.range;
  if (row.lo < row.hi) return std::to_string(row.lo) + ".." + std::to_string(row.hi);
  return "";
}

std::string options_usage() {
  constexpr size_t width = 79, column = 24;
  std::string out = "usage: velmard [options]\n"
                    "       velmard --status [--json] [--socket PATH]\n"
                    "       velmard --unload [--socket PATH]\n";
  for (const OptionGroupSpec &g : option_groups) {
    out += std::string("\n") + g.heading + ":\n";
    if (g.note) out += "  " + wrap(std::string(g.note) + ".", 2, 2, width) + "\n";
    if (g.group == OptionGroup::lines) {
      out += "  LINE is one of:\n";
      for (const LineKindSpec &k : line_kinds) {
        std::string head = std::string("    ") + k.form;
        head += head.size() + 2 <= column ? std::string(column - head.size(), ' ')
                                          : "\n" + std::string(column, ' ');
        out += head + wrap(k.meaning, column, column, width) + "\n";
      }
    }
    for (const OptionSpec &o : option_table) {
      if (o.group != g.group) continue;
      std::string head = std::string("  --") + o.name;
      if (o.argument) head += std::string(" ") + o.argument;
      head += head.size() + 2 <= column ? std::string(column - head.size(), ' ')
                                        : "\n" + std::string(column, ' ');
      out += head + wrap(details(o), column, column, width) + "\n";
    }
  }
  out += "\nExit codes:\n";
  for (const ExitCodeSpec &e : exit_codes)
    out += "  " + std::to_string(e.code) + "  " + wrap(e.meaning, 5, 5, width) + "\n";
  return out;
}

std::string options_man() {
  std::string out = ".SH OPTIONS\n";
  for (const OptionGroupSpec &g : option_groups) {
    out += ".SS \"" + roff(g.heading) + "\"\n";
    if (g.note) out += roff(g.note) + ".\n";
    for (const OptionSpec &o : option_table) {
      if (o.group != g.group) continue;
      if (o.argument)
        out += ".TP\n.BI \"\\-\\-" + roff(o.name) + "\" \" " + roff(o.argument) + "\"\n";
      else
        out += ".TP\n.B \\-\\-" + roff(o.name) + "\n";
      out += roff(details(o)) + ".\n";
    }
  }
  out += ".SH LINES\nLINE (of\n.B \\-\\-com1\nand\n.BR \\-\\-com2 )\nis one of:\n";
  for (const LineKindSpec &k : line_kinds)
    out += ".TP\n.B " + roff(k.form) + "\n" + roff(k.meaning) + ".\n";
  out += ".SH \"EXIT STATUS\"\n";
  for (const ExitCodeSpec &e : exit_codes)
    out += ".TP\n.B " + std::to_string(e.code) + "\n" + roff(e.meaning) + ".\n";
  return out;
}

std::string fill_man_template(const std::string &page) {
  const std::string mark = ".\\\" @OPTIONS@\n";
  const size_t at = page.find(mark);
  if (at == std::string::npos) return page;
  return page.substr(0, at) + options_man() + page.substr(at + mark.size());
}

} // namespace velmard
