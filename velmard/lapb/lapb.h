// LAPB link layer (modulo 8 or modulo 128) over asynchronous HDLC framing.
//
// The numbering is a property of the link (Config::modulo): modulo 8 sets the link up with SABM
// and puts N(S), N(R) and P/F in one control octet; modulo 128 sets it up with SABME, and I and
// supervisory frames have two control octets (N(S) and N(R) 0..127, P/F in the second). The
// unnumbered frames are one octet in both, and the same state functions serve both numberings:
// FrameKind::sabm is the set-mode command of the link's own numbering, and the other one is a
// control field this end does not implement (DM while disconnected, FRMR while up).
//
// One Lapb is one end of a link. It frames its own output (hdlc::encode) and hands the line
// bytes to the write callback, which takes what fits; what the line does not take waits here and
// goes out on the next flush(), tick() or on_line_bytes(). Bytes from the line go into
// on_line_bytes(), which deframes, decodes each frame once into a Frame and hands it to the
// function of the current state.
//
// Time is the caller's: every entry point gets now_ms, and deadline_ms() says when tick() must
// run next. Nothing here reads a clock or sleeps.
//
// Wiring in the driver (line is a Line, see lines/line.h):
//   Lapb::Callbacks cb;
//   cb.write_line = [&](const uint8_t *p, size_t n) { return line.write(p, n); };
//   cb.line_pending = [&] { return line.pending_out(); };
//   cb.trace = ...;
//   Lapb lapb(config, cb);
//   lapb.set_events(&upper);                  // stack::LinkEvents: packets, link up and down
//   lapb.start(now);                          // packet mode: set the link up (SABM)
//   poll loop: line.service(revents, now);
//              n = line.read(buf, sizeof buf); lapb.on_line_bytes(buf, n, now);
//              lapb.tick(now);                // timers and pending output
//              timeout = min(line.deadline_ms(), lapb.deadline_ms()) - now
//   lapb.send(packet, n) queues an I-frame (false: queue full, too long or link not up).
//   line lost or closed: lapb.reset() (no frame, no upcall), then tell the packet layer.
//
// The layer above hears the link through stack::LinkEvents, after each transition is complete
// (stack::EventQueue): it may send, start or stop the link from inside an event.
// After link_down the link is disconnected and stays so: the owner calls start() again when it
// wants the link back. A disconnected end still answers a peer's SABM with UA (and comes up).
// On link_down every queued and unacknowledged packet is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "lapb/hdlc.h"
#include "lapb/timer.h"
#include "stack/event_queue.h"
#include "stack/packet_link.h"

