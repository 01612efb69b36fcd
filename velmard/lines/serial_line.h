// A serial device as a Line: a tty (USB adapter, built-in port) or a pty (as socat makes one).
//
// open() takes the device raw and non-blocking with the last LineParams (9600 8N1 until
// set_params). set_params() reads the settings back and is false when the device did not take
// them all (a speed it does not have, say); open() goes on with what the device took. Modem lines
// go through TIOCMGET/TIOCMSET; a device without them (a pty: the ioctl fails) gets them simulated:
// DSR and CTS on while open, DCD follows DTR, RI off. A real device's inputs are sampled every
// kModemPollMs while open. The device is lost when a read gives EOF or EIO or poll reports a
// hang-up or error; the next open() takes it up again.
//
// The device is opened exclusively (TIOCEXCL) and locked with its lock file (device_lock.h)
// from open() to close(); a device that another process has locked is refused with its id.
#pragma once

#include <string>
#include <vector>

#include "lines/device_lock.h"
#include "lines/line.h"
#include "proto/unique_fd.h"

namespace velmard {

class SerialLine : public Line {
public:
  static constexpr int64_t kModemPollMs = 50;
  static constexpr size_t kInLimit = 16384;
  static constexpr size_t kOutLimit = 4096;

  explicit SerialLine(std::string path);
  ~SerialLine() override;

  bool open(std::string *why) override;
  void close() override;
  bool is_open() const override { return fd_.valid(); }
  bool lost() const override { return lost_; }
  std::string loss_reason() const override { return loss_reason_; }
  void adopt_process() override { lock_.adopt(); }

  int fd() const override { return lost_ ? -1 : fd_.get(); } // a lost device is not polled
  short events() const override;
  void service(short revents, int64_t now_ms) override;
  int64_t deadline_ms() const override;

  size_t write(const uint8_t *data, size_t n) override;
  size_t read(uint8_t *out, size_t max) override;
  size_t pending_out() const override;

  bool set_params(const LineParams &p) override;
  void set_dtr(bool on) override;
  void set_rts(bool on) override;
  ModemLines modem() const override { return modem_; }
  void send_break() override;

  // Whether the modem lines are simulated (the device has none).
  bool simulated_modem() const { return simulated_; }
  const std::string &path() const { return path_; }

private:
  enum class Applied { fully, partly, failed }; // partly: the device kept some of its own
  Applied apply_params(std::string *why);
  void drive_modem();
  void sample_modem();
  void flush_out();
  void mark_lost(const char *why);

  std::string path_;
  UniqueFd fd_;
  bool lost_ = false;
  std::string loss_reason_;
  DeviceLock lock_;
  bool simulated_ = false;
  LineParams params_{7, 8, 0, 0, false};
  ModemLines modem_{};
  int64_t next_sample_ms_ = 0;
  std::vector<uint8_t> in_;
  std::vector<uint8_t> out_;
};

} // namespace velmard
