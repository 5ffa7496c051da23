/*
 * Converts STUN messages between wire bytes and a list of attributes, and computes the two checks
 * that protect them. Parsing validates the framing and the fingerprint at once, but only notes
 * where the integrity attribute starts and keeps the raw bytes, because verifying it needs a key
 * that the caller supplies later. Serializing works the other way: attributes first, then
 * integrity, then fingerprint, each computed over everything before it with the length field
 * already counting the new attribute. The XOR address methods mix in the transaction id, so it
 * must be set before an IPv6 address is added.
 */
#include "transport/StunMessage.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace libwebrtc::transport {

namespace {

constexpr uint32_t kFingerprintXor = 0x5354554E;
constexpr std::size_t kIntegritySize = 20;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t* p) {
  // Each octet is widened before the shift, since a large first octet shifted by 24 would overflow
  // a signed int.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v));
}
// Overwrites two octets that must already exist; the length field is patched this way once the
// size is known.
void set16(std::vector<uint8_t>& out, std::size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v >> 8);
  out[at + 1] = static_cast<uint8_t>(v);
}

uint32_t crc(std::span<const uint8_t> data) {
  return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

std::array<uint8_t, kIntegritySize> hmacSha1(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  std::array<uint8_t, kIntegritySize> mac{};
  unsigned int length = 0;
  // An empty span may carry a null pointer, so a zero-length key is passed with a real address
  // instead.
  static const uint8_t kNoKey = 0;
  HMAC(EVP_sha1(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
       mac.data(), &length);
  return mac;
}

// Consulted only for types below 0x8000, which is why optional ones such as kSoftware are not
// listed.
bool known(uint16_t type) {
  switch (type) {
    case StunMessage::kMappedAddress:
    case StunMessage::kUsername:
    case StunMessage::kMessageIntegrity:
    case StunMessage::kErrorCode:
    case StunMessage::kUnknownAttributes:
    case StunMessage::kXorMappedAddress:
    case StunMessage::kPriority:
    case StunMessage::kUseCandidate:
    case 0x000C:  // CHANNEL-NUMBER
    case 0x000D:  // LIFETIME
    case 0x0012:  // XOR-PEER-ADDRESS
    case 0x0013:  // DATA
    case 0x0014:  // REALM
    case 0x0015:  // NONCE
    case 0x0016:  // XOR-RELAYED-ADDRESS
    case 0x0019:  // REQUESTED-TRANSPORT
      return true;
    default:
      return false;
  }
}

} // namespace

const char* toString(StunMessage::ParseError error) {
  switch (error) {
    case StunMessage::ParseError::kNone: return "none";
    case StunMessage::ParseError::kTooShort: return "shorter than a STUN header";
    case StunMessage::ParseError::kNotStun: return "not STUN";
    case StunMessage::ParseError::kLengthMismatch: return "length field does not match";
    case StunMessage::ParseError::kAttributePastEnd: return "attribute past the end";
    case StunMessage::ParseError::kBadFingerprint: return "bad fingerprint";
    case StunMessage::ParseError::kBadIntegrityField: return "bad message-integrity field";
  }
  return "unknown";
}

StunMessage::ParseError StunMessage::parse(std::span<const uint8_t> data, StunMessage& out) {
  if (data.size() < kHeaderSize) return ParseError::kTooShort;
  const uint8_t* p = data.data();
  if ((p[0] & 0xC0) != 0 || get32(p + 4) != kMagicCookie) return ParseError::kNotStun;
  const std::size_t length = get16(p + 2);
  // The length excludes the header: a 48-octet datagram must say 28. Trailing bytes are refused as
  // well as missing ones.
  if (length % 4 != 0 || kHeaderSize + length != data.size()) return ParseError::kLengthMismatch;

  // Parsing fills a local message, so an error halfway leaves the caller's `out` untouched.
  StunMessage m;
  m.type = get16(p);
  std::copy(p + 8, p + 20, m.transactionId.begin());
  std::size_t at = kHeaderSize;
  bool afterIntegrity = false;
  while (at < data.size()) {
    if (data.size() - at < 4) return ParseError::kAttributePastEnd;
    const uint16_t attrType = get16(p + at);
    const std::size_t attrLength = get16(p + at + 2);
    // Values are padded to four octets but the length field is not: 5 gives (5 + 3) & ~3 = 8. The
    // sum is made in size_t, so 65535 does not wrap.
    const std::size_t padded = (attrLength + 3) & ~std::size_t{3};
    // Comparing with what remains, after the 4-octet attribute header was shown to fit, keeps the
    // subtraction from going below zero.
    if (data.size() - at - 4 < padded) return ParseError::kAttributePastEnd;
    const std::span<const uint8_t> value(p + at + 4, attrLength);
    if (attrType == kFingerprint) {
      // It takes 8 octets and must end the message. The header's length therefore already counts
      // it, and the CRC can run over the received bytes unchanged.
      if (attrLength != 4 || at + 8 != data.size()) return ParseError::kBadFingerprint;
      if ((crc(data.first(at)) ^ kFingerprintXor) != get32(value.data())) return ParseError::kBadFingerprint;
      m.hasFingerprint_ = true;
    } else if (attrType == kMessageIntegrity && !afterIntegrity) {
      if (attrLength != kIntegritySize) return ParseError::kBadIntegrityField;
      // Attributes start at 20 or later, so offset 0 is free to mean that there is no integrity.
      m.integrityOffset_ = at;
      afterIntegrity = true;
    } else if (!afterIntegrity) {
      m.attributes.push_back({attrType, std::vector<uint8_t>(value.begin(), value.end())});
    }
    at += 4 + padded;
  }
  if (m.integrityOffset_ != 0) m.raw_.assign(data.begin(), data.end());
  out = std::move(m);
  return ParseError::kNone;
}

StunMessage::Integrity StunMessage::checkIntegrity(std::span<const uint8_t> key) const {
  // The size test keeps the reads below inside the raw bytes.
  if (integrityOffset_ == 0 || raw_.size() < integrityOffset_ + 4 + kIntegritySize) return Integrity::kMissing;
  // The length field covers the message up to and including the integrity.
  std::vector<uint8_t> covered(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(integrityOffset_));
  // A fingerprint may follow, so the received length can be too large for the HMAC. With integrity
  // at offset 60 the field becomes 60 + 4 + 20 - 20 = 64.
  set16(covered, 2, static_cast<uint16_t>(integrityOffset_ + 4 + kIntegritySize - kHeaderSize));
  const auto mac = hmacSha1(key, covered);
  // This comparison takes the same time wherever the first difference lies, so timing does not
  // reveal how much of a MAC matched.
  return CRYPTO_memcmp(mac.data(), raw_.data() + integrityOffset_ + 4, kIntegritySize) == 0 ? Integrity::kGood
                                                                                            : Integrity::kBad;
}

std::vector<uint8_t> StunMessage::serialize(std::span<const uint8_t> integrityKey, bool fingerprint) const {
  std::vector<uint8_t> out;
  put16(out, type);
  put16(out, 0);
  put32(out, kMagicCookie);
  out.insert(out.end(), transactionId.begin(), transactionId.end());
  for (const auto& a : attributes) {
    if (a.value.size() > 0xFFFF) continue;
    put16(out, a.type);
    put16(out, static_cast<uint16_t>(a.value.size()));
    out.insert(out.end(), a.value.begin(), a.value.end());
    // The header is 20 octets and each attribute ends aligned, so rounding the total pads just
    // this value: 5 octets gain three zeros.
    out.resize((out.size() + 3) & ~std::size_t{3}, 0);
  }
  if (!integrityKey.empty()) {
    // The length must count the 24 octets of integrity before the HMAC runs, as `checkIntegrity`
    // expects. A 40-octet message gets 40 + 24 - 20 = 44.
    set16(out, 2, static_cast<uint16_t>(out.size() + 4 + kIntegritySize - kHeaderSize));
    const auto mac = hmacSha1(integrityKey, out);
    put16(out, kMessageIntegrity);
    put16(out, kIntegritySize);
    out.insert(out.end(), mac.begin(), mac.end());
  }
  if (fingerprint) {
    // Likewise the CRC covers a length that includes the 8 octets of the fingerprint: 64 octets so
    // far give 52.
    set16(out, 2, static_cast<uint16_t>(out.size() + 8 - kHeaderSize));
    const uint32_t value = crc(out) ^ kFingerprintXor;
    put16(out, kFingerprint);
    put16(out, 4);
    put32(out, value);
  }
  // The length field has 16 bits.
  if (out.size() - kHeaderSize > 0xFFFF) return {};
  // Sets the length when neither check was added; otherwise it writes the same value again.
  set16(out, 2, static_cast<uint16_t>(out.size() - kHeaderSize));
  return out;
}

// Returns the first match. The pointer goes into `attributes`, so adding an attribute may
// invalidate it.
const StunMessage::Attribute* StunMessage::find(uint16_t attributeType) const {
  for (const auto& a : attributes) {
    if (a.type == attributeType) return &a;
  }
  return nullptr;
}

void StunMessage::add(uint16_t attributeType, std::span<const uint8_t> value) {
  attributes.push_back({attributeType, std::vector<uint8_t>(value.begin(), value.end())});
}

void StunMessage::addText(uint16_t attributeType, std::string_view text) {
  add(attributeType, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void StunMessage::addXorAddress(uint16_t attributeType, const SocketAddress& address) {
  std::vector<uint8_t> v;
  v.push_back(0);
  v.push_back(address.isV6() ? 0x02 : 0x01);
  // Port 5004 is 0x138C, and XOR with the cookie's upper half 0x2112 gives 0x329E.
  put16(v, static_cast<uint16_t>(address.port() ^ (kMagicCookie >> 16)));
  std::array<uint8_t, 16> mask{};
  mask[0] = kMagicCookie >> 24;
  mask[1] = (kMagicCookie >> 16) & 0xFF;
  mask[2] = (kMagicCookie >> 8) & 0xFF;
  mask[3] = kMagicCookie & 0xFF;
  // IPv4 uses the first four mask octets, the cookie; IPv6 uses all sixteen, so its result depends
  // on the transaction id.
  std::copy(transactionId.begin(), transactionId.end(), mask.begin() + 4);
  if (address.isV6()) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address.sockaddrPtr());
    for (std::size_t i = 0; i < 16; ++i) v.push_back(in6->sin6_addr.s6_addr[i] ^ mask[i]);
  } else {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address.sockaddrPtr());
    const auto* bytes = reinterpret_cast<const uint8_t*>(&in->sin_addr.s_addr);
    for (std::size_t i = 0; i < 4; ++i) v.push_back(bytes[i] ^ mask[i]);
  }
  add(attributeType, v);
}

