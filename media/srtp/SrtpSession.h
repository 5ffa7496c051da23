// The SRTP contexts of one media line: one to protect what we send (our own
// crypto line's key) and one to unprotect what we receive (the peer's key).
// Keep one session for the life of the line: it never restarts a sender's
// packet index, so the same key never protects two packets with one index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc_types.h"
#include "srtp/CryptoAttribute.h"

namespace libwebrtc::srtp {

// The keys of one direction.
struct ORVANE_MEDIA_API SrtpDirection {
  CryptoSuite suite = CryptoSuite::kAesCm128HmacSha1_80;
  std::vector<SdesKeyParams> keys;
  unsigned replayWindow = CryptoAttribute::kDefaultReplayWindow;  // receiving only
  uint32_t tag = 0;  // for log lines only

  static SrtpDirection from(const CryptoAttribute& line) {
    return {line.suite, line.keys, line.replayWindow, line.tag};
  }
  bool operator==(const SrtpDirection& o) const {
    return suite == o.suite && keys == o.keys && replayWindow == o.replayWindow;
  }
};

enum class SrtpStatus : uint8_t {
  kOk,
  kNoContext,   // no keys applied for this direction yet
  kNoRoom,      // the buffer has no room for the trailer
  kMalformed,   // not an RTP/RTCP packet long enough to carry a tag
  kAuthFailed,  // authentication failed, or an unknown MKI
  kReplayed,    // seen before, or older than the replay window
  kFailed,      // any other failure of the library
};

ORVANE_MEDIA_API const char* toString(SrtpStatus status);

struct SrtpCounters {
  uint64_t rtpProtected = 0;
  uint64_t rtcpProtected = 0;
  uint64_t rtpUnprotected = 0;
  uint64_t rtcpUnprotected = 0;
  // Received packets dropped, by reason.
  uint64_t authFailures = 0;
  uint64_t replays = 0;
  uint64_t malformed = 0;
  // Our own packets that could not be protected (and were not sent).
  uint64_t protectFailures = 0;

  uint64_t discarded() const { return authFailures + replays + malformed; }
};

class ORVANE_MEDIA_API SrtpSession {
 public:
  // Room a buffer needs after the packet for protectRtp/protectRtcp
  // (libsrtp2's largest trailer: tag, MKI, and for SRTCP the index).
  static constexpr std::size_t kMaxRtpOverhead = 144;
  static constexpr std::size_t kMaxRtcpOverhead = 148;

  // `label` names the line in log lines ("audio 0").
  explicit SrtpSession(std::string label);
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // From the applied descriptions: our own crypto line (send) and the
  // peer's (receive), which must name one suite. Unchanged keys keep the
  // contexts as they are; changed keys re-key them with the packet indexes
  // (and rollover counters) kept. Returns an empty string on success, else
  // the reason; a direction that failed has no context afterwards, so
  // nothing is sent on it in the clear by mistake.
  std::string update(const CryptoAttribute& local, const CryptoAttribute& remote);
  std::string updateSend(const SrtpDirection& keys);
  std::string updateReceive(const SrtpDirection& keys);

  bool canSend() const;
  bool canReceive() const;

  // In place. `buffer` holds the packet in its first `length` octets and
  // needs kMaxRtpOverhead (kMaxRtcpOverhead) more; it should start on a
  // 4-octet boundary. On kOk `length` is the new length; otherwise the
  // buffer's content is undefined and the packet must not be used.
  SrtpStatus protectRtp(std::span<uint8_t> buffer, std::size_t& length);
  SrtpStatus protectRtcp(std::span<uint8_t> buffer, std::size_t& length);
  // Packets from the network: anything is dropped cleanly and counted.
  SrtpStatus unprotectRtp(std::span<uint8_t> buffer, std::size_t& length);
  SrtpStatus unprotectRtcp(std::span<uint8_t> buffer, std::size_t& length);

  SrtpCounters counters() const;

  // The rollover counter of one SSRC's stream, once it has one.
  std::optional<uint32_t> sendRolloverCounter(uint32_t ssrc) const;
  std::optional<uint32_t> receiveRolloverCounter(uint32_t ssrc) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace libwebrtc::srtp
