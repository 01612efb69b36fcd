// The records of the data segment that the console and the driver both read and write.
//
// Every word is a 16-bit little-endian value inside the console's 64 KiB data segment; an
// address is a 16-bit offset in it, and 0 means "none". The driver knows the request block and
// the device areas; the channel record is the console's, the driver only reads and writes the
// words and buffers whose addresses a request hands it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int segment_size = 65536;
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
static_assert(offsetof(ChannelRecord, param1) == 8);
static_assert(offsetof(ChannelRecord, timer_running) == 16);
static_assert(offsetof(ChannelRecord, receive_buf) == 32);

// The block whose offset a driver call hands over.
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
static_assert(offsetof(RequestBlock, function_ptr) == 2);
static_assert(offsetof(RequestBlock, result_ptr) == 8);
static_assert(offsetof(RequestBlock, param1) == 10);
static_assert(offsetof(RequestBlock, param4) == 16);

// Filled by the read device status request; reset port reads its port.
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
static_assert(offsetof(DeviceStatus, pvcs) == 10);

// Read by the set line characteristics request, filled by the read request.
struct LineChars {
  int16_t speed;     // code 0-7; 7 = 9600 bit/s
  int16_t data_bits; // 5-8
  int16_t parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int16_t stop_bits; // code 0-2
  int16_t xon_xoff;  // 0 off, 1 on
  int16_t dte;       // 1 DTE, 0 DCE
};
static_assert(sizeof(LineChars) == 12);
static_assert(offsetof(LineChars, xon_xoff) == 8);
static_assert(offsetof(LineChars, dte) == 10);
