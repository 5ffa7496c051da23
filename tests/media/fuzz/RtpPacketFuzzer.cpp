// Any datagram as it arrives on a media socket: demultiplexed, then read as
// RTP, RTCP and a telephone event. Must never crash; what is read is written
// back and must read the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rtp/PacketDemux.h"
#include "rtp/RtcpCompound.h"
#include "rtp/RtpPacket.h"
#include "rtp/TelephoneEvent.h"
#include "rtp/TelephoneEventReceiver.h"

using namespace libwebrtc::rtp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  PacketDemux::classify(bytes);

  RtpPacket rtp;
  if (RtpPacket::parse(bytes, rtp) == PacketError::kNone) {
    const std::vector<uint8_t> again = rtp.serialize();
    RtpPacket back;
    if (RtpPacket::parse(again, back) != PacketError::kNone || !(back == rtp)) __builtin_trap();
    TelephoneEventReceiver receiver;
    receiver.onPacket(rtp.timestamp, rtp.payload);
  }

  RtcpCompound rtcp;
  if (RtcpCompound::parse(bytes, rtcp) == PacketError::kNone) {
    // Only the reports and the CNAME are written back.
    rtcp.serialize();
  }
  TelephoneEvent::parse(bytes);
  return 0;
}
