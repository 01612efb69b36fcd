// The resident driver's core: the device, its ports and lines, the sixteen channels, their
// queues, PAD parameters and events, and every request of the driver call.
//
// It knows no sockets: the daemon hands it the attached console's segment and the offsets of
// request blocks, polls the descriptors it names and runs it at its deadline. Tests drive it
// directly on a manual clock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_queue.h"
#include "base/clock.h"
#include "driver/data_log.h"
#include "driver/packet_port.h"
#include "driver/segment_view.h"
#include "driver/trace.h"
#include "lines/line.h"
#include "proto/codes.h"
#include "proto/records.h"
#include "proto/status_board.h"
#include "x25/call_data.h"
#include "x29/pad_message.h"
#include "x29/x3_params.h"

struct pollfd;

namespace velmard {

constexpr int kDriverVersion = 1;
constexpr int kDriverRevision = 0;
constexpr int kDriverPadAvail = 1;
constexpr int kDriverPvcs = 0;
constexpr int kPortCount = 2;

// Bounds of each channel's queues outside a call. A call's queues hold more when its window
// of full packets needs it (Driver::input_limit, Driver::output_limit).
constexpr size_t kInputQueueSize = 8192;
constexpr size_t kOutputQueueSize = 1024;
// The longest user data of a call or an accept (fast select).
constexpr size_t kMaxUserData = 128;
// How long a clear request waits for its confirmation when the console gives no time-out.
constexpr int kDefaultClearTimeoutSixths = 180;
// PAD parameter 8 counts time events of a twentieth of a second.
constexpr int kPadTimeEventMs = 50;

// Opens what a port's line is: returns nullptr with a reason when it cannot be made.
using LineFactory = std::function<std::unique_ptr<Line>(int port, std::string *why)>;
// Makes the packet layer for an open line in packet mode.
using PacketFactory = std::function<std::unique_ptr<PacketPort>(Line &line, bool dte, bool xon_xoff,
                                                                PacketEvents &ev)>;

// The line characteristics as the driver keeps them (the words of the console's LineChars).
struct LineCharsValue {
  int speed = 7;     // code 0-7; 7 = 9600 bit/s
  int data_bits = 8; // 5-8
  int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int stop_bits = 0; // code 0-2
  int xon_xoff = 0;  // 0 off, 1 on
  int dte = 1;       // 1 DTE, 0 DCE
};

// What a call has carried, for the status command.
struct CallCounters {
  uint64_t bytes_sent = 0, bytes_received = 0, packets_sent = 0, packets_received = 0;
  uint64_t resets = 0;
};

struct Event {
  bool armed = false;
  uint16_t flag = 0;    // offset of the flag word in the segment
  int64_t deadline = 0; // timers only
};

// The PAD side of X.29 on a channel's call (an X.29 call: its user data starts with the
// protocol identifier).
struct X29Side {
  x29::BreakState brk;  // X.3 parameters 7 (action on break) and 8 (discard output)
  x29::Profile initial; // what a set without parameters goes back to: the call's start
  std::deque<std::vector<uint8_t>> out; // PAD messages waiting to go, in order
  std::vector<uint8_t> sending; // the rest of a PAD message whose M-bit sequence is under way
  bool data_open = false;       // a data M-bit sequence is under way: PAD messages wait
  bool data_cut = false; // ... and its rest was flushed: an empty packet with M=0 ends it first
  bool clear_invited = false; // the host invited the PAD to clear: output and input first
  int64_t clear_by = 0;       // ... and the clear goes then at the latest, whatever is left
  bool clear_sent = false;    // ... and the clear request has gone
};

// A channel's state is not kept here: the packet layer has the call (Driver::chan_state derives
// the console's state from it), the channel only what the console needs besides.
struct Channel {
  int cause = 0;
  bool cleared = false;       // a call ended and the console has not read the clearing yet
  bool data_read = false;     // the call data (incoming) or accept data (outgoing) has been read
  int last_state = chan_idle; // the state last traced, so that each change is traced once
  ByteQueue in, out;
  std::array<int16_t, 17> pad{}; // PAD parameters by number; 9-15 unused
  Event timer, all_sent;
  std::vector<uint8_t> call_data; // call data (incoming) or accept data (outgoing) to be read
  size_t call_data_pos = 0;
  int64_t forward_deadline = 0; // idle time-out of queued output (packet mode), 0 when none
  bool receiver_busy = false;
  X29Side x29;
  CallCounters counters; // of the channel's call, from its request or arrival on
  // A call the console placed while the clear that a host invited was still unconfirmed (the
  // channel read 0): it goes once the packet layer has let the old call go.
  std::optional<x25::CallRequestData> held_call;
  bool held_listen = false; // ... and a wait for a call, placed then likewise
};

// What the status command shows of the device, its port and its calls.
struct ChannelStatus {
  int channel = 0;
  int state = 0;         // as the channel state request reads it
  int cause = 0;         // of a clearing not yet read
  bool in_layer = false; // the packet layer holds the call: call below is filled
  CallStatus call;
  CallCounters counters;
  std::string data_log; // the file its data goes to, if any
};
struct DriverStatus {
  int device_state = 0;
  int port = 0;
  bool dte = true;
  bool line_open = false;
  std::string line_failure;
  bool packet_layer = false; // link below is filled
  bool packet_level_ready = false;
  LinkStatus link;
  std::vector<ChannelStatus> calls; // channels with a call, waiting for one, or cleared unread
};

class Driver : private PacketEvents {
public:
  Driver(const Clock &clock, Trace &trace, LineFactory lines, PacketFactory packets);
  ~Driver() override;