std::optional<SocketAddress> StunMessage::xorAddress(uint16_t attributeType) const {
  const Attribute* a = find(attributeType);
  if (a == nullptr || a->value.size() < 4) return std::nullopt;
  const uint8_t family = a->value[1];
  const std::size_t size = family == 0x01 ? 4 : family == 0x02 ? 16 : 0;
  // The length must fit the family exactly: 8 octets for IPv4, 20 for IPv6.
  if (size == 0 || a->value.size() != 4 + size) return std::nullopt;
  const auto port = static_cast<uint16_t>(get16(a->value.data() + 2) ^ (kMagicCookie >> 16));
  std::array<uint8_t, 16> mask{};
  mask[0] = kMagicCookie >> 24;
  mask[1] = (kMagicCookie >> 16) & 0xFF;
  mask[2] = (kMagicCookie >> 8) & 0xFF;
  mask[3] = kMagicCookie & 0xFF;
  std::copy(transactionId.begin(), transactionId.end(), mask.begin() + 4);
  uint8_t raw[16] = {};
  // XOR undoes itself, so the mask that hid the address restores it.
  for (std::size_t i = 0; i < size; ++i) raw[i] = a->value[4 + i] ^ mask[i];
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(size == 4 ? AF_INET : AF_INET6, raw, text, sizeof text) == nullptr) return std::nullopt;
  return SocketAddress::parse(text, port);
}

