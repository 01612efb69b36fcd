// LAPB over a line as a stack::PacketLink: one link for every logical channel, set up with
// SABM, given up after N2 tries, set up again kRelinkMs after it was lost while the owner wants
// it (start() until stop()).
//
// It reads and writes the Line itself (service()), and stands between the Lapb and the layer
// above on the same interface (stack::LinkEvents): it traces "link up" and "link down: WHY"
// and keeps the relink timer, then hands each event on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lapb/lapb.h"
#include "lines/line.h"
#include "stack/packet_link.h"

namespace lapb {

class LapbLink : public stack::PacketLink, private stack::LinkEvents {
public:
  using TraceFn = std::function<void(const std::string &line)>;

  LapbLink(velmard::Line &line, const Config &config, TraceFn trace);

  // How long after the link went down it is set up again.
  static constexpr int64_t kRelinkMs = 3000;

  // stack::PacketLink
  void set_events(stack::LinkEvents *events) override { upper_ = events; }
  void start(int64_t now_ms) override;
  void stop(int64_t now_ms) override;
  bool stopped() const override { return lapb_.state() == State::disconnected; }
  void line_dropped(int64_t now_ms) override;
  void set_xon_xoff(bool on) override { lapb_.set_xon_xoff(on); }
  void service(int64_t now_ms) override;
  int64_t deadline_ms() const override;
  bool send(std::span<const uint8_t> packet) override;
  bool can_send() const override { return lapb_.can_send(); }
  bool is_up() const override { return lapb_.is_up(); }

  const Lapb &lapb() const { return lapb_; }

private:
  // stack::LinkEvents, from the Lapb
  void link_up() override;
  void link_down(const char *why) override;
  void on_packet(std::span<const uint8_t> packet) override;
  void link_reset(const char *why, std::vector<std::vector<uint8_t>> unacknowledged) override;

  velmard::Line &line_;
  TraceFn trace_;
  Lapb lapb_;
  stack::LinkEvents *upper_ = nullptr;
  bool running_ = false;
  int64_t now_ = 0;
  int64_t relink_at_ = -1;
};

} // namespace lapb
