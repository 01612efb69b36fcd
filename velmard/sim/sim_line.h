// The simulated network as a serial line.
//
// Character mode: a network access port. It greets when DTR comes on (so also when the port is
// reset), echoes what is typed, and answers a typed line PACKET by announcing packet mode: four
// ESC characters, again every second until the driver goes to packet mode (its first HDLC flag).
// Six ESC characters in a row from the driver switch it to packet mode at once.
// Packet mode: a network node (SimNode) takes the bytes; a DISC from the driver ends it and the
// port is in character mode again.
// Modem lines: DSR and CTS on while open, DCD follows DTR, RI off.
// Bytes move at the line's speed in both directions: start bit, data bits, parity and stop bits
// per byte (10 bits at 8N1), in batches of about 10 ms.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "lines/line.h"

namespace velmard {

// The node behind the access port in packet mode.
class SimNode {
public:
  virtual ~SimNode() = default;
  // Bytes from the driver.
  virtual void receive(const uint8_t *data, size_t n, int64_t now_ms) = 0;
  virtual void service(int64_t now_ms) = 0;
  virtual int64_t deadline_ms() const = 0;
  // True once the driver has ended the link: the port goes back to character mode.
  virtual bool ended() const = 0;
  // DTR dropped (false) or came back (true): the node stops and resumes talking.
  virtual void set_carrier(bool on, int64_t now_ms) = 0;
  // A channel of the driver waits for a call (the network's caller 999 calls it).
  virtual void note_waiting(int channel) = 0;
  // The line's XON/XOFF setting: the node's framing escapes the flow control characters.
  virtual void set_xon_xoff(bool on) = 0;
  // User data bytes the network's hosts have received on all calls.
  virtual uint64_t data_received() const { return 0; }
};

// What the node takes from the driver's port: the opposite role, the same numbering at both
// levels (8 or 128: LAPB's set-mode command is SABM or SABME, packets carry GFI 1 or 2).
struct SimNodeParams {
  bool node_dte = false;
  int lapb_modulo = 8;
  int modulo = 8;
  bool operator==(const SimNodeParams &) const = default;
};

// Makes the node; send puts bytes on the line towards the driver, backlog tells how many of
// them are not yet on the wire.
using SimNodeFactory = std::function<std::unique_ptr<SimNode>(
    std::function<void(const uint8_t *, size_t)> send, std::function<size_t()> backlog,
    const SimNodeParams &params, int64_t now_ms)>;

class SimLine : public Line {
public:
  SimLine(const Clock &clock, SimNodeFactory nodes);
  ~SimLine() override;

  bool open(std::string *why) override;
  void close() override;
  bool is_open() const override { return open_; }
  bool lost() const override { return false; }
  int fd() const override { return -1; }
  short events() const override { return 0; }
  void service(short revents, int64_t now_ms) override;
  int64_t deadline_ms() const override;
  size_t write(const uint8_t *data, size_t n) override;
  size_t read(uint8_t *out, size_t max) override;
  size_t pending_out() const override { return to_sim_.size(); }
  bool set_params(const LineParams &p) override;
  void set_dtr(bool on) override;
  void set_rts(bool on) override { rts_ = on; }
  ModemLines modem() const override;
  void send_break() override {}

  // The driver's role on this line (its LineChars.dte) and its port's numbering at the link
  // and packet levels: the node takes the other role and the same numbering. A node already in
  // packet mode starts again when they change.
  void set_driver_port(bool dte, int lapb_modulo, int modulo);
  void note_waiting(int channel) {
    if (node_) node_->note_waiting(channel);
  }
  bool packet_mode() const { return node_ != nullptr; }
  // User data bytes the hosts behind the node have received (0 outside packet mode).
  uint64_t data_received() const { return node_ ? node_->data_received() : 0; }

  static constexpr size_t kTxFifoSize = 64;
  static constexpr size_t kRxBufferSize = 4096;
  static constexpr int64_t kAnnounceIntervalMs = 1000;
  static constexpr int64_t kBatchMs = 10; // bytes move at most this often

private:
  int64_t now_us() const { return clock_.now_ms() * 1000; }
  int64_t byte_us() const;
  void run(int64_t now_ms);
  void send(const uint8_t *data, size_t n);
  void send(const char *text);
  void receive_char_mode(uint8_t b, int64_t now_ms);
  void typed_byte(uint8_t b, int64_t now_ms);
  bool hold_frame_byte(uint8_t b, int64_t now_ms);
  void line_typed(int64_t now_ms);
  void enter_packet_mode(int64_t now_ms);
  void greet();

  const Clock &clock_;
  SimNodeFactory make_node_;
  bool open_ = false;
  bool dtr_ = false, rts_ = false;
  SimNodeParams node_params_; // the node's: the role opposite the driver's (a DTE)
  LineParams params_{7, 8, 0, 0, false};

  // driver -> sim, paced
  std::deque<uint8_t> to_sim_;
  int64_t to_sim_done_us_ = 0; // when the byte at the head has been sent
  int64_t to_sim_last_us_ = 0;
  // sim -> driver, paced, into rx_
  std::deque<uint8_t> from_sim_;
  int64_t from_sim_done_us_ = 0;
  int64_t from_sim_last_us_ = 0;
  std::deque<uint8_t> rx_;
  int64_t last_run_ms_ = 0; // the last look at the line

  // character mode
  std::string typed_;
  int esc_run_ = 0;
  bool announcing_ = false;
  int64_t next_announce_ms_ = 0;
  // What may be the driver's SABM frame (starting LAPB without the escapes), held back from
  // the echo until it turns out to be one or not.
  std::vector<uint8_t> held_frame_;
  std::unique_ptr<SimNode> node_;
};

} // namespace velmard
