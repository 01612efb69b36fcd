// The one way the driver touches an attached console's data segment.
//
// Every access names an offset and a length, both checked against the segment's size before a
// byte is read or written. Words are 16-bit little-endian; aligned words are read and written
// with atomic accesses, because the console reads words that the driver writes at event time
// while its own loops run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "proto/records.h"

namespace velmard {

class SegmentView {
public:
  static constexpr uint32_t kSize = segment_size;

  SegmentView() = default;
  explicit SegmentView(uint8_t *base) : base_(base) {}

  bool attached() const { return base_ != nullptr; }
  bool fits(uint32_t offset, uint32_t length) const {
    return base_ && offset <= kSize && length <= kSize - offset;
  }
  // An address as the console hands it over: a non-zero 16-bit offset (0 means "none").
  bool address_fits(uint16_t address, uint32_t length) const {
    return address != 0 && fits(address, length);
  }

  // The bytes at offset, length of them, in place: for a record that is written in its own way
  // (the status board), or bytes copied once, straight to where they go; nullptr when they do
  // not fit.
  void *area(uint32_t offset, uint32_t length) {
    return fits(offset, length) ? base_ + offset : nullptr;
  }
  bool get_word(uint32_t offset, int16_t *value) const;
  bool put_word(uint32_t offset, int16_t value);
  // Stores value with the bits of keep that are set in the word now, in one atomic step (a
  // word the console clears bits of while the driver sets others).
  bool merge_word(uint32_t offset, int16_t value, int16_t keep);
  bool get_bytes(uint32_t offset, uint8_t *out, uint32_t length) const;
  bool put_bytes(uint32_t offset, const uint8_t *in, uint32_t length);
  // A record of words (RequestBlock, LineChars, ...), read or written word by word as
  // get_word and put_word do.
  template <class Record> bool get_record(uint32_t offset, Record *out) const;
  template <class Record> bool put_record(uint32_t offset, const Record &in);

private:
  uint8_t *base_ = nullptr;
};

template <class Record> bool SegmentView::get_record(uint32_t offset, Record *out) const {
  static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) % 2 == 0);
  if (!fits(offset, sizeof(Record))) return false;
  int16_t w[sizeof(Record) / 2];
  for (size_t i = 0; i < sizeof(Record) / 2; ++i)
    get_word(offset + 2 * static_cast<uint32_t>(i), &w[i]);
  memcpy(out, w, sizeof(Record));
  return true;
}

template <class Record> bool SegmentView::put_record(uint32_t offset, const Record &in) {
  static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) % 2 == 0);
  if (!fits(offset, sizeof(Record))) return false;
  int16_t w[sizeof(Record) / 2];
  memcpy(w, &in, sizeof(Record));
  for (size_t i = 0; i < sizeof(Record) / 2; ++i)
    put_word(offset + 2 * static_cast<uint32_t>(i), w[i]);
  return true;
}

} // namespace velmard
