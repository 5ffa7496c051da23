// A DTLS-SRTP session of one media line, run on the engine's network thread:
// datagrams arrive from the line's transport, the retransmission timer is a
// timerfd on the same loop, and the handshake has an overall deadline. The
// outcome is reported once, from the network thread, with no lock held:
// the SRTP keys, or the reason it failed.
//
// Every entry point may be called from any thread; close() returns once no
// callback is running or will run (except when called from one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "dtls/DtlsSession.h"
#include "rtc_types.h"

namespace libwebrtc::transport {
class NetworkThread;
}

namespace libwebrtc::dtls {

class ORVANE_MEDIA_API DtlsTransport {
 public:
  static constexpr int64_t kHandshakeDeadlineUs = 20'000'000;

  struct Callbacks {
    std::function<void(std::span<const uint8_t>)> send;  // a datagram to the peer, on component 1
    std::function<void(const DtlsSrtpKeys&)> connected;
    std::function<void(const std::string& reason)> failed;
  };

  DtlsTransport(transport::NetworkThread& network, std::shared_ptr<const DtlsIdentity> identity, DtlsRole role,
                DtlsFingerprint remote, Callbacks callbacks);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  // Starts the handshake (the client sends first) and its deadline.
  void start();
  void onDatagram(std::span<const uint8_t> data);
  DtlsSession::State state() const;
  DtlsCounters counters() const;
  DtlsRole role() const;
  const DtlsFingerprint& remote() const { return remote_; }
  void close();

  struct Core;

 private:
  const DtlsFingerprint remote_;
  std::shared_ptr<Core> core_;
};

} // namespace libwebrtc::dtls
