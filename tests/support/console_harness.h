// Runs console code against a scripted keyboard, the screen model, the virtual clock and a
// fake driver that records every request with the words its parameters point at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "driver/channel.h"
#include "platform/pc_screen.h"

struct FakeRequest {
  int function;
  int channel;
  int16_t params[4];
  int16_t values[4]; // the word at each non-zero parameter address when the request came
  uint64_t time_us;
};

class FakeDriver {
public:
  std::vector<FakeRequest> requests;
  // Per function code: called after recording; sets results and outputs. Default: result 0,
  // plus the timer and event behaviour described in console_harness.cpp.
  std::function<void(FakeRequest &)> handlers[function_count];
  int result_for[function_count] = {}; // result stored when no handler overrides it
  int attach_result = 1;               // an AttachResult
  int16_t segment_number = 0x2a;       // given at attach
  bool gone = false;                   // answer every call with 99, as a vanished driver

  // Armed events (addresses of the flag words; 0 when not armed).
  int16_t timer_flag[16] = {};
  uint64_t timer_expiry_us[16] = {};
  int16_t modem_flag = 0;
  int16_t all_sent_flag[16] = {};

  int16_t word(int16_t addr) const;
  void set_word(int16_t addr, int16_t value);
  uint8_t *bytes(int16_t addr);
  // The requests with this function code, in order.
  std::vector<FakeRequest> of(int function) const;
  // The function codes of all requests, in order.
  std::vector<int> functions() const;
  // Called on every virtual clock step: expires timers.
  void tick(uint64_t now_us);
};

struct ProgramEnd {
  int code;
};

struct ScriptItem {
  int key;                      // a key code, or -1 for a pause
  uint64_t pause_us;            // for a pause: how long poll_key reports no key
  std::function<void()> action; // run when reached (before the key), may be empty
};

class ConsoleTest : public ::testing::Test {
public:
  void SetUp() override;
  void TearDown() override;

  // Script: typed keys (a string of bytes), single key codes, pauses and actions.
  void type(const std::string &keys);
  void key(int code);
  void pause_ms(uint64_t ms);
  void then(std::function<void()> action);

  // Runs fn with the script; returns the exit code when the program ended, else -1. Fails
  // the test when the script has run out and the console has waited 10 virtual minutes more.
  int run(const std::function<void()> &fn);
  // Runs the whole program from start-up.
  int run_console();

  std::string row(int row_1based) const; // screen row text, trailing blanks trimmed
  std::string screen_text() const;       // every row, for failure messages
  int cursor_row() const { return screen.row + 1; }
  int cursor_col() const { return screen.col + 1; }
  uint32_t bells() const { return screen.bells; }
  uint64_t now_ms() const;
  const std::string &output() const; // every byte the console wrote, in order

public:
  FakeDriver fake;
  std::deque<ScriptItem> script;
  uint64_t idle_limit_us = 600ull * 1000000ull;
};
