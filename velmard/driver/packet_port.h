// What the driver needs from the packet layer in packet mode, and what it hears back.
//
// The driver's channels (0 to 15, as the console numbers them) carry the calls; the packet
// layer maps them to logical channel numbers on the line. An implementation runs the link and
// packet layers over the open Line and is serviced from the driver's poll loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Line;

// Told by the packet layer; every call names the driver's channel.
class PacketEvents {
public:
  virtual ~PacketEvents() = default;
  // An outgoing call was accepted; data is the called side's accept data.
  virtual void on_call_connected(int ch, const std::vector<uint8_t> &data) = 0;
  // An incoming call arrived: returns the channel that takes it (one that waits for a call),
  // or -1 to refuse it. calling is the calling address, data its user data.
  virtual int on_incoming_call(const std::string &calling, const std::vector<uint8_t> &data) = 0;
  // The call was cleared by the other side or the network: cause is the driver's cause (0-14).
  virtual void on_call_cleared(int ch, int cause) = 0;
  // Our clear request was confirmed.
  virtual void on_clear_confirmed(int ch) = 0;
  // Data arrived on the call (the M bit is already joined).
  virtual void on_data(int ch, const uint8_t *data, size_t n) = 0;
  // An interrupt arrived on the call.
  virtual void on_interrupt(int ch) = 0;
  // The link came up or went down (all calls are gone when it goes down).
  virtual void on_link_state(bool up) = 0;
};

class PacketPort {
public:
  virtual ~PacketPort() = default;
  // Starts the link on the line with the role (DTE or DCE) and XON/XOFF escaping.
  virtual void start(int64_t now_ms) = 0;
  // Disconnects the link; no more events after this.
  virtual void stop(int64_t now_ms) = 0;
  virtual bool link_up() const = 0;

  // Runs the layers: bytes in from the line, timers, bytes out to the line.
  virtual void service(int64_t now_ms) = 0;
  virtual int64_t deadline_ms() const = 0;

  // Calls: false when the packet layer cannot do it now (no logical channel free).
  virtual bool call(int ch, const std::string &called, const std::vector<uint8_t> &data,
                    int64_t now_ms) = 0;
  virtual bool accept(int ch, const std::vector<uint8_t> &data, int64_t now_ms) = 0;
  // cause_byte is the clearing cause as sent (0x80 + n for the DTE's own causes).
  virtual bool clear(int ch, uint8_t cause_byte, int64_t now_ms) = 0;
  virtual bool interrupt(int ch, int64_t now_ms) = 0;

  // Data: the largest packet the call takes, whether one may be sent now, and sending it.
  virtual size_t packet_size(int ch) const = 0;
  virtual bool can_send(int ch) const = 0;
  virtual bool send(int ch, const uint8_t *data, size_t n, bool more, int64_t now_ms) = 0;
  // True when every data packet sent on the call has been acknowledged.
  virtual bool all_acked(int ch) const = 0;
  // Holds back (RNR) or releases (RR) the other side's data on the call.
  virtual void set_receiver_busy(int ch, bool busy, int64_t now_ms) = 0;
};
