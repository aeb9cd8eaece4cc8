// A queue of rows of `width` values each, in a circular buffer that doubles when full: the
// memory of a stream's window of the last rows, bounded by the largest number of rows held at
// once, however long the stream runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vantrel {

template <class T>
class RowRing {
 public:
  explicit RowRing(std::size_t width = 1) : width_(width) {}

  std::size_t width() const { return width_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear() { head_ = count_ = 0; }

  // Row i from the front (0 = the oldest held).
  T* row(std::size_t i) { return data_.data() + ((head_ + i) % capacity_) * width_; }
  const T* row(std::size_t i) const { return data_.data() + ((head_ + i) % capacity_) * width_; }
  T* back() { return row(count_ - 1); }
  const T* back() const { return row(count_ - 1); }

  // A new row at the back, its values left as they were: the caller fills them.
  T* pushBack() {
    if (count_ == capacity_) grow();
    ++count_;
    return back();
  }
  void pushBack(const T* values) { std::copy(values, values + width_, pushBack()); }
  // Drops the n oldest rows (all, when fewer are held).
  void popFront(std::size_t n) {
    n = std::min(n, count_);
    if (capacity_ > 0) head_ = (head_ + n) % capacity_;
    count_ -= n;
  }

 private:
  void grow() {
    const std::size_t capacity = std::max<std::size_t>(16, 2 * capacity_);
    std::vector<T> data(capacity * width_);
    for (std::size_t i = 0; i < count_; ++i) std::copy(row(i), row(i) + width_, &data[i * width_]);
    data_.swap(data);
    capacity_ = capacity;
    head_ = 0;
  }

  std::size_t width_;
  std::vector<T> data_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vantrel
