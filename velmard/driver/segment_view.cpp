#include "segment_view.h"

#include <cstring>

namespace velmard {

// Words are little-endian on the wire of the segment; the driver runs on little-endian hosts
// only, so a word is its two bytes in memory order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the segment holds little-endian words");

bool SegmentView::get_word(uint32_t offset, int16_t *value) const {
  if (!fits(offset, 2)) return false;
  if (offset % 2 == 0) {
    *value = __atomic_load_n(reinterpret_cast<const int16_t *>(base_ + offset), __ATOMIC_ACQUIRE);
  } else {
    memcpy(value, base_ + offset, 2);
  }
  return true;
}

bool SegmentView::put_word(uint32_t offset, int16_t value) {
  if (!fits(offset, 2)) return false;
  if (offset % 2 == 0)
    __atomic_store_n(reinterpret_cast<int16_t *>(base_ + offset), value, __ATOMIC_RELEASE);
  else
    memcpy(base_ + offset, &value, 2);
  return true;
}

bool SegmentView::merge_word(uint32_t offset, int16_t value, int16_t keep) {
  if (!fits(offset, 2)) return false;
  if (offset % 2 == 0) {
    auto *w = reinterpret_cast<int16_t *>(base_ + offset);
    int16_t old = __atomic_load_n(w, __ATOMIC_ACQUIRE);
    while (!__atomic_compare_exchange_n(w, &old, static_cast<int16_t>(value | (old & keep)), true,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
  } else {
    int16_t old;
    memcpy(&old, base_ + offset, 2);
    const int16_t v = static_cast<int16_t>(value | (old & keep));
    memcpy(base_ + offset, &v, 2);
  }
  return true;
}

bool SegmentView::get_bytes(uint32_t offset, uint8_t *out, uint32_t length) const {
  if (!fits(offset, length)) return false;
  if (length) memcpy(out, base_ + offset, length);
  return true;
}

bool SegmentView::put_bytes(uint32_t offset, const uint8_t *in, uint32_t length) {
  if (!fits(offset, length)) return false;
  if (length) memcpy(base_ + offset, in, length);
  return true;
}

} // namespace velmard
