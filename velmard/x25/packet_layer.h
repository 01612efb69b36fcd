// X.25 packet layer: switched virtual calls on the driver's sixteen channels.
//
// One PacketLayer runs on each end of a link, in the role of DTE or DCE. Below it is a
// stack::PacketLink (LAPB, or XOT's connections), or for a test a SendFn: the layer hands it
// every packet it sends and hears the link through stack::LinkEvents (on_packet(), link_up(),
// link_down()). Above it is the port that adapts it to the driver (or the simulated network's
// hosts): requests come in through call(), listen(), accept(), clear(), send(), ...; events go
// out through the Listener. The layer speaks X.25 only: results are Result values, and a call
// ends with its X.25 cause and diagnostic and what ended it (ClearOrigin); what the console
// makes of them is the port's business.
//
// Channels and logical channels: the driver's channels 0..15 are the units of the API. A
// channel that carries a call holds one logical channel number (LCN) for the call's life;
// LCNs 1..16 are used (logical channel group 0), so that logical channel 0 stays what X.25
// keeps it for (restart and diagnostic packets) while every channel, 0 included, can carry
// a call. An outgoing call takes the highest free LCN on a DTE and the lowest on a DCE, which
// keeps the two ends apart until the last free LCN. An incoming call goes to the lowest
// channel that waits for a call (listen()); with Config::incoming_to_free_channel (a network
// node), to the lowest free channel. When there is none, the call is cleared (a DTE with the
// DTE-specific cause 0x81, a DCE with number busy).
//
// Time: the layer runs on the caller's clock. tick(now_ms) runs the timers and remembers now;
// timers that requests and packets start count from the latest tick(). deadline_ms() is the
// next time tick() has work (-1: none). Timers, by role (Config, role_timers()): T20/T10
// restart request (sent again), T21/T11 call request (the call is cleared,
// ClearOrigin::call_timeout), T22/T12 reset request (the call is cleared, reset_timeout),
// T23/T13 clear request (sent again once when it runs out, the call then cleared, clear_timeout,
// when it runs out again; a time-out given to clear() is the whole wait, the clear request going
// again at its half), T26 interrupt (the call is reset, diagnostic 48).
//
// Data: send() cuts what it is given into packets of the call's packet size, the M bit set on
// every packet but the last, and sends as many as the window allows; it returns the bytes taken
// (whole packets only, so a partly taken block continues its M-bit sequence on the next send()).
// Received data is handed up packet by packet (on_data with the packet's M bit), in order: the
// driver appends it to its input queue; a complete M-bit sequence is the packets up to one with
// more == false. Each data packet is acknowledged at once by RR, unless the driver has set the
// channel's receiver busy: then RNR is sent and nothing more is acknowledged until it is
// cleared again. The peer may still have up to a window of packets on the way after RNR, so
// the driver sets busy while its input queue has less than window x packet size bytes free.
//
// Events are delivered after the transition they report is complete, so a Listener may call
// back into the layer (accept, clear, send) from inside a callback. The SendFn should only
// queue the packet (as a link layer does); the far end's answer comes back later through
// on_packet().
//
// Traces: one fixed line per transition through the TraceFn, e.g.
//   "x25 ch 3 p1->p2 call-request", "x25 ch 3 p4->p1 clear-indication cause 0x01 diag 0",
//   "x25 r1->r2 restart-request", "x25 ch 3 d1->d2 reset-request diag 0".
// Channel states are named as X.25 names them for the layer's role: p1 ready, p2 DTE waiting,
// p3 DCE waiting, p4 data transfer, p6 DTE clear request, p7 DCE clear indication (a call
// collision, p5, is traced as "call-collision" and resolved at once); restart r1 ready, r2 DTE
// restart request, r3 DCE restart indication; flow control d1 ready, d2 DTE reset request,
// d3 DCE reset indication.
#pragma once

#include "stack/event_queue.h"
#include "stack/packet_link.h"
#include "x25/packet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace x25 {

enum class Role { dte, dce };

