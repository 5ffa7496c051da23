/*
 * Copies, generates, compares and wipes the 30 octets of an SRTP master key and salt with
 * OpenSSL's help.
 */
#include "srtp/KeyMaterial.h"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace libwebrtc::srtp {

KeyMaterial::KeyMaterial(std::span<const uint8_t, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

KeyMaterial::~KeyMaterial() {
  // A plain memset could be optimised away here, because the object is about to die.
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

std::optional<KeyMaterial> KeyMaterial::random() {
  KeyMaterial key;
  if (RAND_bytes(key.bytes_.data(), static_cast<int>(key.bytes_.size())) != 1) return std::nullopt;
  return key;
}

bool KeyMaterial::operator==(const KeyMaterial& other) const {
  return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), kSize) == 0;
}

} // namespace libwebrtc::srtp