void StunMessage::addErrorCode(int code, std::string_view reason) {
  // The hundreds and the rest travel in separate octets: 487 becomes 4 and 87.
  std::vector<uint8_t> v{0, 0, static_cast<uint8_t>((code / 100) & 0x07), static_cast<uint8_t>(code % 100)};
  v.insert(v.end(), reason.begin(), reason.end());
  add(kErrorCode, v);
}

std::optional<int> StunMessage::errorCode() const {
  const Attribute* a = find(kErrorCode);
  if (a == nullptr || a->value.size() < 4) return std::nullopt;
  const int code = (a->value[2] & 0x07) * 100 + a->value[3];
  // The last octet needs its own test: 3 and 150 would add up to 450 and pass the range.
  if (code < 300 || code > 699 || a->value[3] > 99) return std::nullopt;
  return code;
}

std::optional<std::string> StunMessage::text(uint16_t attributeType) const {
  const Attribute* a = find(attributeType);
  if (a == nullptr) return std::nullopt;
  return std::string(a->value.begin(), a->value.end());
}

std::vector<uint16_t> StunMessage::unknownRequired() const {
  std::vector<uint16_t> unknown;
  for (const auto& a : attributes) {
    // A type that occurs twice is reported once, in order of first appearance.
    if (a.type < 0x8000 && !known(a.type) &&
        std::find(unknown.begin(), unknown.end(), a.type) == unknown.end()) {
      unknown.push_back(a.type);
    }
  }
  return unknown;
}

std::array<uint8_t, 12> StunMessage::newTransactionId() {
  std::array<uint8_t, 12> id{};
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
    // Only collisions would follow; the answers still authenticate.
    static std::atomic<uint64_t> counter{0};
    // The atomic increment gives concurrent callers different numbers, spread over the first eight
    // octets, lowest first.
    const uint64_t n = ++counter;
    for (std::size_t i = 0; i < 8; ++i) id[i] = static_cast<uint8_t>(n >> (8 * i));
  }
  return id;
}

} // namespace libwebrtc::transport