constexpr int kChannels = 16;
constexpr int kFirstLcn = 1;
constexpr int kLastLcn = 16;
constexpr int kMaxLcn = 4095;

// A range of logical channel numbers, low to high; empty when low > high.
struct LcnRange {
  int low = 1;
  int high = 0;
  bool empty() const { return low > high; }
  bool has(int lcn) const { return lcn >= low && lcn <= high; }
  bool operator==(const LcnRange &) const = default;
};

// The logical channels of the interface as X.25 numbers them, lowest first: incoming calls only
// (calls to the DTE), two-way, outgoing calls only (calls from the DTE). The driver's channels
// carry calls on any of them; a DTE places its calls from the top of the outgoing and two-way
// ranges, a DCE from the bottom of the incoming and two-way ranges.
struct LcnRanges {
  LcnRange incoming;       // none unless subscribed
  LcnRange two_way{1, 16}; // logical channel group 0, channels 1..16
  LcnRange outgoing;       // none unless subscribed
  int lowest() const;      // the lowest LCN in use (0: none)
  int highest() const;     // the highest
  bool operator==(const LcnRanges &) const = default;
};

// When a call request asks for fast select: always (accept data can come back on every call),
// only when the call user data is longer than a call without it may carry (16 octets), never.
enum class FastSelect { always, automatic, never };

struct Config {
  Role role = Role::dte;
  // This end's address, sent as the calling address of its calls (may be empty).
  std::string address;
  // The packet size (16..4096, a power of two) and window (1..7, 1..127 modulo 128) this end
  // asks for in its
  // calls and accepts at most in calls it takes; defaults 128 and 2 need no facility, unless
  // propose_facilities asks for both in every call request and call accepted (XOT wants them
  // in call set-up, the defaults encoded when the incoming call had none).
  int packet_size = 128;
  int window = 2;
  // Sequence numbering of every packet this layer sends and takes: 8 or 128 (windows then up
  // to 127). A packet in the other numbering is a format error (diagnostic 40).
  int modulo = 8;
  bool propose_facilities = false;
  FastSelect fast_select = FastSelect::always;
  // The largest packet the link layer carries (LAPB's N1 in bytes; 0: no limit). The packet
  // size is held to what fits (135 leaves 128 after the header), and a call, accept or clear
  // whose packet would not fit is refused with too_long instead of being lost below.
  int max_packet_bytes = 135;
  // true: an incoming call takes the lowest free channel (a network node's hosts).
  bool incoming_to_free_channel = false;
  // Send a restart at link up. A DTE should; a DCE may (a network node need not: it answers
  // the DTE's). Restarts that cross complete each other.
  bool restart_at_link_up = true;
  LcnRanges lcns;
  // The timers of the role, 0 for X.25's value (role_timers()): restart, call, reset and clear
  // request: a DTE's T20-T23 (180, 200, 180, 180 s), a DCE's T10-T13 (60, 180, 60, 60 s).
  int64_t t20_ms = 0;
  int64_t t21_ms = 0;
  int64_t t22_ms = 0;
  int64_t t23_ms = 0; // when clear() is given no time-out
  // T26, an interrupt's confirmation (180 s): the call is reset when it has not come.
  int64_t t26_ms = 0;
  // How long a data packet received may wait for a data packet of ours to carry its P(R)
  // before an RR goes on its own (0: at once, or with the listener's answer from inside
  // on_data). An owner that sends from its own poll loop, after the packets have come in, gives
  // a short wait here, so that its answer carries the acknowledgement and no RR goes before it.
  int64_t rr_delay_ms = 0;
  // A call placed while the link or the restart is still under way: held (state calling) and
  // sent once the packet level is ready, or ended as the link's loss (ClearOrigin::hold_timeout)
  // after this long. 0: refused with not_ready.
  int64_t hold_calls_ms = 0;
};

// X.25's timer values for a role, in Config's fields (T20-T23 and T26 for a DTE, T10-T13 for a
// DCE in the same places; a DCE has no interrupt timer of its own and keeps T26's 180 s).
struct RoleTimers {
  int64_t restart_ms, call_ms, reset_ms, clear_ms, interrupt_ms;
};
RoleTimers role_timers(Role role);

