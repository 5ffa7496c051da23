// A TCP or TLS connection from a local address to a TURN server, carrying
// STUN messages and ChannelData as RFC 8656 section 12.5 frames them.
// Non-blocking: the owner calls `pump` when the socket is readable and now and
// then (the connection and TLS handshake advance there, and what could not
// be written yet goes out). The server's certificate must chain to a trusted
// authority and name the configured host (or carry its IP address).
//
// Thread-safe: writes may come from any thread while the network thread pumps.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "rtc_types.h"
#include "transport/IceServerClient.h"
#include "transport/SocketAddress.h"

namespace libwebrtc::transport {

class ORVANE_MEDIA_API ServerStream {
 public:
  // Starts connecting from `local`'s address (any port) to the server; empty
  // with `error` set when no socket could be made.
  static std::shared_ptr<ServerStream> open(const IceServer& server, const SocketAddress& local, std::string& error);
  ~ServerStream();
  ServerStream(const ServerStream&) = delete;
  ServerStream& operator=(const ServerStream&) = delete;

  int fd() const { return fd_; }

  // Queues one whole frame and sends what it can. False once the
  // connection failed or too much waits.
  bool write(std::span<const uint8_t> frame);
  // Advances the connection, sends what waits, and appends every whole frame
  // that arrived. False once the connection failed or closed; `failure`
  // then says why (never a credential).
  bool pump(std::vector<std::vector<uint8_t>>& frames);
  std::string failure() const;

 private:
  struct Tls;
  ServerStream(int fd, const IceServer& server);
  bool advanceLocked();
  bool flushLocked();
  bool readLocked(std::vector<std::vector<uint8_t>>& frames);
  bool failLocked(std::string why);

  const int fd_;
  const bool tls_;
  mutable std::mutex mutex_;
  bool connected_ = false;
  bool ready_ = false;  // connected, and TLS shaken hands
  bool failed_ = false;
  std::string failure_;
  std::unique_ptr<Tls> ssl_;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> in_;
};

} // namespace libwebrtc::transport
