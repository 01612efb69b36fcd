// What the driver needs from the link and packet layers in packet mode, and what it hears back.
//
// The driver's channels (0 to 15, as the console numbers them) carry the calls; the packet
// layer maps them to logical channel numbers on the line. An implementation runs the layers
// over the open Line (it reads and writes the line itself) and is run from the driver's poll
// loop. Requests return the driver's result code (0 when done).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace velmard {

// Told by the packet layer; every call names the driver's channel.
class PacketEvents {
public:
  virtual ~PacketEvents() = default;
  // An outgoing call was accepted; data is the called side's accept data.
  virtual void on_call_connected(int ch, const std::vector<uint8_t> &data) = 0;
  // An incoming call arrived on a channel that waited for one.
  virtual void on_incoming_call(int ch, const std::string &calling,
                                const std::vector<uint8_t> &data) = 0;
  // The call ended other than by our confirmed clear: cause is the driver's cause (0-14), why
  // what ended it, for the trace.
  virtual void on_call_cleared(int ch, int cause, const char *why) = 0;
  // Our clear request was confirmed (or crossed with the other side's).
  virtual void on_clear_confirmed(int ch) = 0;
  virtual void on_data(int ch, const uint8_t *data, size_t n) = 0;
  // The bytes the channel's input can still take: the packet layer acknowledges no more data
  // than a full window of full packets beyond what fits there (no bound by default).
  virtual size_t receive_room(int /*ch*/) const { return SIZE_MAX; }
  // A complete Q-bit message: the data of a whole M-bit sequence of packets with the Q bit,
  // never mixed into on_data(). too_long: it was longer than the port keeps (x29::kMaxMessage)
  // and only its start is given.
  virtual void on_qualified_data(int /*ch*/, const uint8_t * /*data*/, size_t /*n*/,
                                 bool /*too_long*/) {}
  // An interrupt arrived: its data (1 to 32 octets).
  virtual void on_interrupt(int ch, std::span<const uint8_t> data) = 0;
  // The call was reset: data in flight is lost, the call goes on. cause is the driver's cause;
  // x25_cause and diagnostic those of the reset, by_peer whether the other side (or the
  // network) reset it.
  virtual void on_reset(int ch, int cause, uint8_t x25_cause, uint8_t diagnostic, bool by_peer) = 0;
  // The other side restarted the packet level, with this cause and diagnostic (the calls it
  // ended have been reported one by one before).
  virtual void on_restart(uint8_t /*x25_cause*/, uint8_t /*diagnostic*/) {}
  // The packet level came up (restart done) or the link went down (all calls are gone).
  virtual void on_link_state(bool up) = 0;
};

// What the status command shows of a port's link: LAPB with its counters, or XOT with its
// gateway, routes and listener.
struct LinkStatus {
  bool lapb = false;
  std::string state; // the LAPB state's name
  bool up = false;
  bool same_role = false; // the other end has this end's role
  uint64_t frames_sent = 0, frames_received = 0, retransmissions = 0, resets = 0;
  uint64_t frmr_sent = 0, frmr_received = 0, bad_frames = 0; // bad: FCS, length, aborted
  bool xot = false;
  std::string gateway, listening;  // HOST:PORT, ADDR:PORT (empty: none)
  std::vector<std::string> routes; // "PREFIX=HOST:PORT", longest prefix first
};

// What the status command shows of a call that the packet layer holds.
struct CallStatus {
  int lcn = 0;
  std::string calling, called;
  std::string peer; // XOT: the connection's other end
  int tx_packet_size = 0, rx_packet_size = 0, tx_window = 0, rx_window = 0;
};

// Where a channel's call stands in the packet layer.
enum class CallPhase { none, waiting, calling, incoming, connected, clearing, cleared };

class PacketPort {
public:
  virtual ~PacketPort() = default;
  virtual void start(int64_t now_ms) = 0;
  // Disconnects the link; no more events after this. The port keeps reading the line until
  // the other side has answered (stopped()), so that its answer is not taken as characters.
  virtual void stop(int64_t now_ms) = 0;
  virtual bool stopped() const = 0;
  virtual bool ready() const = 0;
  // Carrier or DSR went: the link is gone, and is set up again later.
  virtual void line_dropped(int64_t now_ms) = 0;
  virtual void set_xon_xoff(bool on) = 0;

  virtual void service(int64_t now_ms) = 0;
  // Writes what the sends of a request or a pass queued, together: the driver calls it at the
  // end of each. A port whose packets go out through the line has nothing of its own to write.
  virtual void flush() {}
  virtual int64_t deadline_ms() const = 0;

  virtual int call(int ch, const std::string &called, const std::vector<uint8_t> &data) = 0;
  virtual int listen(int ch) = 0;
  virtual void stop_listening(int ch) = 0;
  virtual int accept(int ch, const std::vector<uint8_t> &data) = 0;
  // cause 0..7 (sent as 0x80 + cause); timeout_ms for the confirmation.
  virtual int clear(int ch, int cause, int64_t timeout_ms) = 0;
  virtual int interrupt(int ch) = 0;
  virtual CallPhase call_phase(int ch) const = 0;

  // The largest packet the call sends, whether one may be sent now, and sending: returns the
  // bytes taken.
  virtual size_t packet_size(int ch) const = 0;
  virtual bool can_send(int ch) const = 0;
  virtual size_t send(int ch, const uint8_t *data, size_t n) = 0;
  // Ends a data M-bit sequence cut short (its last packet went with M=1): an empty data packet
  // with M=0. False when it cannot go now (the window is closed).
  virtual bool end_sequence(int ch) = 0;
  // True when every data packet sent on the call has been acknowledged.
  virtual bool all_acked(int ch) const = 0;
  // A full window of full packets of the call, received (what the other side may have on the
  // way after it has been told to hold back) and sent.
  virtual size_t receive_reserve(int ch) const = 0;
  virtual size_t send_reserve(int ch) const = 0;
  virtual void set_receiver_busy(int ch, bool busy) = 0;

  // For the status command; they change nothing.
  virtual LinkStatus link_status() const { return {}; }
  // False when the channel has no call in the packet layer.
  virtual bool call_status(int, CallStatus *) const { return false; }
  // The channel's input has more room (it was read): acknowledgements held back go now.
  virtual void receive_room_grew(int ch) = 0;

  // X.29: whether the call's user data (as sent or received) starts with the X.29 protocol
  // identifier; sending qualified data (the Q bit on every packet, as send() otherwise); and
  // the clearing of a PAD that was invited to clear (X.25 cause 0, DTE originated).
  virtual bool x29_call(int /*ch*/) const { return false; }
  virtual size_t send_qualified(int /*ch*/, const uint8_t * /*data*/, size_t /*n*/) { return 0; }
  virtual int clear_dte_originated(int ch, int64_t timeout_ms) { return clear(ch, 0, timeout_ms); }
  // Resets the call (X.3 parameter 7's reset on break).
  virtual int reset(int ch) = 0;
};

} // namespace velmard