// A channel's state.
enum class ChannelState {
  ready,     // no call (p1)
  waiting,   // no call, waits for an incoming call (p1)
  calling,   // call request sent, no answer yet (p2 for a DTE, p3 for a DCE)
  incoming,  // incoming call arrived, not yet accepted (p3 for a DTE, p2 for a DCE)
  connected, // data transfer (p4)
  clearing,  // clear request sent, awaiting confirmation (p6 for a DTE, p7 for a DCE)
  cleared,   // ended by the other side, the network, a time-out or a restart; see cause
};
std::string_view channel_state_name(ChannelState s);

enum class Result {
  ok,
  bad_channel,     // channel outside 0..15
  bad_state,       // the request does not fit the channel's state
  no_channel,      // no free channel or logical channel
  bad_clear_cause, // clear cause outside 0..7
  bad_address,     // not 1..15 digits
  too_long,        // user data longer than the packet can carry
  not_ready,       // link down or restart in progress
  busy,            // an interrupt is still unconfirmed, or a reset is in progress
  no_fast_select,  // accept data, but the call did not ask for fast select
};

struct CallResult {
  Result result = Result::ok;
  int channel = -1;
};

// What an incoming call carried, and what was agreed for a call.
struct CallInfo {
  std::string calling;
  std::string called;
  std::vector<uint8_t> user_data; // call user data
  bool fast_select = false;
  bool fast_select_restricted = false;
  // Agreed once the call is connected; the requested values while it is being set up.
  int tx_packet_size = 128; // what this end sends
  int rx_packet_size = 128; // what this end receives
  int tx_window = 2;
  int rx_window = 2;
  // A full window of full packets each way: what the peer may send before it hears from us,
  // and what we may send before we hear from it.
  size_t rx_window_bytes() const {
    return static_cast<size_t>(rx_window) * static_cast<size_t>(rx_packet_size);
  }
  size_t tx_window_bytes() const {
    return static_cast<size_t>(tx_window) * static_cast<size_t>(tx_packet_size);
  }
};

// What ended a call, beside the cause and diagnostic.
enum class ClearOrigin {
  clear_indication,   // the other end (or the network) cleared: its cause and diagnostic
  call_collision,     // (DCE) the DTE's call took the logical channel: number busy
  restart_indication, // the other end restarted: the restart's cause and diagnostic
  restart,            // this end restarted (restart())
  link_down,          // the link beneath was lost
  clear_timeout,      // this end's clear request had no confirmation (T23): its cause
  call_timeout,       // the call request had no answer (T21); cleared by this end
  reset_timeout,      // this end's reset request had no confirmation (T22); cleared by this end
  procedure_error,    // cleared by this end on a fault in the other end's packets
  hold_timeout,       // a held call whose packet level was not ready in time (hold_calls_ms)
};

struct ClearInfo {
  ClearOrigin origin = ClearOrigin::clear_indication;
  uint8_t x25_cause = 0;
  uint8_t diagnostic = 0;
  std::vector<uint8_t> user_data; // clear user data (fast select)
};

struct ResetInfo {
  uint8_t x25_cause = 0;
  uint8_t diagnostic = 0;
  bool by_peer = true; // false: this end reset (a procedure error it found, or reset())
};

