/*
 * Carries frames to and from a server over one non-blocking TCP connection, with TLS on top when
 * the server asks for it. open only begins the connection; later write and pump calls move it
 * through connecting and the handshake, then flush what was queued meanwhile. pump also reads, and
 * cuts the byte stream into whole frames. Both work under mutex_, and the first failure is final:
 * it empties the output queue, and later calls return false.
 */
#include "transport/ServerStream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>

namespace libwebrtc::transport {

namespace {
constexpr std::size_t kMaxQueued = 256 * 1024;  // about a second of a video call
constexpr std::size_t kReadChunk = 16 * 1024;
}  // namespace

// Owns the OpenSSL objects of one connection. Either pointer may still be null when open gives up
// halfway.
struct ServerStream::Tls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ~Tls() {
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
};

std::shared_ptr<ServerStream> ServerStream::open(const IceServer& server, const SocketAddress& local,
                                                 std::string& error) {
  const int fd = ::socket(server.address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  SocketAddress from = local;
  // Keeps the local address but lets the system pick a free port.
  from.setPort(0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A non-blocking connect normally reports EINPROGRESS; advanceLocked learns the outcome later.
  if (::bind(fd, from.sockaddrPtr(), from.sockaddrLength()) != 0 ||
      (::connect(fd, server.address.sockaddrPtr(), server.address.sockaddrLength()) != 0 && errno != EINPROGRESS)) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // The stream owns fd from here on, so the early return below closes it through the destructor.
  std::shared_ptr<ServerStream> s(new ServerStream(fd, server));
  if (s->tls_) {
    auto tls = std::make_unique<Tls>();
    tls->ctx = SSL_CTX_new(TLS_client_method());
    if (tls->ctx != nullptr) {
      SSL_CTX_set_min_proto_version(tls->ctx, TLS1_2_VERSION);
      SSL_CTX_set_verify(tls->ctx, SSL_VERIFY_PEER, nullptr);
      const bool trusted = server.caFile.empty()
                               ? SSL_CTX_set_default_verify_paths(tls->ctx) == 1
                               : SSL_CTX_load_verify_locations(tls->ctx, server.caFile.c_str(), nullptr) == 1;
      if (trusted) tls->ssl = SSL_new(tls->ctx);
    }
    // Catches a failed context, unloadable CA certificates and a failed SSL_new alike, since each
    // leaves ssl null.
    if (tls->ssl == nullptr) {
      // OpenSSL's error queue belongs to the thread; entries left in it could make SSL_get_error
      // misjudge another connection.
      ERR_clear_error();
      error = "no TLS context";
      return nullptr;
    }
    // A retried write may come from another address, because out_ can reallocate or be erased from
    // the front between attempts; OpenSSL rejects that by default.
    SSL_set_mode(tls->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_fd(tls->ssl, fd);
    // The certificate must name the server as configured.
    if (SocketAddress::parse(server.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls->ssl), server.host.c_str());
    } else {
      // Server name indication carries host names only, so an IP address is checked through the
      // branch above without it.
      SSL_set_tlsext_host_name(tls->ssl, server.host.c_str());
      SSL_set1_host(tls->ssl, server.host.c_str());
    }
    s->ssl_ = std::move(tls);
  }
  return s;
}

ServerStream::ServerStream(int fd, const IceServer& server)
    : fd_(fd), tls_(server.transport == IceServer::Transport::kTls) {}

ServerStream::~ServerStream() {
  ssl_.reset();
  ::close(fd_);
}

std::string ServerStream::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

// Keeps the first reason only, and returns false so that callers can fail and return in one
// statement.
bool ServerStream::failLocked(std::string why) {
  if (!failed_) {
    failed_ = true;
    failure_ = std::move(why);
    out_.clear();
    ERR_clear_error();
  }
  return false;
}

bool ServerStream::write(std::span<const uint8_t> frame) {
  std::lock_guard lock(mutex_);
  if (failed_) return false;
  // Refuses the whole frame, since a partial one would break the stream's framing. With 262000
  // bytes queued, a 200-byte frame would exceed 262144. The connection itself has not failed, so
  // failure_ stays unset.
  if (out_.size() + frame.size() > kMaxQueued) return false;
  out_.insert(out_.end(), frame.begin(), frame.end());
  return advanceLocked();
}

bool ServerStream::pump(std::vector<std::vector<uint8_t>>& frames) {
  std::lock_guard lock(mutex_);
  if (failed_) return false;
  if (!advanceLocked()) return false;
  // Until the connection is ready there is nothing to read, and that still counts as success.
  return !ready_ || readLocked(frames);
}

bool ServerStream::advanceLocked() {
  if (failed_) return false;
  if (!connected_) {
    pollfd p{fd_, POLLOUT, 0};
    // A refused connection also makes poll return 1, and SO_ERROR then gives the reason.
    if (::poll(&p, 1, 0) != 1) return true;  // still connecting
    int err = 0;
    socklen_t length = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &length);
    if (err != 0) return failLocked(std::string("cannot connect: ") + std::strerror(err));
    connected_ = true;
    ready_ = !tls_;
  }
  if (!ready_) {
    const int r = SSL_connect(ssl_->ssl);
    if (r != 1) {
      const int e = SSL_get_error(ssl_->ssl, r);
      // The handshake waits for the socket; the next write or pump resumes it.
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return true;
      const long verify = SSL_get_verify_result(ssl_->ssl);
      return failLocked(verify != X509_V_OK ? std::string("the server's certificate is refused: ") +
                                                  X509_verify_cert_error_string(verify)
                                            : "the TLS handshake failed");
    }
    ready_ = true;
  }
  return flushLocked();
}

bool ServerStream::flushLocked() {
  std::size_t sent = 0;
  while (sent < out_.size()) {
    const std::size_t left = out_.size() - sent;
    if (tls_) {
      std::size_t written = 0;
      if (SSL_write_ex(ssl_->ssl, out_.data() + sent, left, &written) != 1) {
        // SSL_write_ex returns 0 on failure, which is the result SSL_get_error needs here.
        const int e = SSL_get_error(ssl_->ssl, 0);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
        return failLocked("the TLS connection failed");
      }
      sent += written;
    } else {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE.
      const ssize_t n = ::send(fd_, out_.data() + sent, left, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        return failLocked(std::string("the connection failed: ") + std::strerror(errno));
      }
      sent += static_cast<std::size_t>(n);
    }
  }
  // Drops what was accepted in one move: of 3000 bytes with 1200 sent, 1800 wait for the next
  // call.
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
  return true;
}

bool ServerStream::readLocked(std::vector<std::vector<uint8_t>>& frames) {
  bool closed = false;
  // Reads until the socket would block. With TLS this matters because decrypted bytes can remain
  // inside OpenSSL, where epoll on the descriptor does not see them.
  for (;;) {
    const std::size_t at = in_.size();
    in_.resize(at + kReadChunk);
    std::size_t n = 0;
    if (tls_) {
      if (SSL_read_ex(ssl_->ssl, in_.data() + at, kReadChunk, &n) != 1) {
        const int e = SSL_get_error(ssl_->ssl, 0);
        in_.resize(at);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
        // Only noted here, so that frames received before the close are still cut out below; pump
        // can therefore return false and have added frames.
        closed = true;
        break;
      }
    } else {
      const ssize_t r = ::recv(fd_, in_.data() + at, kReadChunk, 0);
      if (r <= 0) {
        in_.resize(at);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        closed = true;
        break;
      }
      n = static_cast<std::size_t>(r);
    }
    in_.resize(at + n);
  }
  std::size_t used = 0;
  for (;;) {
    // Parsing starts after the frames already taken. If in_ holds 50 bytes with frames of 20 and
    // 24, used ends at 44 and the last 6 bytes stay for the next read.
    const auto frame = IceServerClient::streamFrame(std::span<const uint8_t>(in_).subspan(used));
    if (frame.kind == IceServerClient::Frame::Kind::kNeedMore) break;
    // A stream that loses its framing cannot find it again.
    if (frame.kind == IceServerClient::Frame::Kind::kBad) return failLocked("the server sent an unreadable frame");
    // Copies the bytes, because in_ is erased and reused afterwards.
    frames.emplace_back(in_.begin() + static_cast<std::ptrdiff_t>(used),
                        in_.begin() + static_cast<std::ptrdiff_t>(used + frame.size));
    used += frame.size;
  }
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));
  if (closed) return failLocked("the server closed the connection");
  return true;
}

} // namespace libwebrtc::transport
