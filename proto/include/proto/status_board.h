// The status board: what the driver would answer, for each channel, to the I/O status request
// and to the channel state request, published by the driver in the console's segment after
// every request it serves and every pass of its loop. A console that reads it answers those
// two requests itself, without a round trip to the driver: a loop that asks for them on every
// line then costs one request per line, not three.
//
// The board is written by the driver only and read by the console only. A sequence word makes
// a read whole: it is odd while the driver writes, and a read that saw it change (or odd) is
// not used; the console then makes the request after all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/records.h"

namespace board {

// "VBD1": the board is kept. The console zeroes the board before it attaches, so that a board
// left by an earlier driver is not read.
constexpr uint32_t magic = 0x31444256;

// Where the board lies in the segment: in the half that the console's 16-bit addresses do not
// reach, so that it is apart from every record the console hands to the driver.
constexpr uint32_t offset = 0x8000;

struct Channel {
  // What the I/O status request writes.
  int16_t in_count;
  int16_t in_state;
  int16_t out_state;
  // What the channel state request writes, while no clearing waits to be reported.
  int16_t state;
  int16_t cause;
  // 1 while a clearing waits to be reported: the driver reports it once, in the answer to a
  // request, so the channel state request must go to the driver then.
  int16_t clearing_unreported;
};

struct Board {
  uint32_t magic;
  uint32_t seq; // odd while the driver writes
  Channel ch[channel_count];
};
static_assert(offset % alignof(Board) == 0);
static_assert(offset + sizeof(Board) <= segment_size);

// The driver's side: writes every channel's words.
inline void publish(Board *b, const Channel (&now)[channel_count]) {
  const uint32_t s = __atomic_load_n(&b->seq, __ATOMIC_RELAXED) | 1u;
  __atomic_store_n(&b->seq, s, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
  for (int i = 0; i < channel_count; ++i) {
    Channel &c = b->ch[i];
    const Channel &n = now[i];
    __atomic_store_n(&c.in_count, n.in_count, __ATOMIC_RELAXED);
    __atomic_store_n(&c.in_state, n.in_state, __ATOMIC_RELAXED);
    __atomic_store_n(&c.out_state, n.out_state, __ATOMIC_RELAXED);
    __atomic_store_n(&c.state, n.state, __ATOMIC_RELAXED);
    __atomic_store_n(&c.cause, n.cause, __ATOMIC_RELAXED);
    __atomic_store_n(&c.clearing_unreported, n.clearing_unreported, __ATOMIC_RELAXED);
  }
  __atomic_store_n(&b->seq, s + 1, __ATOMIC_RELEASE);
  __atomic_store_n(&b->magic, magic, __ATOMIC_RELEASE);
}

// The console's side: true when channel ch's words were read whole, from a board the driver
// keeps, between two of its writes.
inline bool read(const Board *b, int ch, Channel *out) {
  if (ch < 0 || ch >= channel_count) return false;
  if (__atomic_load_n(&b->magic, __ATOMIC_ACQUIRE) != magic) return false;
  const uint32_t s0 = __atomic_load_n(&b->seq, __ATOMIC_ACQUIRE);
  if (s0 & 1u) return false;
  const Channel &c = b->ch[ch];
  out->in_count = __atomic_load_n(&c.in_count, __ATOMIC_RELAXED);
  out->in_state = __atomic_load_n(&c.in_state, __ATOMIC_RELAXED);
  out->out_state = __atomic_load_n(&c.out_state, __ATOMIC_RELAXED);
  out->state = __atomic_load_n(&c.state, __ATOMIC_RELAXED);
  out->cause = __atomic_load_n(&c.cause, __ATOMIC_RELAXED);
  out->clearing_unreported = __atomic_load_n(&c.clearing_unreported, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  return __atomic_load_n(&b->seq, __ATOMIC_RELAXED) == s0;
}

} // namespace board