// Events towards the driver. Every method has an empty default.
class Listener {
public:
  virtual ~Listener() = default;
  // A call arrived on channel (state incoming). Answer with accept() or clear().
  virtual void on_incoming_call(int /*channel*/, const CallInfo & /*call*/) {}
  // The call placed on channel was accepted (state connected); accept_data is the called user
  // data of the call accepted packet (fast select), possibly empty.
  virtual void on_call_connected(int /*channel*/, std::span<const uint8_t> /*accept_data*/) {}
  // A call that this end accepted is now connected (the call accepted packet has gone).
  virtual void on_call_accepted(int /*channel*/) {}
  // The call on channel ended other than by this end's confirmed clear (state cleared).
  virtual void on_cleared(int /*channel*/, const ClearInfo & /*clear*/) {}
  // This end's clear request was confirmed (or crossed with a clear from the other side):
  // the channel is ready again.
  virtual void on_clear_confirmed(int /*channel*/) {}
  // One data packet's user data, in order; more is its M bit.
  virtual void on_data(int /*channel*/, std::span<const uint8_t> /*data*/, bool /*more*/,
                       bool /*q*/) {}
  virtual void on_interrupt(int /*channel*/, std::span<const uint8_t> /*data*/) {}
  virtual void on_interrupt_confirmed(int /*channel*/) {}
  // The call was reset: data in flight in both directions is lost, the call goes on.
  virtual void on_reset(int /*channel*/, const ResetInfo & /*reset*/) {}
  // The window opened or the peer stopped being busy: send() takes more now.
  virtual void on_send_ready(int /*channel*/) {}
  // The bytes of received data the listener can still take on channel (its input's free room).
  // Data is acknowledged only as far as a full window of full packets after the P(R) sent
  // fits in that room, less what on_data has still to bring; the rest of the acknowledgement
  // waits until room_changed(). The default has no bound.
  virtual size_t receive_room(int /*channel*/) { return SIZE_MAX; }
  // Restart complete: calls can be placed and taken.
  virtual void on_ready() {}
  // The other end restarted the packet level (every call has ended, on_cleared first): its
  // restart's cause and diagnostic (by_peer true).
  virtual void on_restart(const ResetInfo & /*restart*/) {}
  // The link beneath went down: every call has ended (on_cleared first), and the layer waits
  // for the link to come up again.
  virtual void on_link_down() {}
};

// A snapshot of a channel for the driver's state reads.
struct ChannelView {
  ChannelState state = ChannelState::ready;
  int lcn = 0; // 0: none
  CallInfo call;
  std::vector<uint8_t> accept_data; // from the call connected packet
  ClearInfo clear;                  // valid in state cleared
  bool peer_busy = false;           // the peer sent RNR
  bool receiver_busy = false;       // set_receiver_busy()
  int unacknowledged = 0;           // data packets sent and not yet acknowledged
  bool interrupt_pending = false;   // an interrupt sent and not yet confirmed
  bool resetting = false;           // this end's reset request awaits confirmation
};

class PacketLayer : public stack::LinkEvents {
public:
  using SendFn = std::function<void(std::span<const uint8_t>)>;
  using TraceFn = std::function<void(std::string_view)>;

  PacketLayer(Config config, SendFn send, Listener *listener = nullptr, TraceFn trace = {});
  // Over a link: packets go out by link.send() and the layer hears the link (set_events).
  PacketLayer(Config config, stack::PacketLink &link, Listener *listener = nullptr,
              TraceFn trace = {});
  PacketLayer(const PacketLayer &) = delete;
  PacketLayer &operator=(const PacketLayer &) = delete;

  void set_listener(Listener *listener) { listener_ = listener; }
  void set_trace(TraceFn trace) { trace_ = std::move(trace); }
  const Config &config() const { return config_; }

  // --- from the link layer (stack::LinkEvents)
  // The link is established: a DTE (restart_at_link_up) sends a restart request; a layer that
  // sends none is ready at once.
  void link_up() override;
  // The link is lost: every call ends (ClearOrigin::link_down) and the layer waits for
  // link_up().
  void link_down(const char *why) override;
  void link_down() { link_down(""); }
  // One packet received. A packet before link_up() brings the layer up as link_up() would.
  void on_packet(std::span<const uint8_t> bytes) override;
  // The link is reset: the calls go on. Until link_up() the layer sends nothing; then the
  // packets the link gave back are sent again where that is harmless (call set-up, clearing,
  // restart), and every call in data transfer that had a packet among them is reset
  // ("x25 ch N d1->d2 link-reset"): its data in flight may be lost. A call whose reset request
  // still awaits its answer sends it again ("reset-request after link-reset"). An accept or a
  // clear made meanwhile is taken, its packet going once the link is back (T23 counts from
  // then).
  void link_reset(const char *why, std::vector<std::vector<uint8_t>> unacknowledged) override;

