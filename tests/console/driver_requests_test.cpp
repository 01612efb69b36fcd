// The request road: channel records, the request block, result reporting.
#include "console/screen_io.h"
#include "console_harness.h"
#include "platform/clock.h"
#include "status/show_result.h"
#include "support/case_name.h"

class Requests : public ConsoleTest {};

TEST_F(Requests, BlockNamesTheRecordWordsAndCopiesTheParameters) {
  set_params(5, 11, 12, 13, 14);
  channel_request(5, fn_io_status);
  ASSERT_EQ(fake.requests.size(), 1u);
  const FakeRequest &r = fake.requests[0];
  EXPECT_EQ(r.function, fn_io_status);
  EXPECT_EQ(r.channel, 5);
  EXPECT_EQ(request_block->function_ptr, seg_addr(&channel_table[5].function));
  EXPECT_EQ(request_block->device_ptr, seg_addr(device_number));
  EXPECT_EQ(request_block->result_ptr, seg_addr(&channel_table[5].result));
  EXPECT_EQ(r.params[0], 11);
  EXPECT_EQ(r.params[3], 14);
}

TEST_F(Requests, RequestWithoutParamsPassesThePreviousOnesAndChannelsKeepTheirOwn) {
  set_params(3, 21, 22, 23, 24);
  set_params(4, 31, 32, 33, 34);
  channel_request(3, fn_char_mode);
  channel_request(4, fn_char_mode);
  channel_request(3, fn_flush_input);
  ASSERT_EQ(fake.requests.size(), 3u);
  EXPECT_EQ(fake.requests[1].params[0], 31);
  EXPECT_EQ(fake.requests[2].params[0], 21);
  EXPECT_EQ(fake.requests[2].params[3], 24);
}

TEST_F(Requests, ResultNotWrittenByTheDriverStays) {
  fake.result_for[fn_read_dsr] = 13;
  channel_request(0, fn_read_dsr);
  EXPECT_EQ(channel_table[0].result, 13);
  fake.handlers[fn_dtr_on] = [this](FakeRequest &) {
    fake.set_word(request_block->result_ptr, 13); // as it was: the driver leaves it alone
  };
  channel_request(0, fn_dtr_on);
  EXPECT_EQ(channel_table[0].result, 13);
}

TEST_F(Requests, DelayCountsTwentyMicrosecondsAndIgnoresNonPositiveCounts) {
  uint64_t t0 = clock_now_us();
  delay(0);
  delay(-5);
  EXPECT_EQ(clock_now_us(), t0);
  delay(500);
  EXPECT_EQ(clock_now_us() - t0, 10000u);
}

TEST_F(Requests, ScopedWordsLiveInTheSegmentAndNest) {
  int16_t outer_addr;
  {
    SegWord outer(7);
    outer_addr = outer.addr();
    EXPECT_GT(outer_addr, 0);
    EXPECT_LT(static_cast<uint16_t>(outer_addr), 32768u);
    {
      SegWord inner(9);
      EXPECT_NE(inner.addr(), outer_addr);
      EXPECT_EQ(fake.word(inner.addr()), 9);
    }
    SegWord again(1);
    EXPECT_EQ(outer.get(), 7);
  }
  SegWord reused(0);
  EXPECT_EQ(reused.addr(), outer_addr);
}

struct ResultCase {
  int code;
  const char *text;
  bool waits;
};

class ResultReport : public ConsoleTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultReport, ShowsTheTextOnRowOneAndWaitsOnFailure) {
  const ResultCase &c = GetParam();
  channel_table[2].result = static_cast<int16_t>(c.code);
  cursor_to(10, 12);
  pause_ms(10); // the key comes once the report stands (one typed before may be dropped)
  type("x");
  run([] { show_result(2); });
  EXPECT_EQ(row(1), c.text);
  EXPECT_EQ(cursor_row(), 12);
  EXPECT_EQ(cursor_col(), 10);
  if (c.waits) {
    EXPECT_TRUE(script.empty()) << "a failure waits for a key";
    EXPECT_EQ(row(12), "") << "the key is not echoed";
  } else {
    ASSERT_FALSE(script.empty()) << "success does not wait";
    EXPECT_EQ(script.back().key, 'x') << "success does not wait";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ResultReport,
    ::testing::Values(ResultCase{0, "success", false},
                      ResultCase{13, "error = Port Active  (13),  SPACE", true},
                      ResultCase{5, "error = Illegal Char RQ  ( 5),  SPACE", true},
                      ResultCase{25, "error = No Resources  (25),  SPACE", true},
                      ResultCase{26, "error = ?  (26),  SPACE", true},
                      ResultCase{33, "error = ?  (33),  SPACE", true},
                      ResultCase{99, "Driver is not loaded, SPACE", true},
                      ResultCase{40, "error = ?  (40),  SPACE", true}),
    [](const auto &info) { return test_name_of("result_" + std::to_string(info.param.code)); });

TEST_F(Requests, VanishedDriverReportsNotLoaded) {
  fake.gone = true;
  channel_request(0, fn_read_status);
  EXPECT_EQ(channel_table[0].result, 99);
}

TEST_F(Requests, ErrorTextTableHasAnEntryPerCode) {
  EXPECT_STREQ(error_texts[0], "Illegal Function");
  EXPECT_STREQ(error_texts[21], "Pkt Chans Open");
  EXPECT_STREQ(error_texts[24], "No Resources");
  for (int i = 25; i < error_text_count; ++i)
    EXPECT_STREQ(error_texts[i], "?");
}
