// A fake driver's PAD parameters, for the PAD command tests.
#pragma once

#include "console_harness.h"

#include <map>

// A fake driver's PAD parameters: request 28 reports them, 29 stores them. A parameter listed
// in fail is refused with that result.
class PadTest : public ConsoleTest {
protected:
  std::map<int, int16_t> pad;
  std::map<int, int> fail;
  int device_state = 3;
  std::string row7_at_write; // row 7 when the latest set request came

  void SetUp() override {
    ConsoleTest::SetUp();
    fake.handlers[fn_read_pad] = [this](FakeRequest &r) {
      EXPECT_NE(r.params[1], 0);
      EXPECT_EQ(r.params[2] | r.params[3], 0);
      auto f = fail.find(r.values[0]);
      if (f != fail.end()) {
        fake.set_word(request_block->result_ptr, static_cast<int16_t>(f->second));
        return;
      }
      fake.set_word(r.params[1], pad[r.values[0]]);
    };
    fake.handlers[fn_set_pad] = [this](FakeRequest &r) {
      EXPECT_EQ(r.params[2] | r.params[3], 0);
      pad[r.values[0]] = r.values[1];
      row7_at_write = row(7);
    };
    fake.handlers[fn_read_status] = [this](FakeRequest &r) {
      fake.set_word(r.params[0], static_cast<int16_t>(device_state));
      fake.set_word(static_cast<int16_t>(r.params[0] + 8), 1);
    };
  }

  // The parameter numbers read, in order.
  std::vector<int> reads() const {
    std::vector<int> out;
    for (const FakeRequest &r : fake.of(fn_read_pad))
      out.push_back(r.values[0]);
    return out;
  }
  // The (parameter, value) pairs written, in order.
  std::vector<std::pair<int, int>> writes() const {
    std::vector<std::pair<int, int>> out;
    for (const FakeRequest &r : fake.of(fn_set_pad))
      out.push_back({r.values[0], r.values[1]});
    return out;
  }
};
