// Two packet layers, DTE and DCE, back to back through an in-memory pipe, with listeners that
// record what they are told. Packets queue in the pipe until pump() carries them across, so a
// test can look at the state between a request and its answer.
#pragma once

#include "driver/x25_port.h"
#include "x25/packet_layer.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace x25test {

// What the driver makes of the layer's results and clearings.
using velmard::console_cause_for;
using velmard::console_clear_cause;
using velmard::driver_result;

inline std::vector<uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}
inline std::string text_of(std::span<const uint8_t> b) {
  return {b.begin(), b.end()};
}

struct Recorder : x25::Listener {
  std::vector<std::string> events;
  std::string received[x25::kChannels];
  std::vector<std::pair<size_t, bool>> packets[x25::kChannels]; // size, M bit of each
  std::vector<bool> qualified[x25::kChannels];                  // the Q bit of each
  x25::CallInfo last_call;
  x25::ClearInfo last_clear;
  x25::ResetInfo last_reset;
  std::function<void(int, const x25::CallInfo &)> on_call; // answer an incoming call

  void on_incoming_call(int c, const x25::CallInfo &call) override {
    last_call = call;
    events.push_back("incoming " + std::to_string(c));
    if (on_call) on_call(c, call);
  }
  void on_call_connected(int c, std::span<const uint8_t> data) override {
    events.push_back("connected " + std::to_string(c) + " " + text_of(data));
  }
  void on_call_accepted(int c) override { events.push_back("accepted " + std::to_string(c)); }
  void on_cleared(int c, const x25::ClearInfo &clear) override {
    last_clear = clear;
    events.push_back("cleared " + std::to_string(c) + " cause " +
                     std::to_string(velmard::console_clear_cause(clear)));
  }
  void on_clear_confirmed(int c) override {
    events.push_back("clear-confirmed " + std::to_string(c));
  }
  void on_data(int c, std::span<const uint8_t> data, bool more, bool q) override {
    received[c] += text_of(data);
    packets[c].emplace_back(data.size(), more);
    qualified[c].push_back(q);
  }
  void on_interrupt(int c, std::span<const uint8_t> data) override {
    events.push_back("interrupt " + std::to_string(c) + " " + std::to_string(data.size()));
  }
  void on_interrupt_confirmed(int c) override {
    events.push_back("interrupt-confirmed " + std::to_string(c));
  }
  void on_reset(int c, const x25::ResetInfo &r) override {
    last_reset = r;
    events.push_back("reset " + std::to_string(c) + (r.by_peer ? " by peer" : " by us"));
  }
  void on_send_ready(int c) override { ++send_ready[c]; }
  void on_ready() override { events.push_back("ready"); }
  void on_restart(const x25::ResetInfo &r) override {
    events.push_back("restart cause " + std::to_string(r.x25_cause) + " diag " +
                     std::to_string(r.diagnostic));
  }
  int send_ready[x25::kChannels] = {};

  bool saw(std::string_view e) const {
    for (const auto &x : events)
      if (x == e) return true;
    return false;
  }
};

struct Pair {
  std::deque<std::vector<uint8_t>> to_dce, to_dte;
  bool drop_to_dte = false;
  size_t largest = 0; // the longest packet either end sent
  std::vector<std::string> dte_trace, dce_trace;
  Recorder dte_ev, dce_ev;
  x25::PacketLayer dte;
  x25::PacketLayer dce;

  static x25::Config dte_config() {
    x25::Config c;
    c.role = x25::Role::dte;
    c.address = "1234";
    return c;
  }
  static x25::Config dce_config() {
    x25::Config c;
    c.role = x25::Role::dce;
    c.incoming_to_free_channel = true;
    c.restart_at_link_up = false;
    return c;
  }

  explicit Pair(x25::Config dte_cfg = dte_config(), x25::Config dce_cfg = dce_config())
      : dte(
            dte_cfg,
            [this](std::span<const uint8_t> b) {
              largest = std::max(largest, b.size());
              to_dce.emplace_back(b.begin(), b.end());
            },
            &dte_ev, [this](std::string_view l) { dte_trace.emplace_back(l); }),
        dce(
            dce_cfg,
            [this](std::span<const uint8_t> b) {
              largest = std::max(largest, b.size());
              if (!drop_to_dte) to_dte.emplace_back(b.begin(), b.end());
            },
            &dce_ev, [this](std::string_view l) { dce_trace.emplace_back(l); }) {}

  // Carries packets across until both directions are empty, or for at most limit rounds (an
  // endless source such as a character generator keeps the pipe busy for ever).
  void pump(int limit = -1) {
    while ((!to_dce.empty() || !to_dte.empty()) && limit-- != 0) {
      if (!to_dce.empty()) {
        auto b = std::move(to_dce.front());
        to_dce.pop_front();
        dce.on_packet(b);
      }
      if (!to_dte.empty()) {
        auto b = std::move(to_dte.front());
        to_dte.pop_front();
        dte.on_packet(b);
      }
    }
  }
  void up() {
    dte.link_up();
    dce.link_up();
    pump();
  }
  void tick(int64_t now) {
    dte.tick(now);
    dce.tick(now);
    pump();
  }
  // A call from the DTE's channel to the DCE, accepted there with accept_data.
  int connect(int channel, std::string_view accept_data = "") {
    dce_ev.on_call = [this, accept_data](int c, const x25::CallInfo &) {
      dce.accept(c, bytes_of(accept_data));
    };
    const auto r = dte.call(channel, "100", bytes_of("hi"));
    pump();
    dce_ev.on_call = nullptr;
    return r.channel;
  }
  static bool has(const std::vector<std::string> &trace, std::string_view line) {
    for (const auto &l : trace)
      if (l == line) return true;
    return false;
  }
};

} // namespace x25test
