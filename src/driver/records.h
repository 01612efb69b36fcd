// The records that the console and the resident driver share.
//
// Every word here is a 16-bit little-endian value inside the console's 64 KiB data segment.
// The driver never knows these layouts beyond the request block: it is handed offsets (16-bit
// addresses in the segment) and reads or writes the words and buffers they name.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int channel_count = 16;
constexpr int channel_buf_size = 132;
constexpr int channel_buf_capacity = 131; // the largest count ever offered to the driver

struct ChannelRecord {
  int16_t active;
  int16_t channel;
  int16_t function;
  int16_t result;
  int16_t param1;
  int16_t param2;
  int16_t param3;
  int16_t param4;
  int16_t timer_running;
  int16_t state;
  int16_t xmit_ready;
  int16_t recv_ready;
  int16_t first_row;
  int16_t last_row;
  int16_t first_col;
  int16_t last_col;
  uint8_t receive_buf[channel_buf_size];
  uint8_t send_buf[channel_buf_size];
};
static_assert(sizeof(ChannelRecord) == 16 * 2 + 2 * channel_buf_size);

struct RequestBlock {
  int16_t data_segment;
  int16_t function_ptr;
  int16_t device_ptr;
  int16_t channel_ptr;
  int16_t result_ptr;
  int16_t param1;
  int16_t param2;
  int16_t param3;
  int16_t param4;
};
static_assert(sizeof(RequestBlock) == 18);
static_assert(offsetof(RequestBlock, param1) == 10);

struct DeviceStatus {
  int16_t state;
  int16_t version;
  int16_t revision;
  int16_t pad_avail;
  int16_t port;
  int16_t pvcs;
  int16_t reserved[3];
};
static_assert(sizeof(DeviceStatus) == 18);
static_assert(offsetof(DeviceStatus, port) == 8);

struct LineChars {
  int16_t speed;
  int16_t data_bits;
  int16_t parity;
  int16_t stop_bits;
  int16_t xon_xoff;
  int16_t dte;
};
static_assert(sizeof(LineChars) == 12);

// Words that commands hand to the driver by address (counts, causes, flags) are taken from
// this stack inside the segment for as long as the command runs.
constexpr int word_stack_size = 128;

constexpr int segment_size = 65536;

// The layout of the console's data segment. Offset 0 is never a valid address, because a
// parameter word of 0 means "no parameter".
struct DataSegment {
  int16_t unused_null[8];
  RequestBlock request_block;
  int16_t device_number;
  int16_t modem_status;
  DeviceStatus device_status;
  LineChars line_chars;
  ChannelRecord channel_table[channel_count];
  int16_t word_stack[word_stack_size];
};
static_assert(sizeof(DataSegment) < 32768, "every address must fit a positive 16-bit word");
static_assert(offsetof(DataSegment, request_block) != 0);
