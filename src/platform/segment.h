// The console's data segment: 64 KiB of shared memory (a memfd mapped shared) that the driver
// maps too. Addresses handed to the driver are 16-bit offsets into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/records.h"

// Words that commands hand to the driver by address (counts, causes, flags) are taken from
// this stack inside the segment for as long as the command runs.
constexpr int word_stack_size = 128;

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

extern uint8_t *segment_base;
extern int segment_fd;

// Creates and maps the segment once (zeroed); later calls zero it again. 0 on success.
int segment_create();

inline DataSegment &segment() {
  return *reinterpret_cast<DataSegment *>(segment_base);
}

// The address (offset) of a word or buffer inside the segment.
inline int16_t seg_addr(const void *p) {
  return static_cast<int16_t>(static_cast<const uint8_t *>(p) - segment_base);
}
inline void *seg_ptr(int16_t addr) {
  return segment_base + static_cast<uint16_t>(addr);
}

// Words the driver writes at event time are read and written with atomic accesses.
inline int16_t load_word(const int16_t &w) {
  return __atomic_load_n(&w, __ATOMIC_ACQUIRE);
}
inline void store_word(int16_t &w, int16_t v) {
  __atomic_store_n(&w, v, __ATOMIC_RELEASE);
}
