// Data both ways at once on one channel between two drivers, each reached through its socket
// by a test client, with every byte checked: the transfer the driver pair tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire_client.h"

namespace wire_test {

// Byte i of the data sent in direction dir: a pattern that does not repeat every 256 bytes.
inline uint8_t transfer_pattern(size_t i, int dir) {
  return static_cast<uint8_t>(i * 7 + (i >> 8) * 13 + (i >> 16) * 5 + dir * 101);
}

// Sends n_ab bytes from a to b and n_ba from b to a on channel 0, both at once, in writes of at
// most chunk bytes, within ms; every byte must arrive once and in order.
inline void transfer_both_ways(WireClient &a, WireClient &b, size_t n_ab, size_t n_ba, int ms,
                               size_t chunk_size) {
  constexpr int kIoBlocked = 15; // a write that found no room
  struct Dir {
    WireClient &from, &to;
    size_t n;
    int id;
    size_t sent = 0;
    std::vector<uint8_t> got;
  } dirs[2] = {{a, b, n_ab, 0, 0, {}}, {b, a, n_ba, 1, 0, {}}};
  std::vector<uint8_t> chunk(chunk_size);
  const int64_t end = now_ms() + ms;
  bool done = false;
  while (!done && now_ms() < end) {
    bool moved = false;
    done = true;
    for (Dir &d : dirs) {
      if (d.sent < d.n) {
        const size_t k = std::min(chunk.size(), d.n - d.sent);
        for (size_t i = 0; i < k; ++i)
          chunk[i] = transfer_pattern(d.sent + i, d.id);
        size_t taken = 0;
        const int r = d.from.write(0, chunk.data(), k, &taken);
        ASSERT_TRUE(r == 0 || r == kIoBlocked) << "write result " << r;
        d.sent += taken;
        moved |= taken > 0;
      }
      const size_t before = d.got.size();
      ASSERT_EQ(d.to.read(0, d.got), 0);
      for (size_t i = before; i < d.got.size(); ++i)
        ASSERT_EQ(d.got[i], transfer_pattern(i, d.id)) << "byte " << i << " of direction " << d.id;
      ASSERT_LE(d.got.size(), d.n) << "more bytes than were sent";
      moved |= d.got.size() > before;
      done &= d.got.size() == d.n;
    }
    if (!moved) a.wait_activity(2);
  }
  EXPECT_EQ(dirs[0].got.size(), n_ab) << "a to b: " << dirs[0].sent << " taken";
  EXPECT_EQ(dirs[1].got.size(), n_ba) << "b to a: " << dirs[1].sent << " taken";
}

} // namespace wire_test
