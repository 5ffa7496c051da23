// One DTLS-SRTP association (RFC 5763, 5764) over datagrams the caller moves:
// OpenSSL on memory buffers, with use_srtp offering the profiles libsrtp2
// runs (AES128_CM_SHA1_80, then _32). The peer's certificate must carry the
// fingerprint from its description, else the handshake fails. Once done,
// the SRTP master keys come from the keying-material exporter.
//
// Records are checked before OpenSSL sees them: a datagram whose records do
// not frame, or a record already seen (epoch and sequence number, RFC 6347
// 4.1.2.6), is dropped and counted.
//
// Not thread-safe: the owner serialises every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dtls/DtlsFingerprint.h"
#include "dtls/DtlsIdentity.h"
#include "rtc_types.h"
#include "srtp/CryptoSuite.h"
#include "srtp/KeyMaterial.h"

namespace libwebrtc::dtls {

enum class DtlsRole : uint8_t { kClient, kServer };  // a=setup active is the client

struct DtlsSrtpKeys {
  srtp::CryptoSuite suite = srtp::CryptoSuite::kAesCm128HmacSha1_80;
  srtp::KeyMaterial send;     // our own write key and salt
  srtp::KeyMaterial receive;  // the peer's
};

struct DtlsCounters {
  uint64_t datagramsIn = 0;
  uint64_t datagramsOut = 0;
  uint64_t malformed = 0;  // records that do not frame
  uint64_t replayed = 0;   // records seen before
};

class ORVANE_MEDIA_API DtlsSession {
 public:
  enum class State : uint8_t { kNew, kHandshaking, kConnected, kFailed, kClosed };
  using Send = std::function<void(std::span<const uint8_t>)>;

  DtlsSession(std::shared_ptr<const DtlsIdentity> identity, DtlsRole role, DtlsFingerprint remote, Send send);
  ~DtlsSession();
  DtlsSession(const DtlsSession&) = delete;
  DtlsSession& operator=(const DtlsSession&) = delete;

  // The client sends its first flight; the server waits for it.
  void start();
  void onDatagram(std::span<const uint8_t> data);
  // Microseconds until the retransmission timer wants onTimeout(); empty
  // when no timer runs.
  std::optional<int64_t> timeoutUs() const;
  void onTimeout();

  State state() const { return state_; }
  // Why the state is kFailed, without key material.
  const std::string& failure() const { return failure_; }
  // Once connected.
  const std::optional<DtlsSrtpKeys>& keys() const { return keys_; }
  DtlsCounters counters() const { return counters_; }
  DtlsRole role() const { return role_; }

  // The retransmission interval after `previousUs` (0: a flight's first
  // send). A peer that has sent nothing yet may simply not have our
  // description (a client's first flight leaves with the answer): it is
  // retried at a steady pace within the handshake's deadline rather than
  // backed off; once the peer has answered, the usual doubling up to 60 s.
  static uint32_t retransmitIntervalUs(uint32_t previousUs, bool peerHeard, unsigned retransmissions);

  struct Impl;

 private:
  void drive();
  void flush();
  void fail(std::string reason);
  bool acceptRecords(std::span<const uint8_t> data);

  std::unique_ptr<Impl> impl_;
  const DtlsRole role_;
  const DtlsFingerprint remote_;
  const Send send_;
  State state_ = State::kNew;
  std::string failure_;
  std::optional<DtlsSrtpKeys> keys_;
  DtlsCounters counters_;
  bool peerHeard_ = false;
  unsigned retransmissions_ = 0;
};

} // namespace libwebrtc::dtls
