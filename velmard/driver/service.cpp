// The service loop: the descriptors to poll, the next deadline, and one pass over the line,
// the packet layer, the queues and the events.
#include "driver/driver.h"

#include <algorithm>
#include <poll.h>

#include "driver/driver_internal.h"

namespace velmard {

using namespace driver_internal;

void Driver::poll_fds(std::vector<pollfd> &fds) const {
  if (line_ && line_->fd() >= 0) fds.push_back({line_->fd(), line_->events(), 0});
}

int64_t Driver::deadline_ms() const {
  int64_t d = -1;
  auto take = [&d](int64_t t) {
    if (t > 0 && (d < 0 || t < d)) d = t;
  };
  if (line_) take(line_->deadline_ms());
  if (packets_) take(packets_->deadline_ms());
  if (closing_) {
    take(closing_->deadline_ms());
    take(closing_until_);
  }
  take(reopen_at_);
  for (const auto &c : chans_) {
    if (c.timer.armed) take(std::max<int64_t>(c.timer.deadline, 1));
    // A forwarding time that has passed waits for the window, which line activity opens.
    if (c.forward_deadline > clock_.now_ms()) take(c.forward_deadline);
    // An invited clear still waiting for its output to be acknowledged or its input read.
    if (c.x29.clear_invited && !c.x29.clear_sent && c.x29.clear_by > clock_.now_ms())
      take(c.x29.clear_by);
  }
  return d;
}

void Driver::service(const std::vector<short> &ready) {
  const int64_t now = clock_.now_ms();
  if (!line_ && reopen_at_) reopen_at_ = 0;
  if (line_ && state_ == device_waiting && reopen_at_ && now >= reopen_at_) {
    std::string why;
    if (open_line(&why))
      line_opened();
    else
      line_failed(why, "cannot be opened");
  }
  if (line_ && state_ != device_waiting) {
    if (line_->is_open()) {
      const short rev = (line_->fd() >= 0 && !ready.empty()) ? ready[0] : 0;
      const int64_t dl = line_->deadline_ms();
      if (rev || (dl >= 0 && now >= dl) || line_->fd() < 0) line_->service(rev, now);
    }
    if (line_->lost() || !line_->is_open()) {
      // A line that never reached its far end failed to open, as the attempt before it did.
      line_failed(line_->loss_reason(), announced_open_ ? "line lost" : "cannot be opened");
      calls_lost(cause_link_lost, "line lost");
      leave_packet_mode("line lost", true);
      closing_.reset();
      line_->release();
      set_device_state(device_waiting, "line lost");
    } else if (!announced_open_ && line_->established()) {
      announce_open();
    }
  }
  if (closing_) {
    // Once the link has ended, frames still under way (the last answers, and what the other
    // side echoes of ours) are taken for a short while longer before characters flow again.
    closing_->service(now);
    if (closing_->stopped()) closing_until_ = std::min(closing_until_, now + kClosingLingerMs);
    if (now >= closing_until_) {
      closing_.reset();
      trace_.line("link ended");
    }
  }
  if (state_ == device_char) {
    push_char_output();
    take_line_input();
  } else if (state_ == device_packet && packets_) {
    packets_->service(now);
    // What the packet layer did on its own (a call set-up it gave up clears the call), and
    // calls that waited for an old call to go.
    for (int ch = 0; ch < channel_count; ++ch) {
      place_held_call(ch);
      note_chan_state(ch, "packet layer");
    }
    push_packet_output(now);
    for (int ch = 0; ch < channel_count; ++ch)
      update_receiver_busy(ch);
  }
  check_modem();
  check_events(now);
  note_loop_view(true);
  publish_board();
  flush_output(); // what this pass wrote leaves together
}

} // namespace velmard
