// The figures of one audio stream, named as the statistics report names them.
// A figure that is not known (yet) is left empty rather than guessed.
#pragma once

#include <cstdint>
#include <optional>

namespace libwebrtc::stream {

struct OutboundRtpStats {
  std::optional<uint32_t> ssrc;  // empty before the first packet is sent
  uint64_t packetsSent = 0;
  uint64_t bytesSent = 0;        // payload octets
  uint64_t headerBytesSent = 0;  // RTP header octets
  uint64_t retransmittedPacketsSent = 0;
  uint64_t retransmittedBytesSent = 0;
  std::optional<double> targetBitrate;  // bits per second of the codec
  uint64_t nackCount = 0;
  double totalPacketSendDelay = 0;  // seconds; packets go out in the tick that fills them
  uint64_t telephoneEventsSent = 0;  // digits, not packets
  // From the far end's receiver reports about this stream.
  std::optional<double> roundTripTime;  // seconds
  std::optional<double> remoteFractionLost;
  std::optional<int64_t> remotePacketsLost;
  std::optional<double> remoteJitter;  // seconds
};

// Packets refused before the jitter buffer, by reason.
struct ReceiveDrops {
  uint64_t malformed = 0;
  uint64_t unknownPayloadType = 0;
  uint64_t wrongSsrc = 0;
  uint64_t badSequence = 0;  // a jump in sequence not (yet) confirmed by the next packet
  uint64_t undecodable = 0;  // the payload type's decoder refused the payload
};

struct InboundRtpStats {
  std::optional<uint32_t> ssrc;  // empty until a packet was accepted
  std::optional<double> jitter;  // seconds, RFC 3550 interarrival jitter
  int64_t packetsLost = 0;       // expected minus received; negative with duplicates
  uint64_t packetsReceived = 0;
  uint64_t packetsDiscarded = 0;  // received, but too late or duplicate for the jitter buffer
  uint64_t bytesReceived = 0;     // payload octets
  uint64_t headerBytesReceived = 0;
  uint64_t totalSamplesReceived = 0;  // at the mixer's rate, concealment included
  double totalSamplesDuration = 0;    // seconds
  uint64_t concealedSamples = 0;
  uint64_t decoderConcealedSamples = 0;  // at 48 kHz, rebuilt by the Opus decoder (FEC or concealment)
  double jitterBufferDelay = 0;  // seconds, summed over the emitted samples
  uint64_t jitterBufferEmittedCount = 0;
  std::optional<double> jitterBufferTargetDelay;  // seconds, current target
  std::optional<double> roundTripTime;  // seconds, from our reports' echoes
  std::optional<double> fractionLost;   // 0..1, of the last report interval
  uint64_t telephoneEventsReceived = 0;
  ReceiveDrops drops;
};

} // namespace libwebrtc::stream
