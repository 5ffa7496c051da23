// An owning UTF-8 byte string that crosses the engine boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rtc_types.h"

namespace portable {

class ORVANE_MEDIA_API string {
 public:
  string();
  string(const char* text);  // NOLINT: implicit on purpose, texts pass both ways
  string(const char* data, std::size_t size);
  string(const std::string& text);  // NOLINT
  string(const string& other);
  string(string&& other) noexcept;
  string& operator=(const string& other);
  string& operator=(string&& other) noexcept;
  ~string();

  const char* c_str() const { return data_ != nullptr ? data_ : ""; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string std_string() const { return std::string(c_str(), size_); }
  operator std::string() const { return std_string(); }  // NOLINT
  std::string_view view() const { return std::string_view(c_str(), size_); }

  friend bool operator==(const string& a, const string& b) { return a.view() == b.view(); }

 private:
  void assign(const char* data, std::size_t size);

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

} // namespace portable