  // --- time
  void tick(int64_t now_ms);
  int64_t deadline_ms() const;

  // --- requests
  // Places a call on channel (0..15), or on a free channel picked as the LCNs are (channel -1:
  // the highest free on a DTE, the lowest on a DCE). The call asks for fast select as
  // Config::fast_select says: with it up to 128 bytes of user data go with the call and accept
  // data can come back; without it up to 16 (more is too_long).
  // called: up to 15 digits (the driver's parser has already asked for 1 to 15); calling: the
  // calling address to send, Config::address when empty (a network node calls for its hosts).
  CallResult call(int channel, std::string_view called, std::span<const uint8_t> user_data,
                  std::string_view calling = {});
  // The channel waits for a call (state waiting); only ready, waiting or cleared channels.
  Result listen(int channel);
  // Ends a wait for a call: waiting -> ready.
  Result stop_listening(int channel);
  // Accepts the incoming call on channel; data (up to 128 bytes) goes with the call accepted
  // packet when the call asked for fast select.
  Result accept(int channel, std::span<const uint8_t> data);
  // Clears the call (any state with a call) with a DTE-specific cause 0..7, sent as 0x80 +
  // cause. timeout_ms > 0: the time-out for the confirmation (then cleared, clear_timeout);
  // 0: Config::t23_ms. A cleared channel is acknowledged (ready) and ok returned.
  Result clear(int channel, int cause, int64_t timeout_ms = 0);
  // Clears with an X.25 cause and diagnostic of the caller's choice (a network node clears with
  // number busy, not obtainable, ...), and optional clear user data (fast select).
  Result clear_with(int channel, uint8_t x25_cause, uint8_t diagnostic,
                    std::span<const uint8_t> user_data = {}, int64_t timeout_ms = 0);
  // cleared -> ready, once the driver has reported the clearing.
  void acknowledge_cleared(int channel);
  // Sends what the window allows of data on a connected channel; returns the bytes taken.
  // q: the packets carry the Q bit (qualified data: an X.29 PAD message, for one); every packet
  // of an M-bit sequence carries the same Q bit, so a block sent with q continues as one.
  size_t send(int channel, std::span<const uint8_t> data, bool q = false);
  // Ends an M-bit sequence whose last packet went with M=1 and whose rest is not to follow:
  // one data packet with an empty user data field and M=0 (with the sequence's Q bit). False,
  // and nothing sent, when the window does not let a packet go now.
  bool end_sequence(int channel, bool q = false);
  // True when send() would take at least one packet now.
  bool can_send(int channel) const;
  Result interrupt(int channel, std::span<const uint8_t> data);
  Result reset(int channel, uint8_t cause = 0, uint8_t diagnostic = 0);
  // The listener's receive room grew: an acknowledgement held back for want of room goes now.
  void room_changed(int channel);
  void set_receiver_busy(int channel, bool busy);
  // The link layer's queue is full: no data packets go (can_send() is false) until it is set
  // false again, when every connected channel gets on_send_ready(). Packets that answer the
  // other side (confirmations, RR/RNR, clears) still go; one the link refuses waits here, in
  // order, until the link takes it (tick(), set_link_busy(false)), and data waits behind it:
  // nothing is dropped. set_link_busy(true) may be called from inside the SendFn, as the
  // packet that fills the queue goes.
  void set_link_busy(bool busy);
  // Restarts the packet layer: every call ends (ClearOrigin::restart), a restart request is sent.
  Result restart();

  // --- queries
  bool ready() const;
  bool link_is_up() const { return link_state_ != LinkState::down; }
  ChannelState state(int channel) const;
  ChannelView view(int channel) const;
  // What was asked for or agreed for the channel's call, without copying a whole view;
  // nullptr for a channel out of range.
  const CallInfo *call_info(int channel) const;
  int channel_for_lcn(int lcn) const; // -1: none
  // Data packets sent and not yet acknowledged on channel.
  int unacknowledged(int channel) const;

private:
  enum class LinkState { down, restarting, ready, resetting };

