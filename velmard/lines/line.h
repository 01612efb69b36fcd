// A serial line as the driver sees it: a byte stream with line settings and modem signals.
//
// Implementations: the simulated network (sim), a serial device (termios, modem ioctls), and a
// serial cable over TCP. The driver's poll loop polls fd() for events(), calls service() when
// it is ready or at deadline_ms(), then takes what arrived with read() and compares modem().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmard {

struct LineParams {
  int speed_code; // 0 = 110, 1 = 150, 2 = 300, 3 = 600, 4 = 1200, 5 = 2400, 6 = 4800, 7 = 9600
  int data_bits;  // 5 to 8
  int parity;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int stop_bits;  // code 0 to 2
  bool xon_xoff;
};

// The line's speed in bits per second for a speed code (0 to 7); 9600 for anything else.
int line_speed_bps(int speed_code);

struct ModemLines {
  bool dtr, rts;          // what the driver drives
  bool cts, dsr, dcd, ri; // what the far end drives
};

class Line {
public:
  virtual ~Line() = default;
  // Opens the line, or opens it again after it was lost; false with a reason when it cannot.
  virtual bool open(std::string *why) = 0;
  virtual void close() = 0;
  // Lets go of a lost line until it is opened again; a line that keeps something across the
  // loss (a listening socket, where the next peer may already wait) keeps it.
  virtual void release() { close(); }
  virtual bool is_open() const = 0;
  // True once the device or the peer has gone away; cleared by a successful open().
  virtual bool lost() const = 0;
  // Why the line was lost, as the system said it ("HOST:PORT: Connection refused"); empty when
  // it is not lost or gave no reason.
  virtual std::string loss_reason() const { return ""; }
  // The process that runs the line is now this one (the driver went resident by a fork): what
  // names the owner by its process id (a device lock) names this one.
  virtual void adopt_process() {}
  // False while a line that is open has not yet reached its far end (a TCP connection under
  // way): it is open, and neither lost nor up.
  virtual bool established() const { return true; }

  // Descriptor to poll (-1 when none) and the poll events wanted.
  virtual int fd() const = 0;
  virtual short events() const = 0;
  // Runs the line: when fd() is ready (revents) or when the deadline has come (revents 0).
  virtual void service(short revents, int64_t now_ms) = 0;
  // The next time service() must run without fd activity, or -1.
  virtual int64_t deadline_ms() const = 0;

  // write takes what fits now (a paced or full line takes less, even 0); read takes what arrived.
  virtual size_t write(const uint8_t *data, size_t n) = 0;
  virtual size_t read(uint8_t *out, size_t max) = 0;
  // Bytes written but not yet on the wire.
  virtual size_t pending_out() const = 0;
  // Of those, the bytes the line could not send when it last tried: what a writer that keeps
  // its own output short (LAPB) waits for. Bytes gathered for the next flush() are not held up.
  virtual size_t backlog() const { return pending_out(); }
  // Puts what was written since the last flush on the wire, as far as it goes now. A line that
  // gathers its writes (so that what one pass of the driver made leaves in one system call)
  // sends them here; the others have sent them already. What does not go now goes when the
  // descriptor is ready for it.
  virtual void flush() {}

  virtual bool set_params(const LineParams &p) = 0;
  virtual void set_dtr(bool on) = 0;
  virtual void set_rts(bool on) = 0;
  virtual ModemLines modem() const = 0;
  virtual void send_break() = 0;
  // True for a line that only carries packets (XOT): no character mode on it, the device is
  // in packet mode as soon as it is open.
  virtual bool packet_only() const { return false; }
};

} // namespace velmard
