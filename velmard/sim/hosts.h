// The simulated network's hosts, in packet mode.
//
// SimNetwork answers the calls that reach the network node's packet layer (the DCE end of the
// simulated line) and places the calls the network makes itself. Hosts by called address:
//   100  echo: sends back what it receives
//   200  login dialogue: echoes what is typed, "login: ", then "Password: " without echo,
//        then a prompt that takes help, date, echo TEXT and bye (bye clears with cause 0)
//   300  character generator, as fast as flow control lets it
//   400  discard
//   500  busy: cleared with number busy (the console shows cause 1)
//   600  PAD parameters: on an X.29 call, reads all the PAD's parameters (X.29 read) and shows
//        the parameter indication as text, again after each line typed; without the X.29
//        protocol identifier it says so and clears
//   any other address: cleared with not obtainable (the console shows cause 7)
// A channel of the console's side that waits for a call (note_waiting()) gets an incoming call
// from 999 with user data "hello" about two seconds later; once connected, that caller greets
// and echoes.
//
// Wiring (the sim line of the driver):
//   x25::PacketLayer node(SimNetwork::node_config(), [&](auto pkt) { lapb.send(pkt); });
//   SimNetwork net(node);              // installs itself as node's listener
//   lapb: on I frame  -> node.on_packet(info); link up -> node.link_up();
//         link lost   -> node.link_down();
//   poll loop: node.tick(now); net.tick(now); sleep until the earlier of node.deadline_ms()
//              and net.deadline_ms() (-1: none);
//   console's channel N executes "wait for a call" -> net.note_waiting(N);
//   channel N stops waiting (clear device, the call arrives) -> nothing to do: a call that finds
//   no waiting channel is cleared by the console's side and the network drops it.
// The password typed to host 200 is neither echoed nor kept: its bytes are dropped as they come.
// On an X.29 call (call user data starting with the X.29 protocol identifier) host 200 leaves
// the echo to the PAD, as X.29 hosts do: it sets parameter 2 (echo) to 1 before "login: ", to
// 0 before "Password: " and to 1 after it, echoes nothing itself, and after bye sends an
// invitation to clear instead of clearing. Its PAD messages go in order with its data.
#pragma once

#include "x25/packet_layer.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace sim {

class SimNetwork : public x25::Listener {
public:
  using DateFn = std::function<std::string()>;

  // The configuration the node's packet layer needs: the role opposite to the console side's
  // (DCE by default), incoming calls to any free channel, a restart at link up only as DTE.
  static x25::Config node_config(x25::Role role = x25::Role::dce);

  explicit SimNetwork(x25::PacketLayer &node);
  ~SimNetwork() override;

  // The console side's channel waits for a call: the call from 999 follows ~2 s later (once
  // per channel, however often the wait is asked for; the console's side puts the call on its
  // lowest waiting channel).
  void note_waiting(int channel);
  // Runs the hosts: delayed calls, output that waited for the window.
  void tick(int64_t now_ms);
  int64_t deadline_ms() const;

  // User data bytes the hosts have received, over all calls (what a throughput measurement
  // counts as arrived).
  uint64_t data_received() const { return data_received_; }

  // The text the date command prints (default: the current UTC date and time).
  void set_date_source(DateFn fn) { date_ = std::move(fn); }

  // Host addresses.
  static constexpr const char *kEcho = "100";
  static constexpr const char *kLogin = "200";
  static constexpr const char *kChargen = "300";
  static constexpr const char *kDiscard = "400";
  static constexpr const char *kBusy = "500";
  static constexpr const char *kParams = "600";
  static constexpr const char *kCaller = "999";
  static constexpr int64_t kCallDelayMs = 2000;

  // x25::Listener
  void on_incoming_call(int channel, const x25::CallInfo &call) override;
  void on_call_connected(int channel, std::span<const uint8_t> accept_data) override;
  void on_call_accepted(int channel) override;
  void on_cleared(int channel, const x25::ClearInfo &clear) override;
  void on_clear_confirmed(int channel) override;
  void on_data(int channel, std::span<const uint8_t> data, bool more, bool q) override;
  void on_interrupt(int channel, std::span<const uint8_t> data) override;
  void on_reset(int channel, const x25::ResetInfo &reset) override;
  void on_send_ready(int channel) override;

private:
  enum class Kind { none, echo, login, chargen, discard, caller, params };
  enum class LoginStage { user, password, shell };
  struct Session {
    Kind kind = Kind::none;
    bool connected = false;
    std::deque<uint8_t> out; // waits for the window
    bool clear_when_sent = false;
    LoginStage stage = LoginStage::user;
    std::string line;     // the line being typed (never the password)
    bool last_cr = false; // a LF right after CR ends no second line
    size_t chargen_pos = 0;
    bool x29 = false; // an X.29 call: PAD messages steer the PAD's echo
    // PAD messages to send, each once the data put before it has gone (at: the count of data
    // bytes put before it); sending: the rest of one whose M-bit sequence is under way.
    struct PadOut {
      uint64_t at;
      std::vector<uint8_t> bytes;
    };
    std::deque<PadOut> pad_out;
    std::vector<uint8_t> sending;
    uint64_t put_total = 0, sent_total = 0;
  };

  static Session session_of(Kind kind);
  void start_session(int channel, Kind kind);
  void end_session(int channel);
  void put(int channel, std::string_view text);
  void put(int channel, std::span<const uint8_t> bytes);
  void put_pad(int channel, const std::vector<uint8_t> &message);
  void set_echo(int channel, uint8_t on);
  bool flush_pad(int channel, Session &s); // false: the window is full
  void pad_message_in(int channel, Session &s, std::span<const uint8_t> message);
  void flush(int channel);
  void login_input(int channel, Session &s, uint8_t c);
  void login_line(int channel, Session &s);
  void chargen_fill(Session &s);

  x25::PacketLayer &node_;
  std::array<Session, x25::kChannels> sessions_{};
  struct PendingCall {
    int channel; // the console side's channel that waits
    int64_t at;  // when the caller 999 calls
  };
  std::vector<PendingCall> pending_calls_;
  int64_t now_ = 0;
  uint64_t data_received_ = 0;
  DateFn date_;
};

} // namespace sim
