// A connected channel served by the fake driver for the data command tests: received data
// waits in chunks, every write is recorded with the bytes it offered, and the I/O status and
// call state are what the test sets.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "console_harness.h"

struct DataChannel {
  ConsoleTest &t;
  int ch;
  std::deque<std::string> incoming; // each read delivers (the start of) the first chunk
  std::vector<std::string> writes;  // the bytes offered by each write request
  std::string taken;                // the bytes the driver took, in order
  size_t take_max = 1000;           // most bytes taken per write
  int output_state = 0;             // 0 all sent, 1 still sending, 2 blocked
  int blocked_reads = 0;            // so many status reads report 2 (blocked) first
  int call_state = 3;
  int cause = 0;
  size_t key_after_writes = 0; // when the writes reach this number, a key is pressed

  DataChannel(ConsoleTest &test, int channel) : t(test), ch(channel) {}

  void install() {
    ChannelRecord &r = channel_table[ch];
    r.active = 1;
    r.state = 3;
    FakeDriver &f = t.fake;
    f.handlers[fn_io_status] = [this, &f](FakeRequest &q) {
      f.set_word(q.params[0], static_cast<int16_t>(incoming.empty() ? 0 : incoming.front().size()));
      int out = output_state;
      if (blocked_reads > 0) {
        --blocked_reads;
        out = 2;
      }
      f.set_word(q.params[2], static_cast<int16_t>(out));
    };
    f.handlers[fn_read_data] = [this, &f](FakeRequest &q) {
      size_t n = 0;
      if (!incoming.empty() && channel_table[ch].result == 0) {
        std::string &chunk = incoming.front();
        n = std::min(chunk.size(), static_cast<size_t>(q.values[1]));
        memcpy(f.bytes(q.params[0]), chunk.data(), n);
        chunk.erase(0, n);
        if (chunk.empty()) incoming.pop_front();
      }
      f.set_word(q.params[2], static_cast<int16_t>(n));
    };
    f.handlers[fn_write_data] = [this, &f](FakeRequest &q) {
      std::string offered(reinterpret_cast<const char *>(f.bytes(q.params[0])),
                          static_cast<size_t>(q.values[1]));
      writes.push_back(offered);
      size_t n = channel_table[ch].result == 0 ? std::min(offered.size(), take_max) : 0;
      taken += offered.substr(0, n);
      f.set_word(q.params[2], static_cast<int16_t>(n));
      if (key_after_writes != 0 && writes.size() == key_after_writes)
        t.script.push_front({'!', 0, nullptr});
    };
    f.handlers[fn_chan_state] = [this, &f](FakeRequest &q) {
      f.set_word(q.params[0], static_cast<int16_t>(call_state));
      f.set_word(q.params[1], static_cast<int16_t>(cause));
    };
  }
};
