// The console's data segment: 64 KiB of shared memory (a memfd mapped shared) that the driver
// maps too. Addresses handed to the driver are 16-bit offsets into it.
#pragma once

#include <cstdint>

#include "driver/records.h"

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
