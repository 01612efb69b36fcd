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
    run_queued();
  }

  // True when nothing waits to be delivered and no delivery is under way: an event made now
  // would be the next one heard.
  bool idle() const { return !delivering_ && events_.empty(); }

  // Delivers event as if it had been posted and delivered, when idle(): it runs first, and
  // what it posts follows it in order; it is not queued, so what it refers to need not be
  // copied to outlive the call.
  template <class F> void deliver_first(F &&event) {
    delivering_ = true;
    event();
    run_queued();
  }

  // Drops what is not yet delivered (the machine's owner is going away).
  void clear() {
    if (!delivering_) events_.clear();
  }

  bool empty() const { return events_.empty(); }

private:
  void run_queued() {
    for (size_t i = 0; i < events_.size(); ++i) {
      auto event = std::move(events_[i]);
      event();
    }
    events_.clear();
    delivering_ = false;
  }

  std::vector<std::function<void()>> events_;
  bool delivering_ = false;
};

} // namespace stack
