// Fuzz check of the X.25 packet layer against a peer that sends whatever the input says: packets
// built from the input's bytes (of every type, on the layer's logical channels, with any
// fields) or raw bytes, mixed with the requests a driver makes and time passing. The layer never
// crashes, everything it sends is a packet it can decode on a logical channel it may use, and
// what it hands up keeps the call's agreed bounds.
#pragma once

#include <string>
#include <vector>

#include "fuzz/corpus.h"
#include "x25/packet_layer.h"

namespace fuzz {

struct LayerDriver : x25::Listener {
  x25::PacketLayer *layer = nullptr;
  bool accept_calls = true;
  const char *fault = nullptr;

  void on_incoming_call(int channel, const x25::CallInfo &) override {
    if (accept_calls) layer->accept(channel, {});
  }
  void on_data(int channel, std::span<const uint8_t> data, bool, bool) override {
    const x25::ChannelView v = layer->view(channel);
    if (data.size() > static_cast<size_t>(v.call.rx_packet_size))
      fault = "data longer than the agreed packet size handed up";
    if (v.state != x25::ChannelState::connected)
      fault = "data handed up on a channel not connected";
  }
  void on_interrupt(int, std::span<const uint8_t> data) override {
    if (data.size() > x25::kMaxInterruptData) fault = "interrupt data too long handed up";
  }
};

inline const char *sent_packet_fault(std::span<const uint8_t> bytes) {
  using x25::PacketType;
  const x25::Packet p = x25::decode(bytes);
  if (p.type == PacketType::invalid) return "the layer sent a packet it cannot decode";
  const bool channel_zero = p.type == PacketType::restart_request ||
                            p.type == PacketType::restart_confirmation ||
                            p.type == PacketType::diagnostic;
  if (channel_zero ? p.lcn != 0 : p.lcn > 4095) return "a packet on the wrong logical channel";
  return nullptr;
}

inline const char *layer_fault(const x25::PacketLayer &l) {
  for (int c = 0; c < x25::kChannels; ++c) {
    const x25::ChannelView v = l.view(c);
    if (static_cast<int>(v.state) < 0 || v.state > x25::ChannelState::cleared)
      return "channel state out of range";
    if (v.lcn < 0 || v.lcn > 4095) return "logical channel beyond 12 bits";
    if (v.unacknowledged < 0 || v.unacknowledged > 7) return "more unacknowledged than modulo 8";
    if (v.call.tx_packet_size < 16 || v.call.tx_packet_size > 4096 || v.call.tx_window < 1 ||
        v.call.tx_window > 7)
      return "agreed packet size or window out of range";
  }
  return nullptr;
}

// A packet of the peer's from the input: type, logical channel and fields all chosen by it.
inline std::vector<uint8_t> peer_packet(Bytes &in) {
  using namespace x25;
  const uint8_t kind = in.next();
  const uint8_t lcn_byte = in.next();
  const uint16_t lcn = lcn_byte < 240 ? static_cast<uint16_t>(1 + lcn_byte % 16) : lcn_byte;
  const uint8_t a = in.next(), b = in.next();
  size_t len = in.next() % 160;
  const uint8_t *p = in.take(&len);
  const std::span<const uint8_t> data(p, len);
  Packet pk;
  switch (kind % 14) {
  case 0: {
    Facilities f;
    f.fast_select = a & 1;
    f.fast_select_restricted = a & 2;
    f.has_packet_size = a & 4;
    f.packet_size_from_called = static_cast<uint16_t>(16u << (b % 9));
    f.packet_size_from_calling = static_cast<uint16_t>(16u << ((b >> 4) % 9));
    f.has_window_size = a & 8;
    f.window_from_called = static_cast<uint8_t>(1 + (a >> 4) % 7);
    f.window_from_calling = static_cast<uint8_t>(1 + (b >> 4) % 7);
    pk = make_call_request(lcn, "123", "999", f, data.subspan(0, std::min<size_t>(len, 16)));
    break;
  }
  case 1: {
    Facilities f;
    f.has_packet_size = a & 1;
    f.packet_size_from_called = static_cast<uint16_t>(16u << (b % 9));
    f.packet_size_from_calling = static_cast<uint16_t>(16u << ((b >> 4) % 9));
    f.has_window_size = a & 2;
    f.window_from_called = static_cast<uint8_t>(1 + (a >> 4) % 7);
    f.window_from_calling = static_cast<uint8_t>(1 + (b >> 4) % 7);
    pk = make_call_accepted(lcn, (a & 4) ? &f : nullptr,
                            data.subspan(0, std::min<size_t>(len, 128)));
    break;
  }
  case 2: pk = make_clear_request(lcn, a, b); break;
  case 3: pk = make_simple(PacketType::clear_confirmation, lcn); break;
  case 4:
  case 5: pk = make_data(lcn, a & 7, (a >> 3) & 7, a & 0x40, data); break;
  case 6: pk = make_flow(a & 1 ? PacketType::rnr : PacketType::rr, lcn, b & 7); break;
  case 7: pk = make_interrupt(lcn, data.subspan(0, std::min<size_t>(len, 32))); break;
  case 8: pk = make_simple(PacketType::interrupt_confirmation, lcn); break;
  case 9: pk = make_reset_request(lcn, a, b); break;
  case 10: pk = make_simple(PacketType::reset_confirmation, lcn); break;
  case 11: pk = make_restart_request(a, b); break;
  case 12: pk = make_simple(PacketType::restart_confirmation, 0); break;
  default: return std::vector<uint8_t>(p, p + len); // raw bytes
  }
  return encode(pk);
}

inline const char *check_x25_layer(const uint8_t *data, size_t size) {
  Bytes in(data, size);
  const uint8_t opts = in.next();
  x25::Config cfg;
  cfg.role = opts & 1 ? x25::Role::dce : x25::Role::dte;
  cfg.address = "555";
  cfg.packet_size = 16 << ((opts >> 1) % 7); // 16..1024
  cfg.window = 1 + (opts >> 4) % 7;
  LayerDriver drv;
  drv.accept_calls = opts & 0x80;
  const char *fault = nullptr;
  x25::PacketLayer layer(
      cfg,
      [&](std::span<const uint8_t> p) {
        if (!fault) fault = sent_packet_fault(p);
      },
      &drv);
  drv.layer = &layer;
  int64_t now = 0;
  layer.link_up();
  while (!in.empty() && !fault && !drv.fault) {
    const uint8_t op = in.next();
    const int ch = (op >> 4) % x25::kChannels;
    switch (op % 16) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: layer.on_packet(peer_packet(in)); break;
    case 7: {
      const uint8_t ud[2] = {'h', 'i'};
      layer.call(op & 0x80 ? -1 : ch, "1234", ud);
      break;
    }
    case 8: layer.listen(ch); break;
    case 9: layer.accept(ch, {}); break;
    case 10: layer.clear(ch, in.next() % 9, (op & 0x80) ? 1000 : 0); break;
    case 11: {
      std::vector<uint8_t> d(in.next() * 4u, static_cast<uint8_t>(op));
      layer.send(ch, d);
      break;
    }
    case 12:
      switch (in.next() % 5) {
      case 0: layer.interrupt(ch, {}); break;
      case 1: layer.reset(ch); break;
      case 2: layer.restart(); break;
      case 3: layer.set_receiver_busy(ch, op & 0x80); break;
      default: layer.set_link_busy(op & 0x80); break;
      }
      break;
    case 13: layer.acknowledge_cleared(ch); break;
    case 14:
      if (op & 0x80) {
        layer.link_down();
        layer.link_up();
      } else {
        layer.stop_listening(ch);
      }
      break;
    default:
      now += (in.next() % 64) * 5000;
      layer.tick(now);
      break;
    }
    if (!fault) fault = layer_fault(layer);
  }
  return fault ? fault : drv.fault;
}

} // namespace fuzz
