// The events a protocol machine makes during a transition, handed on once the transition is
// complete. Whoever hears an event may then call back into the machine (send, clear, start the
// link again) and find it in a consistent state; events such a call makes are queued behind
// the ones being delivered and handed on by the same loop, in order.
//
// The link layer and the packet layer both deliver their events this way: post() in the
// transition's side effects, deliver() at the end of every entry point.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace stack {

class EventQueue {
public:
  void post(std::function<void()> event) { events_.push_back(std::move(event)); }

  // Runs the queued events in order, and those they post; a call from inside an event returns
  // at once (the outer loop delivers what it posts).
  void deliver() {
    if (delivering_) return;
    delivering_ = true;
    for (size_t i = 0; i < events_.size(); ++i) {
      auto event = std::move(events_[i]);
      event();
    }
    events_.clear();
    delivering_ = false;
  }

  // Drops what is not yet delivered (the machine's owner is going away).
  void clear() {
    if (!delivering_) events_.clear();
  }

  bool empty() const { return events_.empty(); }

private:
  std::vector<std::function<void()>> events_;
  bool delivering_ = false;
};

} // namespace stack
