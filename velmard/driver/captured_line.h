// A Line that records the LAPB frames going through it: what the line takes from the link and
// what the link reads from it are deframed (as the other end and this end deframe them) and
// each intact frame goes to the capture with the role of the end that sent it.
#pragma once

#include "base/capture.h"
#include "lapb/hdlc.h"
#include "lines/line.h"

namespace velmard {

class CapturedLine : public Line {
public:
  // dte: the role of this end; max_frame: the longest frame to record (N1 and its octets).
  CapturedLine(Line &line, Capture &capture, bool dte, bool xon_xoff, size_t max_frame)
      : line_(line), capture_(capture), dte_(dte), sent_(max_frame), received_(max_frame) {
    set_xon_xoff(xon_xoff);
  }
  void set_xon_xoff(bool on) {
    sent_.set_xon_xoff(on);
    received_.set_xon_xoff(on);
  }

  bool open(std::string *why) override { return line_.open(why); }
  void close() override { line_.close(); }
  void release() override { line_.release(); }
  bool is_open() const override { return line_.is_open(); }
  bool lost() const override { return line_.lost(); }
  int fd() const override { return line_.fd(); }
  short events() const override { return line_.events(); }
  void service(short revents, int64_t now_ms) override { line_.service(revents, now_ms); }
  int64_t deadline_ms() const override { return line_.deadline_ms(); }
  size_t write(const uint8_t *data, size_t n) override {
    const size_t taken = line_.write(data, n);
    sent_.feed(data, taken,
               [this](const uint8_t *f, size_t m) { capture_.lapb_frame(dte_, f, m); });
    return taken;
  }
  size_t read(uint8_t *out, size_t max) override {
    const size_t n = line_.read(out, max);
    received_.feed(out, n,
                   [this](const uint8_t *f, size_t m) { capture_.lapb_frame(!dte_, f, m); });
    return n;
  }
  size_t pending_out() const override { return line_.pending_out(); }
  size_t backlog() const override { return line_.backlog(); }
  bool set_params(const LineParams &p) override { return line_.set_params(p); }
  void set_dtr(bool on) override { line_.set_dtr(on); }
  void set_rts(bool on) override { line_.set_rts(on); }
  ModemLines modem() const override { return line_.modem(); }
  void send_break() override { line_.send_break(); }

private:
  Line &line_;
  Capture &capture_;
  bool dte_;
  hdlc::Decoder sent_, received_;
};

} // namespace velmard