  struct Channel {
    ChannelState state = ChannelState::ready;
    int lcn = 0; // 0: none (logical channel 0 never carries a call here)
    CallInfo call;
    std::vector<uint8_t> accept_data;
    ClearInfo clear;
    std::optional<ClearOrigin> report; // a clearing of this end's that ends as cleared so
    uint8_t vs = 0, vr = 0;            // next P(S) to send, next P(S) expected
    uint8_t acked = 0;                 // lower edge of the send window: the last P(R) received
    uint8_t pr_sent = 0;               // the last P(R) sent
    size_t undelivered = 0;            // data received and not yet handed to on_data
    bool peer_busy = false;
    bool receiver_busy = false;
    bool interrupt_pending = false;
    bool resetting = false;
    bool asked_packet_size = false;  // the incoming call carried the packet size facility
    bool asked_window = false;       // ... the window size facility
    int64_t call_deadline = -1;      // T21
    int64_t clear_deadline = -1;     // T23
    int64_t clear_wait = 0;          // ... its length, for a clear request that goes again
    int64_t clear_again = -1;        // the clear request goes once more then (T23 run out)
    int64_t clear_again_after = 0;   // ... that long after it went
    int64_t interrupt_deadline = -1; // T26
    // A link reset happened under the call: the other end may send a set-up packet of this
    // call again (the link gave it back to be sent again), until it sends something else.
    bool repeat_allowed = false;
    int64_t reset_deadline = -1;                   // T22
    bool reset_sent_again = false;                 // T22 ran out once: the reset request went again
    uint8_t reset_cause = 0, reset_diagnostic = 0; // ... with these
    int64_t rr_due = -1;        // an RR for data received goes then (rr_delay_ms), -1 none
    bool held = false;          // calling: the call request waits for the packet level
    int64_t hold_deadline = -1; // ... until then (Config::hold_calls_ms)
  };

  // One function per state: the decoded packet in.
  void in_unassigned(const Packet &p); // a logical channel that no channel holds (p1)
  void in_calling(int c, const Packet &p);
  void in_incoming(int c, const Packet &p);
  void in_connected(int c, const Packet &p);
  void in_clearing(int c, const Packet &p);
  void in_restart_level(const Packet &p); // restart, restart confirmation, diagnostic
  void in_invalid(const Packet &p, std::span<const uint8_t> bytes);
  // Every packet of a call: the call set-up and clearing table (x25/call_table.h) says whether
  // the state's function takes it, or it is an error or discarded.
  void in_call(const Packet &p, std::span<const uint8_t> bytes);
  void on_logical_channel_0(const Packet &p, std::span<const uint8_t> bytes);
  void in_unassigned_clearing(const Packet &p); // a clear of this end's on an LCN without call
  void table_error(int c, const Packet &p, uint8_t diagnostic);
  void clear_unassigned(uint16_t lcn, uint8_t cause, uint8_t diagnostic);
  bool clearing_unassigned(int lcn) const;
  bool repeated_after_link_reset(int c, const Packet &p);