  // The console's segment. Detaching disarms every event (their flag words were in it) and
  // keeps the calls.
  // board_offset: where the console reads the status board (proto/status_board.h), 0 when
  // it reads none.
  void attach(SegmentView seg, int16_t segment_number, uint32_t board_offset = 0);
  void detach();
  bool attached() const { return seg_.attached(); }
  int16_t segment_number() const { return segno_; }

  // One driver call on the request block at block_offset; returns a BlockError (0 when the
  // block was usable and its result word has been written).
  unsigned call(uint32_t block_offset);
  // The last call was a read that emptied the input before it filled the buffer, or a write
  // that found no room for all it was given: the console that made it waits for activity now
  // rather than make its next request at once.
  bool last_call_fell_short() const { return fell_short_; }

  // Assigns a port as the reset port request does (velmard --port N). Returns a Result.
  int reset_port(int port);

  // The poll loop: descriptors to watch, the next deadline (-1 none), and running the lines,
  // queues and events. ready holds the revents of the descriptors given by poll_fds, in order.
  void poll_fds(std::vector<pollfd> &fds) const;
  int64_t deadline_ms() const;
  void service(const std::vector<short> &ready);
  void service() { service({}); }

  // True when something was written into the segment or changed since the last call, outside
  // a request (a request's own outputs reach the console with its reply); the daemon then
  // signals the console's activity descriptor.
  bool take_activity();

  // For tests and the device status.
  int device_state() const { return state_; }
  int port() const { return port_; }
  const Channel &channel(int ch) const { return chans_[ch]; }
  // The channel's state as the read channel state request reports it in packet mode.
  int chan_state(int ch) const;
  // The bounds of a channel's queues now. The input's is what flow control keeps it within:
  // the base size, or twice the call's receive window of full packets, so that the reader may
  // lag a window behind while the other end goes on sending. The output's: the base size, or
  // a full send window of full packets of the call.
  size_t input_limit(int ch) const;
  size_t output_limit(int ch) const;
  // Received bytes that found no room in a channel's input (all channels, since start). Flow
  // control keeps this 0: a count above it is a fault.
  uint64_t input_dropped() const { return input_dropped_; }
  Line *line() const { return line_.get(); }
  // The driver ends: the port's line is closed (and its device lock gone) before the socket
  // goes, so that whoever waits for the socket's end finds the device free.
  void end() { close_line("driver ended"); }
  // The driver now runs in this process (it went resident by a fork): the line's lock names it.
  void adopt_process() {
    if (line_) line_->adopt_process();
  }
  // The device, the port, its link and its calls, as the status command shows them.
  DriverStatus status() const;
  // Where each connected call's data is written (velmard --data-log); null: nowhere.
  void set_data_log(DataLog *log) { data_log_ = log; }
  // Why the port's line is down (could not be opened or was lost), empty while it is up.
  const std::string &line_failure() const { return line_failure_; }
  const LineCharsValue &line_chars() const { return chars_; }

private:
  struct Request {
    int16_t fn;
    int ch;
    uint16_t p[4];
  };
  using Handler = int (Driver::*)(const Request &);
  struct FunctionEntry {
    int16_t code;
    const char *name;
    Handler handler;
  };
  // The entry of a function code; nullptr when the code names no request.
  static const FunctionEntry *function_entry(int16_t fn);