namespace lapb {

constexpr uint8_t kAddressA = 0x03; // commands from the DCE, responses from the DTE
constexpr uint8_t kAddressB = 0x01; // commands from the DTE, responses from the DCE

struct Config {
  bool dte = true;      // DTE: commands with B, responses with A; DCE the other way
  int modulo = 8;       // sequence numbering: 8 (SABM) or 128 (SABME)
  int window = 7;       // k: I-frames sent and not yet acknowledged, 1 to modulo - 1
  size_t n1 = 135;      // longest information field in bytes
  int64_t t1_ms = 3000; // acknowledgement timer
  // T2: how long an I-frame taken may wait for an I-frame of ours to carry its acknowledgement
  // before an RR goes on its own (0: at once). An answer to the peer's packet usually follows
  // within the same pass of the poll loop; without the wait, an RR with the same N(R) would go
  // just before it.
  int64_t t2_ms = 10;
  // Checkpoint poll: once every I-frame we may send is out and our frames have left the line
  // (line_pending() is 0), an RR command with P set asks where the peer stands if no
  // acknowledgement of them all has come within this time. A lost last frame is then found this
  // long after it went, not after T1; a peer that answers in time costs no poll. Well above the
  // peer's T2 and the time its answer may wait behind its own output at 9600 bit/s (the output
  // high water, 300 bytes, and a frame: about 460 ms), well below T1 (0: as soon as our frames
  // have left the line).
  int64_t poll_delay_ms = 500;
  int n2 = 10;              // transmissions of a frame before the link is given up
  size_t queue_limit = 256; // packets queued or unacknowledged before send() refuses
  bool xon_xoff = false;    // escape the XON/XOFF characters in frames
};

enum class State {
  disconnected,
  link_setup,           // SABM sent, waiting for UA
  information_transfer, // link up
  timer_recovery,       // link up, T1 ran out: polled the peer, waiting for its answer
  disconnect_request,   // DISC sent, waiting for UA or DM
  frame_reject,         // FRMR sent, waiting for the peer to reset or disconnect the link
};
const char *state_name(State s);

enum class DownReason {
  n2_exhausted, // N2 transmissions without an answer
  disc,         // the peer disconnected (DISC), or our own stop() completed
  dm,           // the peer answered or reported disconnected mode (DM)
  frmr,         // a frame reject was received or sent
  reset,        // the link was set up again while it was up (a link reset, not a loss)
};
const char *down_reason_name(DownReason r);

enum class FrameKind { i, rr, rnr, rej, sabm, disc, dm, ua, frmr, invalid };
const char *frame_kind_name(FrameKind k);

// Why a frame is invalid, as the FRMR information field's W, X, Y and Z bits say.
enum FrameFault : uint8_t {
  fault_none = 0,
  fault_w = 0x01, // control field undefined or not implemented
  fault_x = 0x02, // an information field where none is allowed
  fault_y = 0x04, // information field longer than N1
  fault_z = 0x08, // invalid N(R)
};

// One frame as received, decoded once.
struct Frame {
  FrameKind kind = FrameKind::invalid;
  bool command = false; // by its address and our role
  bool pf = false;      // poll (command) or final (response) bit
  uint8_t ns = 0, nr = 0;
  uint8_t address = 0;
  uint8_t control = 0;        // the first control octet
  uint8_t control2 = 0;       // the second (I and supervisory frames, modulo 128)
  uint8_t fault = fault_none; // for kind invalid (or an I-frame that is too long)
  // An I-frame, SABM or DISC that came as a response: the other end sends its commands with the
  // address of ours (both ends DTE, or both DCE). Invalid, and ignored.
  bool same_role = false;
  const uint8_t *info = nullptr; // information field (I and FRMR), valid during the call only
  size_t info_len = 0;
};

// Decodes a deframed frame (FCS removed) for an end of role dte. A frame whose address is
// neither A nor B, or whose kind cannot come with its address (an I-frame or SABM as a response,
// a UA as a command), comes back as invalid with fault_none: it is ignored. modulo is the
// link's numbering (8 or 128): it says how long the control field of I and S frames is.
Frame decode_frame(const uint8_t *data, size_t n, bool dte, size_t n1, int modulo = 8);

// Writes the control field of a frame of kind (not invalid or FRMR's information) into out
// (room for 2 octets) in the numbering of modulo; returns its length, 1 or 2 octets.
size_t encode_control(uint8_t *out, FrameKind kind, bool pf, uint8_t ns, uint8_t nr, int modulo);

// The FRMR information field for a rejected frame f, from an end at V(S) vs and V(R) vr: the
// rejected control field, V(S), C/R, V(R) and the W, X, Y, Z bits of fault; 3 octets modulo 8,
// 5 modulo 128. Returns the length written to out (room for 5).
size_t encode_frmr_info(uint8_t *out, const Frame &f, uint8_t vs, uint8_t vr, uint8_t fault,
                        int modulo);

struct Stats {
  uint64_t i_sent = 0, i_resent = 0, i_received = 0;
  uint64_t rej_sent = 0, rej_received = 0, t1_expiries = 0;
  uint64_t frames_ignored = 0;                   // invalid, wrong address or not expected now
  uint64_t frames_sent = 0, frames_received = 0; // every kind
  uint64_t resets = 0; // link resets of either end's making (SABM while up, FRMR)
  uint64_t frmr_sent = 0, frmr_received = 0;
};

class Lapb {
public:
  struct Callbacks {
    // Bytes for the line; returns how many it took (the rest is offered again later).
    std::function<size_t(const uint8_t *data, size_t n)> write_line;
    // One fixed line per transition: "lapb dte disconnected->link-setup sabm-sent".
    std::function<void(const std::string &line)> trace;
    // Bytes the line took and has not yet put on the wire (Line::pending_out). Give it for any
    // paced or slow line: new I-frames then wait while the line holds a backlog, and T1 does not
    // run out while our own frames are still going out (without it, a line below 1200 bit/s
    // with traffic both ways loses the link).
    std::function<size_t()> line_pending = nullptr;
  };

