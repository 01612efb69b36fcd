#include "daemon/status.h"

#include <array>
#include <cstdio>

#include "proto/codes.h"

namespace velmard {

namespace {

constexpr std::array<const char *, 9> channel_state_names = {"idle",
                                                             "calling",
                                                             "connected, accept data unread",
                                                             "connected",
                                                             "clearing",
                                                             "waiting for a call",
                                                             "incoming call, call data unread",
                                                             "awaiting accept",
                                                             "cleared"};
static_assert(channel_state_names.size() == chan_cleared + 1, "a name for every channel state");

constexpr std::array<const char *, 4> device_state_names = {
    "unknown", "W (waiting for a line)", "C (character mode)", "P (packet mode)"};
static_assert(device_state_names.size() == device_packet + 1, "a name for every device state");

const char *device_state_name(int s) {
  return s >= 0 && s < static_cast<int>(device_state_names.size()) ? device_state_names[s]
                                                                   : "unknown";
}

std::string num(uint64_t n) {
  return std::to_string(n);
}

std::string uptime(int64_t s) {
  char b[48];
  snprintf(b, sizeof b, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
           static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return b;
}

std::string json_string(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char *yes(bool b) {
  return b ? "true" : "false";
}

std::string role(bool dte) {
  return dte ? "DTE" : "DCE";
}

} // namespace

const char *channel_state_name(int state) {
  return state >= 0 && state < static_cast<int>(channel_state_names.size())
             ? channel_state_names[static_cast<size_t>(state)]
             : "unknown";
}

std::string status_text(const StatusInput &in) {
  const DriverStatus &d = in.driver;
  std::string out = "velmard " + in.version + ", up " + uptime(in.uptime_s) + "\n";
  out += "console: " +
         (in.console_attached ? "attached (process " + std::to_string(in.console_pid) +
                                    ", segment " + std::to_string(in.segment) + ")"
                              : std::string("none")) +
         "\n";
  out += std::string("device: ") + device_state_name(d.device_state) + ", port " +
         (d.port ? std::to_string(d.port) : std::string("none assigned")) + "\n";
  for (int p = 1; p <= 2; ++p) {
    const std::string &line = in.lines[static_cast<size_t>(p)];
    out += "port " + std::to_string(p) + ": line " + (line.empty() ? "none" : line);
    if (d.port != p) {
      out += ", not assigned\n";
      continue;
    }
    out += std::string(", assigned, ") + (d.line_open ? "open" : "not open") + ", role " +
           role(d.dte) + "\n";
    if (!d.line_failure.empty())
      out += "  line down: " + d.line_failure + " (tried again every 2 s)\n";
    if (!d.packet_layer) continue;
    const LinkStatus &l = d.link;
    if (l.lapb) {
      out += "  link " + l.state + (l.up ? " (up)" : " (not up)") + ", packet level " +
             (d.packet_level_ready ? "ready" : "not ready") + "\n";
      out += "  lapb frames sent " + num(l.frames_sent) + ", received " + num(l.frames_received) +
             ", retransmissions " + num(l.retransmissions) + ", resets " + num(l.resets) +
             ", FRMR sent " + num(l.frmr_sent) + ", received " + num(l.frmr_received) +
             ", bad frames " + num(l.bad_frames) + "\n";
      if (l.same_role)
        out += "  the other end is " + role(d.dte) + " too: the link cannot come up until one " +
               "end is set to " + role(!d.dte) + "\n";
    }
    if (l.xot) {
      out += "  xot gateway " + l.gateway + ", " +
             (l.listening.empty() ? std::string("not listening") : "listening on " + l.listening) +
             "\n";
      for (const std::string &r : l.routes)
        out += "  xot route " + r + "\n";
    }
  }
  if (d.calls.empty()) out += "calls: none\n";
  for (const ChannelStatus &c : d.calls) {
    out += "channel " + std::to_string(c.channel) + ": " + channel_state_name(c.state);
    if (c.state == chan_cleared) out += ", cause " + std::to_string(c.cause);
    if (c.in_layer) {
      const CallStatus &k = c.call;
      if (k.lcn) out += ", LCN " + std::to_string(k.lcn);
      out += ", from " + (k.calling.empty() ? std::string("-") : k.calling) + " to " +
             (k.called.empty() ? std::string("-") : k.called);
      if (!k.peer.empty()) out += " via " + k.peer;
      out += ", packet size " + std::to_string(k.tx_packet_size) + "/" +
             std::to_string(k.rx_packet_size) + ", window " + std::to_string(k.tx_window) + "/" +
             std::to_string(k.rx_window) + " (send/receive)";
    }
    out += "\n";
    const CallCounters &n = c.counters;
    out += "  sent " + num(n.bytes_sent) + " bytes in " + num(n.packets_sent) +
           " packets, received " + num(n.bytes_received) + " bytes in " + num(n.packets_received) +
           " packets, resets " + num(n.resets) + "\n";
    if (!c.data_log.empty()) out += "  data log " + c.data_log + "\n";
  }
  return out;
}

std::string status_json(const StatusInput &in) {
  const DriverStatus &d = in.driver;
  std::string out = "{\"version\":" + json_string(in.version) +
                    ",\"uptime_s\":" + std::to_string(in.uptime_s) +
                    ",\"console\":{\"attached\":" + yes(in.console_attached) +
                    ",\"pid\":" + std::to_string(in.console_attached ? in.console_pid : 0) +
                    ",\"segment\":" + std::to_string(in.console_attached ? in.segment : 0) +
                    "},\"device\":{\"state\":" + std::to_string(d.device_state) +
                    ",\"name\":" + json_string(device_state_name(d.device_state)) +
                    ",\"port\":" + std::to_string(d.port) + "},\"ports\":[";
  for (int p = 1; p <= 2; ++p) {
    const std::string &line = in.lines[static_cast<size_t>(p)];
    const bool assigned = d.port == p;
    if (p > 1) out += ",";
    out += "{\"port\":" + std::to_string(p) + ",\"line\":" + json_string(line) +
           ",\"assigned\":" + yes(assigned);
    if (assigned) {
      out += std::string(",\"open\":") + yes(d.line_open) +
             ",\"role\":" + json_string(role(d.dte)) +
             ",\"failure\":" + json_string(d.line_failure);
      const LinkStatus &l = d.link;
      if (d.packet_layer && l.lapb)
        out += ",\"link\":{\"state\":" + json_string(l.state) + ",\"up\":" + yes(l.up) +
               ",\"packet_level_ready\":" + yes(d.packet_level_ready) +
               ",\"same_role\":" + yes(l.same_role) + ",\"frames_sent\":" + num(l.frames_sent) +
               ",\"frames_received\":" + num(l.frames_received) +
               ",\"retransmissions\":" + num(l.retransmissions) + ",\"resets\":" + num(l.resets) +
               ",\"frmr_sent\":" + num(l.frmr_sent) + ",\"frmr_received\":" + num(l.frmr_received) +
               ",\"bad_frames\":" + num(l.bad_frames) + "}";
      if (d.packet_layer && l.xot) {
        out += ",\"xot\":{\"gateway\":" + json_string(l.gateway) +
               ",\"listening\":" + json_string(l.listening) + ",\"routes\":[";
        for (size_t i = 0; i < l.routes.size(); ++i)
          out += (i ? "," : "") + json_string(l.routes[i]);
        out += "]}";
      }
    }
    out += "}";
  }
  out += "],\"calls\":[";
  for (size_t i = 0; i < d.calls.size(); ++i) {
    const ChannelStatus &c = d.calls[i];
    const CallStatus &k = c.call;
    const CallCounters &n = c.counters;
    out += std::string(i ? "," : "") + "{\"channel\":" + std::to_string(c.channel) +
           ",\"state\":" + std::to_string(c.state) +
           ",\"state_name\":" + json_string(channel_state_name(c.state)) +
           ",\"clear_cause\":" + std::to_string(c.cause) + ",\"lcn\":" + std::to_string(k.lcn) +
           ",\"calling\":" + json_string(k.calling) + ",\"called\":" + json_string(k.called) +
           ",\"peer\":" + json_string(k.peer) +
           ",\"packet_size\":{\"send\":" + std::to_string(k.tx_packet_size) +
           ",\"receive\":" + std::to_string(k.rx_packet_size) +
           "},\"window\":{\"send\":" + std::to_string(k.tx_window) +
           ",\"receive\":" + std::to_string(k.rx_window) + "},\"bytes_sent\":" + num(n.bytes_sent) +
           ",\"bytes_received\":" + num(n.bytes_received) +
           ",\"packets_sent\":" + num(n.packets_sent) +
           ",\"packets_received\":" + num(n.packets_received) + ",\"resets\":" + num(n.resets) +
           ",\"data_log\":" + json_string(c.data_log) + "}";
  }
  return out + "]}\n";
}

} // namespace velmard