  // Parameter access: the word a parameter points at.
  bool param_word(const Request &r, int i, int16_t *v) const;
  bool param_fits(const Request &r, int i, uint32_t length) const;
  bool put_param(const Request &r, int i, int16_t v);
  // Parameter i is 0 (none) or the address of a word.
  bool optional_word_fits(const Request &r, int i) const;
  // A buffer and the word that gives its length in bytes (0 or more): both lie in the segment.
  bool param_buffer(const Request &r, int buffer, int length, uint32_t *n) const;
  void put_flag(uint16_t flag, int16_t v);

  int rq_clear_device(const Request &r);
  int rq_device_status(const Request &r);
  int rq_reset_port(const Request &r);
  int rq_char_mode(const Request &r);
  int rq_packet_mode(const Request &r);
  int rq_set_line_chars(const Request &r);
  int rq_read_line_chars(const Request &r);
  int rq_control_line(const Request &r);
  int rq_read_dsr(const Request &r);
  int rq_read_carrier(const Request &r);
  int rq_read_ring(const Request &r);
  int rq_send_break(const Request &r);
  int rq_io_status(const Request &r);
  int rq_read_data(const Request &r);
  int rq_write_data(const Request &r);
  int rq_channel_state(const Request &r);
  int rq_call_request(const Request &r);
  int rq_clear_call(const Request &r);
  int rq_wait_call(const Request &r);
  int rq_accept_call(const Request &r);
  int rq_read_call_data(const Request &r);
  int rq_arm_event(const Request &r);
  int rq_disarm_event(const Request &r);
  int rq_read_pad(const Request &r);
  int rq_set_pad(const Request &r);
  int rq_flush_input(const Request &r);
  int rq_flush_output(const Request &r);

  int read_modem_signal(const Request &r, bool ModemLines::*signal);
  int needs_line() const; // 0 when a port is open, else Illegal Wait RQ

  // Transitions, each with its trace line.
  void set_device_state(int s, const char *why);
  // Traces a change of the channel's state since it was last noted.
  void note_chan_state(int ch, const char *why);
  // The call on the channel is connected: its data log begins (when there is one).
  void begin_data_log(int ch, const char *direction);
  // Connected, with or without its accept data read: data may move.
  bool in_data_transfer(int ch) const;
  void close_line(const char *why);
  bool open_line(std::string *why);
  void line_failed(const std::string &why, const char *what);
  void line_opened();
  void announce_open();
  void leave_packet_mode(const char *why, bool keep_cleared = false);
  void reset_channels(const char *why, bool keep_cleared = false);
  void discard_output(int ch, const char *why);
  void disarm_all(const char *why);
  void calls_lost(int cause, const char *why);
  bool start_packet_layer();
  void restart_packet_layer(const char *why);

  // Data paths.
  void take_line_input();
  void push_char_output();
  void push_packet_output(int64_t now);
  void deliver_input(int ch, const uint8_t *data, size_t n);
  void echo_output(int ch, const uint8_t *data, size_t n);
  size_t echo_room(int ch) const;
  bool output_all_sent(int ch) const;
  int output_state(int ch) const;
  void update_receiver_busy(int ch);