  Lapb(const Config &config, Callbacks callbacks);

  // The layer above: every I-frame's information field (in order, once each), link up and
  // link down (with down_reason_name() of the reason).
  void set_events(stack::LinkEvents *events) { upper_ = events; }

  // Sets the link up: SABM and link-setup (a link already up is reset).
  void start(int64_t now_ms);
  // Takes the link down: DISC and disconnect-request; link_down(disc) on the peer's answer.
  void stop(int64_t now_ms);
  // Back to disconnected at once, without a frame or upcall (the line was closed or lost).
  void reset();

  void on_line_bytes(const uint8_t *data, size_t n, int64_t now_ms);
  // Timers, and output the line did not take yet.
  void tick(int64_t now_ms);
  // When tick() must run next (-1: no timer runs and nothing waits for the line).
  int64_t deadline_ms() const;
  // Offers the line the output it did not take yet.
  void flush();

  // Queues one packet as the information field of an I-frame. False when the link is not up,
  // the packet is empty or longer than N1, or queue_limit packets are queued already.
  bool send(const uint8_t *data, size_t n);
  // Room for another packet now.
  bool can_send() const;
  // Nothing queued and every I-frame sent was acknowledged.
  bool all_acknowledged() const;
  // Packets queued, sent or not, and not yet acknowledged.
  size_t queued() const { return queue_.size(); }

  // Own receiver busy: RNR to the peer, and I-frames are not taken until it is cleared.
  void set_busy(bool busy);
  bool busy() const { return own_busy_; }
  bool peer_busy() const { return peer_busy_; }

  void set_xon_xoff(bool on);

  State state() const { return state_; }
  bool is_up() const {
    return state_ == State::information_transfer || state_ == State::timer_recovery;
  }
  size_t pending_out() const { return out_.size() - out_pos_; }
  const Stats &stats() const { return stats_; }
  // The other end has this end's role (both DTE or both DCE), seen on this link attempt.
  bool peer_has_same_role() const { return same_role_traced_; }
  const hdlc::DecoderStats &decoder_stats() const { return decoder_.stats(); }

private:
  // States: one function each, for a frame received in that state.
  void in_disconnected(const Frame &f);
  void in_link_setup(const Frame &f);
  void in_information_transfer(const Frame &f);
  void in_timer_recovery(const Frame &f);
  void in_disconnect_request(const Frame &f);
  void in_frame_reject(const Frame &f);
  void on_frame(const uint8_t *data, size_t n);
  void on_t1_expiry();

  // Transitions: the side effects of each.
  void sabm_sent(const char *event);
  void sabm_resent();
  void sabm_answered(const Frame &f);
  void sabm_collision(const Frame &f);
  void link_established(const char *event);
  void link_reset_by_peer(const Frame &f);
  void frmr_received(const Frame &f);
  void reset_link(const char *event);
  void unsolicited_ua(const Frame &f);
  void reset_poll_answered();
  void peer_disconnected(const Frame &f);
  void frame_rejected(const Frame &f, uint8_t fault);
  void n2_exhausted();
  void t1_poll_sent();
  void poll_resent();
  void poll_answered(const Frame &f);
  void checkpoint_sent();
  void checkpoint_answered(const Frame &f);
  void rej_received(const Frame &f);
  void busy_changed();
  void link_lost(DownReason why, const char *event, State next);
  void post_up();
  void post_down(DownReason why);
  void post_reset(const char *why);
  void note_same_role(const Frame &f);

