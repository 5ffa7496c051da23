// A certificate fingerprint as a=fingerprint carries it (RFC 8122):
// "<hash> <hex octets separated by colons>", for example "sha-256 4A:AD:...".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc_types.h"

typedef struct x509_st X509;

namespace libwebrtc::dtls {

struct ORVANE_MEDIA_API DtlsFingerprint {
  std::string hash;             // lower case: sha-1, sha-224, sha-256, sha-384, sha-512
  std::vector<uint8_t> digest;

  // Empty for an unknown hash, malformed hex, or a digest of the wrong length.
  static std::optional<DtlsFingerprint> parse(std::string_view value);
  // The fingerprint of `certificate` with `hash`; empty when the hash is unknown.
  static std::optional<DtlsFingerprint> of(X509* certificate, std::string_view hash);
  std::string text() const;
  // The certificate has this fingerprint (the digest compared in constant time).
  bool matches(X509* certificate) const;

  bool operator==(const DtlsFingerprint&) const = default;
};

} // namespace libwebrtc::dtls