  // X.29, the PAD side (pad_messages.cpp).
  void start_x29(int ch); // a new call on the channel: X.29's state from its PAD parameters
  void take_pad_message(int ch, const x29::Message &m);
  void send_pad_message(int ch, const x29::Message &m);
  void set_discard(int ch, uint8_t discard, const char *why);
  // Sends the PAD messages that wait, once no data M-bit sequence is under way; false while a
  // PAD message's own sequence is still under way (data must wait).
  bool push_pad_messages(int ch);
  void finish_invited_clear(int ch);
  void place_held_call(int ch);
  int x29_break(int ch);
  void check_modem();
  void check_events(int64_t now);
  // Takes in what the console's loops wait on for each channel (input waiting, the output
  // state, the call state); with is_activity a change since the last look is activity. After a
  // request it is taken in silently: the console has its own effects from the reply, and only
  // what follows later (the output drained, all of it sent) must wake it.
  void note_loop_view(bool is_activity);
  // Writes every channel's status and state words into the status board, when the console
  // reads one: after every request and every pass, so that what it reads there is what those
  // requests would answer now.
  void publish_board();
  // Puts on the wire what a request or a pass queued: the packet port's own writes (XOT),
  // then the line's.
  void flush_output();
  // What the I/O status request reports of a channel, and what the channel state request
  // reports without the once-only report of a clearing.
  void io_status_words(int ch, int16_t *in_count, int16_t *in_state, int16_t *out_state) const;
  void state_words(int ch, int16_t *state, int16_t *cause) const;
  int16_t modem_status_bits(const ModemLines &m) const;

  // PacketEvents.
  void on_call_connected(int ch, const std::vector<uint8_t> &data) override;
  void on_incoming_call(int ch, const std::string &calling,
                        const std::vector<uint8_t> &data) override;
  void on_reset(int ch, int cause, uint8_t x25_cause, uint8_t diagnostic, bool by_peer) override;
  void on_restart(uint8_t x25_cause, uint8_t diagnostic) override;
  void on_call_cleared(int ch, int cause, const char *why) override;
  void on_clear_confirmed(int ch) override;
  void on_data(int ch, const uint8_t *data, size_t n) override;
  size_t receive_room(int ch) const override;
  void on_qualified_data(int ch, const uint8_t *data, size_t n, bool too_long) override;
  void on_interrupt(int ch, std::span<const uint8_t> data) override;
  void on_link_state(bool up) override;

  const Clock &clock_;
  Trace &trace_;
  LineFactory make_line_;
  PacketFactory make_packets_;
  SegmentView seg_;
  int16_t segno_ = 0;
  uint32_t board_offset_ = 0; // 0: the console reads no status board
  bool fell_short_ = false;
  bool activity_ = false;
  struct LoopView {
    bool input = false;
    int output = 0;
    int state = 0;
    bool operator==(const LoopView &) const = default;
  };
  std::array<LoopView, channel_count> loop_view_{};

  int state_ = device_waiting;
  int port_ = 0;
  std::unique_ptr<Line> line_;
  std::unique_ptr<PacketPort> packets_;
  std::unique_ptr<PacketPort> closing_; // a stopped packet layer waiting for the link's end
  int64_t closing_until_ = 0;
  LineCharsValue chars_;
  bool dtr_ = true, rts_ = true;
  std::array<Channel, channel_count> chans_;
  bool pushing_output_ = false; // push_packet_output() is under way (a PAD answer waits for it)
  Event modem_event_;
  int16_t last_modem_ = -1; // the modem status bits last seen, -1 before the first look
  static constexpr int64_t kClosingMs = 3000;
  static constexpr int64_t kClosingLingerMs = 300;
  int64_t reopen_at_ = 0; // when a line that could not be opened is tried again, 0 never
  uint64_t input_dropped_ = 0;
  std::string line_failure_; // the reason last told for the line being down
  DataLog *data_log_ = nullptr;
  bool announced_open_ = false; // "line open" told since the line was last opened
};

} // namespace velmard
