/*
 * An owning character buffer with its length kept beside it. Copies go through assign(), while
 * moves only pass the pointer on and empty or swap the source.
 */
#include "portable_string.h"

#include <cstring>
#include <utility>

#include "portable_array.h"

namespace portable {

string::string() = default;

string::string(const char* text) {
  if (text != nullptr) assign(text, std::strlen(text));
}

string::string(const char* data, std::size_t size) {
  if (data != nullptr) assign(data, size);
}

string::string(const std::string& text) { assign(text.data(), text.size()); }

string::string(const string& other) { assign(other.data_, other.size_); }

string::string(string&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

string& string::operator=(const string& other) {
  // The copy is complete before any member changes; the old buffer then leaves with the local's
  // destructor.
  if (this != &other) {
    string copy(other);
    std::swap(data_, copy.data_);
    std::swap(size_, copy.size_);
  }
  return *this;
}

string& string::operator=(string&& other) noexcept {
  // The former buffer now belongs to the source and is freed when that object goes.
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  return *this;
}

string::~string() { delete_array(data_); }

void string::assign(const char* data, std::size_t size) {
  char* fresh = nullptr;
  if (size > 0) {
    fresh = new_array<char>(size + 1);
    std::memcpy(fresh, data, size);
  }
  // Freed only after the copy, since data may point into the old buffer.
  delete_array(data_);
  data_ = fresh;
  size_ = size;
}

} // namespace portable
