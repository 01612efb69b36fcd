#include "console_harness.h"

#include <cstring>

#include "console/window.h"
#include "device/menus.h"
#include "platform/ansi_console.h"
#include "platform/clock.h"
#include "platform/driver_link.h"
#include "platform/io.h"

static ConsoleTest *current = nullptr;
static std::string written;
static uint64_t idle_since_us = 0;

int16_t FakeDriver::word(int16_t addr) const {
  int16_t v;
  memcpy(&v, segment_base + static_cast<uint16_t>(addr), 2);
  return v;
}

void FakeDriver::set_word(int16_t addr, int16_t value) {
  memcpy(segment_base + static_cast<uint16_t>(addr), &value, 2);
}

uint8_t *FakeDriver::bytes(int16_t addr) {
  return segment_base + static_cast<uint16_t>(addr);
}

std::vector<FakeRequest> FakeDriver::of(int function) const {
  std::vector<FakeRequest> out;
  for (const auto &r : requests)
    if (r.function == function) out.push_back(r);
  return out;
}

std::vector<int> FakeDriver::functions() const {
  std::vector<int> out;
  for (const auto &r : requests)
    out.push_back(r.function);
  return out;
}

void FakeDriver::tick(uint64_t now_us) {
  for (int ch = 0; ch < 16; ++ch) {
    if (timer_flag[ch] != 0 && now_us >= timer_expiry_us[ch]) {
      set_word(timer_flag[ch], 0);
      timer_flag[ch] = 0;
    }
  }
}

// The default behaviour of the events: a timer writes 0 into its flag word when its time
// (in sixths of a second) is up; a second timer while one runs is Timer Running (24).
static void default_event(FakeDriver &f, FakeRequest &r, bool arm) {
  RequestBlock &b = *request_block;
  int kind = r.params[0] ? f.word(r.params[0]) : 0;
  int16_t flag_addr = r.params[1] ? f.word(r.params[1]) : 0;
  int ch = r.channel;
  int16_t result = 0;
  if (kind == 1) {
    if (arm) {
      if (f.timer_flag[ch] != 0) {
        result = 24;
      } else {
        int sixths = r.params[2] ? f.word(r.params[2]) : 0;
        f.timer_flag[ch] = flag_addr;
        f.timer_expiry_us[ch] = clock_now_us() + static_cast<uint64_t>(sixths) * 1000000u / 6u;
      }
    } else {
      f.timer_flag[ch] = 0;
    }
  } else if (kind == 2) {
    f.modem_flag = arm ? flag_addr : 0;
  } else if (kind == 3) {
    f.all_sent_flag[ch] = arm ? flag_addr : 0;
  } else {
    result = 23;
  }
  f.set_word(b.result_ptr, result);
}

static int fake_attach() {
  if (!current) return attach_none;
  if (current->fake.attach_result == attach_ok) link_segment_number = current->fake.segment_number;
  return current->fake.attach_result;
}

static void fake_call(int16_t block_offset) {
  FakeDriver &f = current->fake;
  RequestBlock b;
  memcpy(&b, segment_base + static_cast<uint16_t>(block_offset), sizeof b);
  if (f.gone) {
    f.set_word(b.result_ptr, 99);
    return;
  }
  FakeRequest r = {};
  r.function = f.word(b.function_ptr);
  r.channel = f.word(b.channel_ptr);
  int16_t p[4] = {b.param1, b.param2, b.param3, b.param4};
  for (int i = 0; i < 4; ++i) {
    r.params[i] = p[i];
    r.values[i] = p[i] ? f.word(p[i]) : 0;
  }
  r.time_us = clock_now_us();
  EXPECT_EQ(b.data_segment, f.segment_number) << "request block carries the segment number";
  f.requests.push_back(r);
  int fn = r.function;
  f.set_word(b.result_ptr,
             (fn >= 0 && fn < function_count) ? static_cast<int16_t>(f.result_for[fn]) : 1);
  if (fn >= 0 && fn < function_count && f.handlers[fn]) {
    f.handlers[fn](f.requests.back());
  } else if ((fn == fn_arm_event || fn == fn_disarm_event) && f.result_for[fn] == 0) {
    default_event(f, f.requests.back(), fn == fn_arm_event);
  }
}

