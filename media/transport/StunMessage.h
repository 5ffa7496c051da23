// A STUN message (RFC 5389) as ICE uses it (RFC 8445 section 7): binding
// requests, responses and indications with their attributes, short-term
// MESSAGE-INTEGRITY (HMAC-SHA1) and FINGERPRINT (CRC-32).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc_types.h"
#include "transport/SocketAddress.h"

namespace libwebrtc::transport {

class ORVANE_MEDIA_API StunMessage {
 public:
  static constexpr uint32_t kMagicCookie = 0x2112A442;
  static constexpr std::size_t kHeaderSize = 20;

  // Message types (method and class together).
  static constexpr uint16_t kBindingRequest = 0x0001;
  static constexpr uint16_t kBindingIndication = 0x0011;
  static constexpr uint16_t kBindingSuccess = 0x0101;
  static constexpr uint16_t kBindingError = 0x0111;

  // Attribute types.
  static constexpr uint16_t kMappedAddress = 0x0001;
  static constexpr uint16_t kUsername = 0x0006;
  static constexpr uint16_t kMessageIntegrity = 0x0008;
  static constexpr uint16_t kErrorCode = 0x0009;
  static constexpr uint16_t kUnknownAttributes = 0x000A;
  static constexpr uint16_t kXorMappedAddress = 0x0020;
  static constexpr uint16_t kPriority = 0x0024;
  static constexpr uint16_t kUseCandidate = 0x0025;
  static constexpr uint16_t kSoftware = 0x8022;
  static constexpr uint16_t kFingerprint = 0x8028;
  static constexpr uint16_t kIceControlled = 0x8029;
  static constexpr uint16_t kIceControlling = 0x802A;

  enum class ParseError : uint8_t {
    kNone,
    kTooShort,           // less than a header
    kNotStun,            // leading bits or magic cookie wrong
    kLengthMismatch,     // length field is not the rest of the datagram, or not a multiple of 4
    kAttributePastEnd,   // an attribute runs past the message
    kBadFingerprint,     // FINGERPRINT present but wrong, or not last
    kBadIntegrityField,  // MESSAGE-INTEGRITY not 20 octets
  };

  enum class Integrity : uint8_t { kMissing, kBad, kGood };

  struct Attribute {
    uint16_t type = 0;
    std::vector<uint8_t> value;
  };

  uint16_t type = 0;
  std::array<uint8_t, 12> transactionId{};
  // In message order; MESSAGE-INTEGRITY and FINGERPRINT are not kept here
  // (see `hasIntegrity` and `hasFingerprint`), and attributes after
  // MESSAGE-INTEGRITY are ignored as RFC 5389 section 15.4 says.
  std::vector<Attribute> attributes;

  // Fills `out` only on success. A FINGERPRINT is checked here; the integrity
  // needs the key and is checked by `checkIntegrity`.
  static ParseError parse(std::span<const uint8_t> data, StunMessage& out);
  // The wire form; with a key, MESSAGE-INTEGRITY over it, then FINGERPRINT
  // when asked. Empty when it would not fit the 16-bit length.
  std::vector<uint8_t> serialize(std::span<const uint8_t> integrityKey = {}, bool fingerprint = true) const;

  bool hasIntegrity() const { return integrityOffset_ != 0; }
  bool hasFingerprint() const { return hasFingerprint_; }
  // Of a parsed message, with the short-term key (the password's octets).
  Integrity checkIntegrity(std::span<const uint8_t> key) const;

  const Attribute* find(uint16_t attributeType) const;
  void add(uint16_t attributeType, std::span<const uint8_t> value);
  void addText(uint16_t attributeType, std::string_view text);
  void addXorAddress(uint16_t attributeType, const SocketAddress& address);
  std::optional<SocketAddress> xorAddress(uint16_t attributeType) const;
  void addErrorCode(int code, std::string_view reason);
  // The code (300 to 699) of an ERROR-CODE attribute.
  std::optional<int> errorCode() const;
  std::optional<std::string> text(uint16_t attributeType) const;
  // Comprehension-required attributes (below 0x8000) this code does not know.
  std::vector<uint16_t> unknownRequired() const;

  // 96 random bits (RFC 8489 section 6) for a new request.
  static std::array<uint8_t, 12> newTransactionId();

  static bool isRequest(uint16_t type) { return (type & 0x0110) == 0x0000; }
  static bool isIndication(uint16_t type) { return (type & 0x0110) == 0x0010; }
  static uint16_t method(uint16_t type) {
    return static_cast<uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
  }

 private:
  std::vector<uint8_t> raw_;         // the parsed datagram, for the integrity check
  std::size_t integrityOffset_ = 0;  // where MESSAGE-INTEGRITY starts; 0 for none
  bool hasFingerprint_ = false;
};

ORVANE_MEDIA_API const char* toString(StunMessage::ParseError error);

} // namespace libwebrtc::transport
