// An SRTP master key and salt (30 octets). Wiped when destroyed; compared in
// constant time; never printed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "rtc_types.h"

namespace libwebrtc::srtp {

class ORVANE_MEDIA_API KeyMaterial {
 public:
  static constexpr std::size_t kKeySize = 16;
  static constexpr std::size_t kSaltSize = 14;
  static constexpr std::size_t kSize = kKeySize + kSaltSize;

  KeyMaterial() = default;
  explicit KeyMaterial(std::span<const uint8_t, kSize> bytes);
  KeyMaterial(const KeyMaterial& other) = default;
  KeyMaterial& operator=(const KeyMaterial& other) = default;
  ~KeyMaterial();

  // Fresh material from the cryptographic random source; empty if it fails.
  static std::optional<KeyMaterial> random();

  std::span<const uint8_t, kSize> bytes() const { return bytes_; }

  bool operator==(const KeyMaterial& other) const;

 private:
  std::array<uint8_t, kSize> bytes_{};
};

} // namespace libwebrtc::srtp
