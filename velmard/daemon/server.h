// The daemon's socket side: the private socket directory, the listening socket, one attached
// console at a time, unload requests, and the one poll loop that also runs the driver.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/trace.h"
#include "proto/unique_fd.h"

namespace velmard {

// Makes the directory of the socket (0700, with any missing parents) and checks that it is a
// directory of this user that nobody else may enter. False with a message when it is not.
bool ensure_private_dir(const std::string &dir, std::string *why);

// Connects to a driver's socket; -1 when none answers.
int connect_driver(const std::string &path);

class Server {
public:
  Server(Driver &driver, const Clock &clock, Trace &trace);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Takes the socket path: checks its directory, refuses when a driver already runs there, and
  // listens. False with a message otherwise.
  bool listen(const std::string &path, std::string *why);
  // What a status request is answered with (json: as JSON); without one it is refused.
  void set_status_report(std::function<std::string(bool json)> report) {
    status_report_ = std::move(report);
  }
  // A descriptor that ends the loop when readable (a signalfd for SIGTERM and SIGINT).
  void set_stop_fd(int fd) { stop_fd_ = fd; }

  // One pass: waits at most timeout_ms (also bounded by the driver's deadline; -1 for no bound
  // but those), then serves what is ready and runs the driver.
  void step(int timeout_ms);
  // Passes until an unload request or the stop descriptor ends it.
  void run();
  bool done() const { return done_; }

  bool console_attached() const { return console_.valid(); }
  // The attached console's process id (peer credentials), 0 when none.
  int console_pid() const;
  // False while accepting new connections rests after it ran out of descriptors: the listening
  // socket is then left out of the poll, and what waits in its queue waits there.
  bool accepting() const { return accept_resume_ms_ < 0 || clock_.now_ms() >= accept_resume_ms_; }
  size_t pending_count() const { return pending_.size(); }
  // Removes the socket and its lock and closes every descriptor.
  void shut_down();

private:
  struct Pending {
    UniqueFd fd;
    int64_t deadline_ms;
  };
  void accept_connections();
  void serve_pending(Pending &p, bool *drop);
  void attach(UniqueFd conn, UniqueFd memfd, uint32_t size, uint32_t board_at);
  void answer_status(int conn, bool json);
  void serve_console();
  // Serves one message of the console; true when it was a call that has been answered.
  bool serve_console_message();
  void detach(const char *why);
  void signal_activity();

  Driver &driver_;
  const Clock &clock_;
  Trace &trace_;
  std::string path_, lock_path_;
  UniqueFd listen_, lock_, console_, activity_;
  UniqueFd unloading_; // the connection that asked to unload, closed as the driver ends
  // The processor the console sent its last call from (wire::Msg::aux; 0: not known).
  uint32_t console_cpu_ = 0;
  int stop_fd_ = -1; // not ours: the caller's
  // When accepting may start again after it ran out of descriptors (-1: it has not), and whether
  // that was logged (once, until an accept succeeds again).
  int64_t accept_resume_ms_ = -1;
  bool accept_short_ = false;
  uint8_t *segment_ = nullptr;
  int16_t next_segment_ = 0x1000;
  std::vector<Pending> pending_;
  std::vector<pollfd> step_fds_;
  std::vector<short> step_ready_;
  std::vector<Pending> step_keep_;
  bool done_ = false;
  std::function<std::string(bool json)> status_report_;
};

} // namespace velmard
