// Any payload on the Opus payload type, as the receive stream takes it:
// framing checks, decoding, FEC and concealment of the gap before it, and
// playout. The input is cut into packets at 0xff 0x00 pairs; each packet's
// timestamp steps by 20 ms times its first byte's low bits, so gaps, repeats
// and late packets all occur. Must never crash.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rtp/RtpPacket.h"
#include "stream/AudioReceiveStream.h"
#include "stream/OpusFrameDecoder.h"

namespace ls = libwebrtc::stream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ls::AudioReceiveStream stream;
  stream.configure({{{111, ls::PayloadKind::kOpus}, {0, ls::PayloadKind::kPcmu}}, {}});
  libwebrtc::rtp::RtpPacket packet;
  packet.payloadType = 111;
  packet.ssrc = 1;
  packet.timestamp = 0xfffff000;  // wraps within the run
  int64_t now = 0;
  std::array<int16_t, 480> frame{};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && !(data[i] == 0xff && i + 1 < size && data[i + 1] == 0x00)) continue;
    const std::span<const uint8_t> payload(data + start, i - start);
    start = i + 2;
    ++i;
    if (payload.empty()) continue;
    ls::OpusFrameDecoder::packetSamples(payload);
    packet.payload.assign(payload.begin(), payload.end());
    const uint32_t steps = payload[0] & 7;
    packet.timestamp += 960 * steps - (steps == 7 ? 960 * 9 : 0);
    packet.sequenceNumber = static_cast<uint16_t>(packet.sequenceNumber + (steps ? steps : 1));
    stream.onRtp(packet.serialize(), now);
    stream.pull(frame, now);
    now += 20'000;
  }
  stream.stats();
  return 0;
}
