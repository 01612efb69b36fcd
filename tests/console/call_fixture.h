// A fixture for the call commands: a driver whose state reads follow a script.
#pragma once

#include "console_harness.h"

// Calls on channel 5 against a driver that reports the listed states one state read after
// another (the last one for ever after).
class CallTest : public ConsoleTest {
protected:
  std::vector<int16_t> states{1};
  size_t state_reads = 0;
  int16_t cause = 0;
  std::vector<std::string> pieces; // handed out by the reads of call data, one per read
  size_t data_reads = 0;

  void SetUp() override {
    ConsoleTest::SetUp();
    fake.handlers[fn_chan_state] = [this](FakeRequest &r) {
      size_t i = state_reads < states.size() ? state_reads : states.size() - 1;
      ++state_reads;
      fake.set_word(r.params[0], states[i]);
      fake.set_word(r.params[1], cause);
    };
    fake.handlers[fn_read_call_data] = [this](FakeRequest &r) {
      EXPECT_EQ(r.values[1], 131);
      std::string piece = data_reads < pieces.size() ? pieces[data_reads] : "";
      ++data_reads;
      if (fake.result_for[fn_read_call_data] != 0) return;
      memcpy(fake.bytes(r.params[0]), piece.data(), piece.size());
      fake.set_word(r.params[2], static_cast<int16_t>(piece.size()));
    };
    channel_table[5].state = states[0];
  }
  size_t count(int function) const { return fake.of(function).size(); }
};
