// A stream of VP8 RTP payloads as a peer may send them: each record is a
// length octet, a control octet (marker, sequence and timestamp steps) and
// the payload. Every payload is read, and the stream is put back into
// frames. Must never crash or grow past the assembler's limits; a frame that
// comes out is packetised again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vp8/Vp8FrameAssembler.h"
#include "vp8/Vp8Payload.h"

using namespace libwebrtc::vp8;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Vp8FrameAssembler assembler;
  uint16_t sequence = 0xfff0;
  uint32_t timestamp = 0xffffff00u;
  std::size_t at = 0;
  while (size - at >= 2) {
    const std::size_t length = data[at];
    const uint8_t control = data[at + 1];
    at += 2;
    const std::size_t n = length < size - at ? length : size - at;
    const std::span<const uint8_t> payload(data + at, n);
    at += n;

    if (const auto p = Vp8Payload::parse(payload); p && p->data.empty()) __builtin_trap();
    sequence = static_cast<uint16_t>(sequence + 1 + ((control >> 1) & 0x3) - 1);
    timestamp += static_cast<uint32_t>((control >> 3) & 0x7) * 1500;
    const auto r = assembler.insert(sequence, timestamp, control & 1, payload);
    if (!r.frame) continue;
    if (r.frame->data.size() > Vp8FrameAssembler::kMaxFrameBytes) __builtin_trap();
    std::vector<uint8_t> back;
    for (const auto& packet : Vp8Payload::packetize(r.frame->data, 7, 1200)) {
      const auto p = Vp8Payload::parse(packet);
      if (!p || packet.size() > 1200) __builtin_trap();
      back.insert(back.end(), p->data.begin(), p->data.end());
    }
    if (back != r.frame->data) __builtin_trap();
  }
  return 0;
}