static int fake_activity_fd() {
  return -1;
}

static int fake_alive() {
  return current && !current->fake.gone ? 1 : 0;
}

static void tick_hook(uint64_t now_us) {
  if (current) current->fake.tick(now_us);
}

static int scripted_poll_key() {
  ConsoleTest &t = *current;
  while (!t.script.empty()) {
    ScriptItem &item = t.script.front();
    if (item.action) {
      auto action = std::move(item.action);
      item.action = nullptr;
      action();
      continue;
    }
    if (item.key >= 0) {
      int k = item.key;
      t.script.pop_front();
      idle_since_us = clock_now_us();
      return k;
    }
    // a pause: no key for its length of virtual time
    if (item.pause_us == 0) {
      t.script.pop_front();
      continue;
    }
    uint64_t step = item.pause_us < 10000 ? item.pause_us : 10000;
    item.pause_us -= step;
    clock_sleep_us(step);
    return no_key;
  }
  if (clock_now_us() - idle_since_us > t.idle_limit_us) {
    ADD_FAILURE() << "the console still waits for keys after the script ended; screen:\n"
                  << t.screen_text();
    throw ProgramEnd{-2};
  }
  clock_sleep_us(10000);
  return no_key;
}

// The keys typed so far are those the script gives before its next pause or action.
static void scripted_drop_keys() {
  ConsoleTest &t = *current;
  while (!t.script.empty() && t.script.front().key >= 0 && !t.script.front().action)
    t.script.pop_front();
}

[[noreturn]] static void scripted_end(int code) {
  throw ProgramEnd{code};
}

static void tap(uint8_t byte) {
  written.push_back(static_cast<char>(byte));
}

void ConsoleTest::SetUp() {
  ASSERT_EQ(segment_init(), 0);
  pc_reset(screen);
  ansi_reset(screen_parser);
  full_window(); // the window corners are a global of the run: every test starts from full
  clock_use_virtual(true);
  clock_set_virtual(1000000);
  clock_tick_hook = tick_hook;
  io_set_direct_output(false);
  io_output_tap = tap;
  io_hooks.poll_key = scripted_poll_key;
  io_hooks.wait_key = nullptr;
  io_hooks.end_program = scripted_end;
  io_hooks.drop_keys = scripted_drop_keys;
  driver_hooks.attach = fake_attach;
  driver_hooks.call = fake_call;
  driver_hooks.activity_fd = fake_activity_fd;
  driver_hooks.alive = fake_alive;
  written.clear();
  current = this;
  // Tests of single commands start as the program does after start-up.
  data_segment = fake.segment_number;
  link_segment_number = fake.segment_number;
  init_channel_table();
}

void ConsoleTest::TearDown() {
  current = nullptr;
  clock_tick_hook = nullptr;
  io_output_tap = nullptr;
}

void ConsoleTest::type(const std::string &keys) {
  for (unsigned char c : keys)
    script.push_back({c, 0, nullptr});
}
void ConsoleTest::key(int code) {
  script.push_back({code, 0, nullptr});
}
void ConsoleTest::pause_ms(uint64_t ms) {
  script.push_back({-1, ms * 1000, nullptr});
}
void ConsoleTest::then(std::function<void()> action) {
  script.push_back({-1, 0, std::move(action)});
}

int ConsoleTest::run(const std::function<void()> &fn) {
  idle_since_us = clock_now_us();
  try {
    fn();
  } catch (const ProgramEnd &e) {
    return e.code;
  }
  return -1;
}

void main_menu();

int ConsoleTest::run_console() {
  // Start-up initialises the table itself: begin from the zeroed segment it finds.
  segment_init();
  return run([] { main_menu(); });
}

std::string ConsoleTest::row(int r) const {
  char text[screen_cols + 1];
  pc_row_text(screen, r - 1, text);
  return text;
}

std::string ConsoleTest::screen_text() const {
  std::string out;
  for (int r = 1; r <= screen_rows; ++r)
    out += std::to_string(r) + "|" + row(r) + "\n";
  return out;
}

uint64_t ConsoleTest::now_ms() const {
  return clock_now_us() / 1000;
}

const std::string &ConsoleTest::output() const {
  return written;
}