  // Shared pieces of the up states.
  bool up_state_common(const Frame &f);
  void take_i_frame(const Frame &f);
  bool take_nr(const Frame &f); // false: N(R) invalid (frame rejected)
  void answer_poll();
  void send_pending();
  bool checkpoint_wanted() const; // every frame we may send is out and some are unacknowledged
  void update_checkpoint();       // the checkpoint poll's timing (Config::poll_delay_ms)
  void send_i(size_t index);
  void send_s(FrameKind kind, bool command, bool pf);
  void send_u(FrameKind kind, bool command, bool pf);
  void send_frmr(bool final);
  void send_frame(const uint8_t *data, size_t n);
  void write_out();
  size_t backlog() const;   // framed bytes not yet on the wire: ours and the line's
  uint64_t on_wire() const; // bytes that have left for the wire, ever
  void update_t1(bool progress);
  void start_t1();
  void clear_link();
  void transition(State to, const char *event);
  uint8_t vs() const { return static_cast<uint8_t>((va_ + next_) % cfg_.modulo); }
  // How far b is ahead of a in the link's numbering.
  size_t seq_distance(uint8_t a, uint8_t b) const {
    return static_cast<size_t>((b - a + cfg_.modulo) % cfg_.modulo);
  }
  uint8_t command_address() const { return cfg_.dte ? kAddressB : kAddressA; }
  uint8_t response_address() const { return cfg_.dte ? kAddressA : kAddressB; }

  Config cfg_;
  Callbacks cb_;
  stack::LinkEvents *upper_ = nullptr;
  stack::EventQueue events_;
  hdlc::Decoder decoder_;
  State state_ = State::disconnected;
  Timer t1_;
  int64_t now_ = 0;
  int retries_ = 0;

  uint8_t vr_ = 0, va_ = 0;
  // Packets from V(A) on: the first sent_ were transmitted, next_ is the next to transmit
  // (below sent_ after a REJ or poll answer: retransmission).
  std::deque<std::vector<uint8_t>> queue_;
  size_t sent_ = 0, next_ = 0;
  bool own_busy_ = false, peer_busy_ = false;
  bool rej_sent_ = false;         // reject condition: REJ sent, waiting for the missing frame
  uint8_t rej_ahead_ = 0;         // ... and how far past it the last frame seen was
  bool ack_pending_ = false;      // an I-frame was taken and not yet acknowledged
  int64_t ack_due_ = 0;           // ... and when an RR acknowledges it (T2)
  uint8_t nr_sent_ = 0;           // the N(R) our last I- or S-frame carried
  bool discarded_busy_ = false;   // I-frames dropped while busy: REJ when busy ends
  bool resetting_ = false;        // the layer above was told of a reset, not yet of up or down
  bool ua_awaited_ = false;       // up by a SABM collision: our own SABM's UA may follow
  bool hold_i_ = false;           // reset by the peer's SABM: I-frames wait for our poll's answer
  int resets_ = 0;                // resets begun here with no progress since (N2 ends them)
  bool same_role_traced_ = false; // this link attempt has traced a peer of our own role
  bool poll_out_ = false;         // a command with P set is not yet answered (one at a time)
  bool unpolled_ = false;         // I-frames went out since the last poll
  size_t checkpoint_frames_ = 0;  // frames from V(A) the outstanding poll followed
  int64_t poll_due_ = -1;         // when the checkpoint poll goes (-1: our frames not yet out)
  uint8_t frmr_info_[5] = {0, 0, 0, 0, 0};
  size_t frmr_info_len_ = 3;

  std::vector<uint8_t> out_; // framed bytes the line has not taken, from out_pos_
  size_t out_pos_ = 0;
  uint64_t written_ = 0;    // bytes the line took, ever
  uint64_t t1_on_wire_ = 0; // bytes on the wire when T1 was last started
  Stats stats_;
};

} // namespace lapb
