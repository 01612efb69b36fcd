// A queue of bytes in one contiguous buffer: appended at the back, taken from the front. What
// is taken is only counted off, and the rest moved to the start once the taken part is half the
// buffer, so that taking costs no move of the rest every time and appending no allocation once
// the buffer has grown to what the queue holds. (A deque of bytes allocates and frees a node
// for every 512 bytes that pass.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmard {

class ByteQueue {
public:
  size_t size() const { return buf_.size() - head_; }
  bool empty() const { return size() == 0; }
  // The bytes waiting, front first; valid until the queue changes.
  const uint8_t *begin() const { return buf_.data() + head_; }
  const uint8_t *end() const { return buf_.data() + buf_.size(); }
  uint8_t operator[](size_t i) const { return buf_[head_ + i]; }

  void append(const uint8_t *data, size_t n) {
    if (n) buf_.insert(buf_.end(), data, data + n);
  }
  void push_back(uint8_t b) { buf_.push_back(b); }
  // Takes n bytes (at most size()) from the front.
  void pop_front(size_t n) {
    head_ += n < size() ? n : size();
    if (head_ == buf_.size()) {
      buf_.clear();
      head_ = 0;
    } else if (head_ >= buf_.size() / 2) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  // Empties the queue; a large buffer is given back.
  void clear() {
    if (buf_.capacity() > kKeptCapacity)
      std::vector<uint8_t>().swap(buf_);
    else
      buf_.clear();
    head_ = 0;
  }

private:
  static constexpr size_t kKeptCapacity = 64 * 1024;
  std::vector<uint8_t> buf_;
  size_t head_ = 0;
};

} // namespace velmard
