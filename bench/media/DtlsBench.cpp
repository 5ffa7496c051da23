// DTLS-SRTP handshake time on loopback: two sessions with fresh ECDSA P-256
// certificates, each on its own UDP socket bound to 127.0.0.1, exchange
// their flights until both have exported SRTP keys. Reports the time per
// handshake (certificates made beforehand) and the time to make one
// certificate, single-threaded (pin it with taskset).
//   media_dtls_bench [handshakes, default 200]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dtls/DtlsIdentity.h"
#include "dtls/DtlsSession.h"

namespace ld = libwebrtc::dtls;
using Clock = std::chrono::steady_clock;

namespace {

struct Socket {
  int fd = -1;
  sockaddr_in address{};
  Socket() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
  }
  ~Socket() { ::close(fd); }
};

// Delivers whatever arrived on `from` to `session`; false when nothing came.
bool pump(Socket& socket, ld::DtlsSession& session) {
  std::vector<uint8_t> buffer(4096);
  bool any = false;
  for (;;) {
    const ssize_t n = ::recv(socket.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n <= 0) return any;
    any = true;
    session.onDatagram(std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
  }
}

} // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::stoi(argv[1]) : 200;
  std::vector<double> handshakes;
  double certificates = 0;
  for (int i = 0; i < count; ++i) {
    const auto madeAt = Clock::now();
    auto clientId = ld::DtlsIdentity::create();
    auto serverId = ld::DtlsIdentity::create();
    certificates += std::chrono::duration<double, std::micro>(Clock::now() - madeAt).count() / 2;
    if (!clientId || !serverId) std::abort();
    Socket a;
    Socket b;
    ld::DtlsSession client(clientId, ld::DtlsRole::kClient, serverId->fingerprint(), [&](std::span<const uint8_t> d) {
      ::sendto(a.fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&b.address), sizeof b.address);
    });
    ld::DtlsSession server(serverId, ld::DtlsRole::kServer, clientId->fingerprint(), [&](std::span<const uint8_t> d) {
      ::sendto(b.fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&a.address), sizeof a.address);
    });
    const auto start = Clock::now();
    server.start();
    client.start();
    while (!(client.keys() && server.keys())) {
      pollfd fds[2] = {{a.fd, POLLIN, 0}, {b.fd, POLLIN, 0}};
      if (::poll(fds, 2, 1000) <= 0) std::abort();  // loopback loses nothing
      pump(b, server);
      pump(a, client);
      if (client.state() == ld::DtlsSession::State::kFailed || server.state() == ld::DtlsSession::State::kFailed) {
        std::abort();
      }
    }
    handshakes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(handshakes.begin(), handshakes.end());
  const auto at = [&](double q) { return handshakes[static_cast<std::size_t>(q * (handshakes.size() - 1))] / 1000; };
  std::printf("DTLS-SRTP handshake on loopback (ECDSA P-256, one thread): median %.2f ms, p90 %.2f ms, max %.2f ms "
              "over %d; certificate %.2f ms each\n",
              at(0.5), at(0.9), at(1.0), count, certificates / count / 1000);
  return 0;
}
