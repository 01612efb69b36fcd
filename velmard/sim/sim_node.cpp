#include "sim/sim_node.h"

#include <string_view>

#include "lapb/lapb.h"
#include "sim/hosts.h"
#include "x25/packet_layer.h"

namespace velmard {

namespace {

class NetworkNode : public SimNode {
public:
  NetworkNode(std::function<void(const uint8_t *, size_t)> send, std::function<size_t()> backlog,
              const SimNodeParams &params)
      : send_(std::move(send)), backlog_(std::move(backlog)),
        lapb_(link_config(params), callbacks()), layer_(packet_config(params),
                                                        [this](std::span<const uint8_t> p) {
                                                          lapb_.send(p.data(), p.size());
                                                          lapb_.flush();
                                                        }),
        net_(layer_) {
    // The node's link events go to its packet layer; a disconnection also ends the node.
    link_events_.packet = [this](const uint8_t *p, size_t n) { layer_.on_packet({p, n}); };
    link_events_.up = [this] { layer_.link_up(); };
    link_events_.reset = [this](const char *why, std::vector<std::vector<uint8_t>> lost) {
      layer_.link_reset(why, std::move(lost));
    };
    link_events_.down = [this](const char *why) {
      layer_.link_down(why);
      if (std::string_view(why) == lapb::down_reason_name(lapb::DownReason::disc))
        ended_ = true; // the driver left packet mode
    };
    lapb_.set_events(&link_events_);
  }

  void receive(const uint8_t *data, size_t n, int64_t now_ms) override {
    if (carrier_) lapb_.on_line_bytes(data, n, now_ms);
  }
  void service(int64_t now_ms) override {
    lapb_.tick(now_ms);
    layer_.tick(now_ms);
    net_.tick(now_ms);
  }
  int64_t deadline_ms() const override {
    int64_t d = -1;
    for (int64_t t : {lapb_.deadline_ms(), layer_.deadline_ms(), net_.deadline_ms()})
      if (t >= 0 && (d < 0 || t < d)) d = t;
    return d;
  }
  bool ended() const override { return ended_; }
  void set_carrier(bool on, int64_t) override {
    carrier_ = on;
    if (!on) {
      lapb_.reset();
      layer_.link_down();
    }
  }
  void note_waiting(int channel) override { net_.note_waiting(channel); }
  void set_xon_xoff(bool on) override { lapb_.set_xon_xoff(on); }
  uint64_t data_received() const override { return net_.data_received(); }

private:
  static lapb::Config link_config(const SimNodeParams &p) {
    lapb::Config c;
    c.dte = p.node_dte;
    c.modulo = p.lapb_modulo; // k stays 7, within either numbering
    return c;
  }
  static x25::Config packet_config(const SimNodeParams &p) {
    x25::Config c = sim::SimNetwork::node_config(p.node_dte ? x25::Role::dte : x25::Role::dce);
    c.modulo = p.modulo; // the window stays 2, within either numbering
    return c;
  }
  lapb::Lapb::Callbacks callbacks() {
    lapb::Lapb::Callbacks cb;
    cb.write_line = [this](const uint8_t *p, size_t n) {
      send_(p, n);
      return n;
    };
    cb.line_pending = [this] { return backlog_(); };
    return cb;
  }

  std::function<void(const uint8_t *, size_t)> send_;
  std::function<size_t()> backlog_;
  stack::LinkEventFns link_events_;
  lapb::Lapb lapb_;
  x25::PacketLayer layer_;
  sim::SimNetwork net_;
  bool carrier_ = true;
  bool ended_ = false;
};

} // namespace

std::unique_ptr<SimNode> make_sim_node(std::function<void(const uint8_t *, size_t)> send,
                                       std::function<size_t()> backlog, const SimNodeParams &params,
                                       int64_t) {
  return std::make_unique<NetworkNode>(std::move(send), std::move(backlog), params);
}

} // namespace velmard