  // One function per transition's side effects.
  void go(int c, ChannelState to, std::string_view event);
  void take_incoming_call(const Packet &p);
  void refuse_incoming_call(const Packet &p);
  void connect_outgoing(int c, const Packet &p);
  void cleared_by_peer(int c, const Packet &p);
  void clear_done(int c, std::string_view event);
  void end_call(int c, std::string_view event, ClearOrigin origin, uint8_t cause,
                uint8_t diagnostic, std::span<const uint8_t> user_data = {});
  void start_clear(int c, uint8_t cause, uint8_t diagnostic, std::span<const uint8_t> user_data,
                   int64_t timeout_ms, std::string_view event, std::optional<ClearOrigin> report);
  void procedure_error(int c, uint8_t diagnostic);
  void clear_timed_out(int c);
  void arm_clear_timer(Channel &ch, int64_t timeout_ms);
  void clear_again(int c);
  void interrupt_timed_out(int c);
  void call_timed_out(int c);
  void receive_data(int c, const Packet &p);
  void send_data_packet(Channel &ch, std::span<const uint8_t> data, bool more, bool q);
  bool take_pr(int c, uint8_t pr);
  void receive_flow(int c, const Packet &p);
  void receive_interrupt(int c, const Packet &p);
  void interrupt_confirmed(int c);
  void peer_reset(int c, const Packet &p);
  void start_reset(int c, uint8_t cause, uint8_t diagnostic, std::string_view event);
  void reset_confirmed(int c, std::string_view event);
  void reset_timed_out(int c);
  void resend_reset(int c, std::string_view event);
  void end_all_calls(ClearOrigin origin, std::string_view event, uint8_t cause = 0,
                     uint8_t diagnostic = 0);
  void start_restart(std::string_view event);
  void restart_done(std::string_view event);
  void peer_restart(const Packet &p);
  void restart_timed_out();
  void link_reset_done();
  void send_held_calls();
  void hold_timed_out(int c);
  // Whether a call request with this much user data asks for fast select (Config::fast_select).
  bool wants_fast_select(size_t user_data) const;
  Packet call_request_packet(int lcn, std::string_view called, std::string_view calling,
                             std::span<const uint8_t> user_data) const;
  void release(int c);
  void zero_flow(Channel &ch);
  void send_rr_if_owed(Channel &ch);
  void acknowledge(Channel &ch);
  uint8_t pr_to_send(const Channel &ch) const;
  void acknowledge(int c);

  void send_packet(const Packet &p);
  // v in this layer's sequence numbering.
  uint8_t seq(int v) const;
  void send_bytes(std::vector<uint8_t> bytes);
  void hold_refused(std::vector<uint8_t> bytes);
  void send_refused();
  bool fits(const Packet &p) const;
  void post(std::function<void()> event);
  void deliver();
  void trace(std::string_view line);
  void trace_lcn(int lcn, std::string_view what);
  std::string_view state_code(ChannelState s) const;
  std::string_view link_code(LinkState s) const;
  void set_link(LinkState to, std::string_view event);
  int free_lcn() const;
  bool may_take_call_on(int lcn) const; // an incoming call may arrive on lcn (LcnRanges)
  int free_channel_for_call() const;
  int free_channel_for_incoming() const;
  bool valid_channel(int channel) const { return channel >= 0 && channel < kChannels; }
  bool has_call(const Channel &ch) const;
  bool can_answer() const;
  uint8_t procedure_clear_cause() const;
  uint8_t procedure_reset_cause() const;
  uint8_t link_reset_cause() const;

  Config config_;
  SendFn send_;
  stack::PacketLink *link_ = nullptr;
  Listener *listener_;
  TraceFn trace_;
  std::array<Channel, kChannels> channels_{};
  LinkState link_state_ = LinkState::down;
  LinkState resume_state_ = LinkState::ready;  // what a link reset returns to
  std::vector<std::vector<uint8_t>> held_out_; // packets that wait for a reset link
  std::deque<std::vector<uint8_t>> refused_;   // packets the link had no room for, in order
  // Logical channels without a call that this end has sent a clear request on (a refused or
  // faulty incoming call, a packet not allowed in p1): they wait for the confirmation in the
  // clearing state, so that it is not taken for a packet not allowed in p1. The oldest go
  // first when more are waiting than this.
  std::vector<uint16_t> unassigned_clears_;
  // When the link was last reset: a clear confirmation on a free logical channel soon after it
  // is the repeat of one that arrived before the reset, not a fault (-1: none yet).
  int64_t link_reset_at_ = -1;
  static constexpr size_t kUnassignedClears = 32;
  int64_t now_ = 0;
  int64_t restart_deadline_ = -1;
  stack::EventQueue events_; // listener calls waiting for deliver()
  bool link_busy_ = false;
};

} // namespace x25
