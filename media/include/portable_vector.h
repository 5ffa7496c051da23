// An owning array that crosses the engine boundary; its storage comes from
// portable::new_array.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "portable_array.h"

namespace portable {

template <typename T>
class vector {
 public:
  vector() = default;
  // An empty input allocates nothing and leaves data_ null. T needs a default constructor and copy
  // assignment, since new_array creates the elements before they are assigned.
  explicit vector(const std::vector<T>& items) : data_(nullptr), size_(items.size()) {
    if (size_ > 0) {
      data_ = new_array<T>(size_);
      for (std::size_t i = 0; i < size_; ++i) data_[i] = items[i];
    }
  }
  vector(const vector& other) : vector(other.std_vector()) {}
  vector(vector&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  // Taking the argument by value serves copy and move alike, and makes self-assignment harmless.
  // The swap hands the old array to the parameter, whose destructor frees it.
  vector& operator=(vector other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~vector() { delete_array(data_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The index is not checked; it must be below size().
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  std::vector<T> std_vector() const { return std::vector<T>(begin(), end()); }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

} // namespace portable
