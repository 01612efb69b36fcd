// The byte queue: what goes in at the back comes out at the front, once and in order, across
// the moves that keep its buffer short, and a cleared queue starts empty.
#include <gtest/gtest.h>

#include <string>

#include "base/byte_queue.h"

using velmard::ByteQueue;

namespace {

std::string text(const ByteQueue &q) {
  return std::string(reinterpret_cast<const char *>(q.begin()), q.size());
}

TEST(ByteQueue, BytesComeOutOnceAndInOrderAcrossTheMoves) {
  // Steps of appends and takes of different sizes, against a string of what should wait.
  struct Step {
    size_t add, take;
  };
  const Step steps[] = {{10, 3},  {0, 3},       {100, 90},   {5, 0}, {1, 1},         {4096, 4000},
                        {0, 200}, {7000, 6999}, {3, 100000}, {0, 0}, {65536, 32768}, {1, 32769}};
  ByteQueue q;
  std::string model;
  unsigned next = 0;
  for (const Step &s : steps) {
    std::string add;
    for (size_t i = 0; i < s.add; ++i)
      add.push_back(static_cast<char>('a' + next++ % 26));
    q.append(reinterpret_cast<const uint8_t *>(add.data()), add.size());
    model += add;
    q.pop_front(s.take);
    model.erase(0, std::min(s.take, model.size()));
    ASSERT_EQ(q.size(), model.size()) << s.add << "/" << s.take;
    ASSERT_EQ(text(q), model) << s.add << "/" << s.take;
    ASSERT_EQ(q.empty(), model.empty());
  }
  q.push_back('z');
  EXPECT_EQ(q[q.size() - 1], 'z');
  q.clear();
  EXPECT_TRUE(q.empty());
  q.push_back('y');
  EXPECT_EQ(text(q), "y");
}

} // namespace
