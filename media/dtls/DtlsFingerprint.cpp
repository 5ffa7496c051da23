/*
 * Converts certificate fingerprints between their SDP text and bytes, and compares them with real
 * certificates. parse() reads the announced text, while matches() recomputes the digest through
 * of() with the same hash and compares the two. Both go through digestFor(), which decides the
 * accepted hashes, and both store the name through lower(), so the defaulted operator== does not
 * depend on how the name was typed.
 */
#include "dtls/DtlsFingerprint.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <strings.h>

namespace libwebrtc::dtls {
namespace {

// SDP names to OpenSSL digests; MD5 and MD2 are not accepted any more.
const EVP_MD* digestFor(std::string_view hash) {
  struct Name {
    const char* sdp;
    const EVP_MD* (*md)();
  };
  static const Name kNames[] = {
      {"sha-1", EVP_sha1}, {"sha-224", EVP_sha224}, {"sha-256", EVP_sha256}, {"sha-384", EVP_sha384},
      {"sha-512", EVP_sha512}};
  for (const auto& n : kNames) {
    // A string_view need not end in a zero byte, so the lengths must agree first and the
    // comparison is bounded by them.
    if (hash.size() == std::string_view(n.sdp).size() && strncasecmp(hash.data(), n.sdp, hash.size()) == 0) {
      return n.md();
    }
  }
  return nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

} // namespace

std::optional<DtlsFingerprint> DtlsFingerprint::parse(std::string_view value) {
  const auto space = value.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view hash = value.substr(0, space);
  std::string_view hex = value.substr(space + 1);
  while (!hex.empty() && (hex.back() == ' ' || hex.back() == '\r')) hex.remove_suffix(1);
  const EVP_MD* md = digestFor(hash);
  if (!md) return std::nullopt;
  DtlsFingerprint f;
  f.hash = lower(hash);
  // "XX:XX:...:XX"
  if (hex.size() % 3 != 2) return std::nullopt;
  // n octets take 3n - 1 characters, so after the length check hex[i + 1] exists in every round.
  // For "4A:AD", i = 0 yields 0x4A and wants a colon at index 2; i = 3 yields 0xAD and index 5 is
  // past the end, so no colon is expected. Empty hex has already been refused.
  for (std::size_t i = 0; i < hex.size(); i += 3) {
    const int hi = hexValue(hex[i]);
    const int lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0 || (i + 2 < hex.size() && hex[i + 2] != ':')) return std::nullopt;
    f.digest.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  // For sha-256 this means 32 octets, or 95 characters of text.
  if (f.digest.size() != static_cast<std::size_t>(EVP_MD_get_size(md))) return std::nullopt;
  return f;
}

std::optional<DtlsFingerprint> DtlsFingerprint::of(X509* certificate, std::string_view hash) {
  const EVP_MD* md = digestFor(hash);
  if (!md || !certificate) return std::nullopt;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, md, out, &length) != 1) return std::nullopt;
  return DtlsFingerprint{lower(hash), std::vector<uint8_t>(out, out + length)};
}

std::string DtlsFingerprint::text() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = hash + " ";
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (i) out += ':';
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

bool DtlsFingerprint::matches(X509* certificate) const {
  const auto actual = of(certificate, hash);
  // The sizes go first because CRYPTO_memcmp reads digest.size() bytes from both sides. With a
  // hash that digestFor() does not know, `actual` is empty and nothing matches.
  return actual && actual->digest.size() == digest.size() &&
         CRYPTO_memcmp(actual->digest.data(), digest.data(), digest.size()) == 0;
}

} // namespace libwebrtc::dtls
