// One non-blocking UDP socket bound to a local address, closed on
// destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "rtc_types.h"
#include "transport/SocketAddress.h"

namespace libwebrtc::transport {

class ORVANE_MEDIA_API UdpSocket {
 public:
  // Binds to `local` (port 0: the system picks one); empty with `error` set
  // when the system refuses.
  static std::unique_ptr<UdpSocket> bind(const SocketAddress& local, std::string& error);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int fd() const { return fd_; }
  // The bound address with the port the system chose.
  const SocketAddress& local() const { return local_; }

  // False when the datagram was not handed to the system.
  bool sendTo(std::span<const uint8_t> data, const SocketAddress& to) const;

  enum class Receive { kDatagram, kTruncated, kEmpty, kError };
  // One datagram without waiting. kTruncated: it was longer than `buffer`;
  // `size` then holds its real length.
  Receive receive(std::span<uint8_t> buffer, std::size_t& size, SocketAddress& from) const;

 private:
  UdpSocket(int fd, const SocketAddress& local) : fd_(fd), local_(local) {}

  const int fd_;
  const SocketAddress local_;
};

} // namespace libwebrtc::transport
