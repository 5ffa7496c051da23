// Network byte order helpers for the packet readers and writers. Callers check
// lengths before reading.
#pragma once

#include <cstdint>
#include <vector>

namespace libwebrtc::rtp {

// Works octet by octet, so the pointer needs no alignment and the host's byte order does not
// matter: 0x12, 0x34 reads as 0x1234.
class ByteIo {
 public:
  static uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
  static uint32_t read24(const uint8_t* p) {
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
  static uint32_t read32(const uint8_t* p) {
    // Widened before shifting, as an octet of 0x80 or more moved up 24 bits would overflow a
    // signed int.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  static void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  // The top eight bits of the value are dropped.
  static void put24(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
  }
  static void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
  }
};

} // namespace libwebrtc::rtp
