// The event queue of the protocol machines: events are heard in the order they were made, and
// one heard at once (deliver_first) keeps that order with what it and its listener post.
#include "stack/event_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EventQueue, AnEventHeardAtOnceComesBeforeWhatItPostsAndNestedDeliveriesWait) {
  stack::EventQueue q;
  std::string heard;
  EXPECT_TRUE(q.idle());
  q.deliver_first([&] {
    EXPECT_FALSE(q.idle());
    heard += "a";
    q.post([&] {
      heard += "c";
      q.post([&] { heard += "d"; });
      q.deliver(); // inside a delivery: d waits its turn
      heard += "-";
    });
    q.deliver(); // likewise: c comes after a is done
    heard += "b";
  });
  EXPECT_EQ(heard, "abc-d");
  EXPECT_TRUE(q.idle());

  // Posted and delivered, the same order.
  heard.clear();
  q.post([&] {
    heard += "a";
    q.post([&] { heard += "c"; });
    q.deliver();
    heard += "b";
  });
  q.deliver();
  EXPECT_EQ(heard, "abc");
}

} // namespace
