/*
 * Runs an OpenSSL DTLS handshake without a socket and turns its result into SRTP keys.
 * onDatagram() passes input through acceptRecords() into the `in` buffer and calls drive(), which
 * advances the handshake or, once connected, reads what arrived; flush() then hands whatever
 * OpenSSL left in `out` to the send callback. Retransmission depends on the owner, who has to ask
 * timeoutUs() after each step and call onTimeout() when it is due. Failures go through fail(),
 * which keeps the first reason.
 */
#include "dtls/DtlsSession.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace libwebrtc::dtls {
namespace {

constexpr std::size_t kRecordHeader = 13;
constexpr long kMtu = 1200;
// The width of the uint64_t bitmap that holds the window.
constexpr uint64_t kReplayWindow = 64;
constexpr const char* kExporterLabel = "EXTRACTOR-dtls_srtp";

// Takes the oldest queued OpenSSL error for the text and empties the rest. The queue belongs to
// the thread and SSL_get_error() consults it, so a leftover entry could make a later call look
// failed.
std::string opensslError(const char* what) {
  std::string out = what;
  if (const unsigned long e = ERR_get_error(); e != 0) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    out += ": ";
    out += text;
  }
  ERR_clear_error();
  return out;
}

// The slot under which each SSL object stores its DtlsSession. It is registered once per process,
// on first use, and shared by all sessions.
int sessionIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

} // namespace

struct DtlsSession::Impl {
  // Deleters of Impl's own, not file-local types: the session's fields must
  // not have internal linkage when this file is built inside a larger unit.
  struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
  };
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
  BIO* in = nullptr;   // owned by ssl
  BIO* out = nullptr;  // owned by ssl
  bool fingerprintMismatch = false;
  // Per epoch: the highest sequence number seen and a bitmap of those below it.
  std::map<uint16_t, std::pair<uint64_t, uint64_t>> seen;
};

DtlsSession::DtlsSession(std::shared_ptr<const DtlsIdentity> identity, DtlsRole role, DtlsFingerprint remote, Send send)
    : impl_(std::make_unique<Impl>()), role_(role), remote_(std::move(remote)), send_(std::move(send)) {
  Impl& m = *impl_;
  if (!identity) {
    fail("no certificate");
    return;
  }
  m.ctx.reset(SSL_CTX_new(DTLS_method()));
  if (!m.ctx) {
    fail(opensslError("DTLS context"));
    return;
  }
  SSL_CTX_set_min_proto_version(m.ctx.get(), DTLS1_2_VERSION);
  // The peer's certificate is self-signed: it is trusted by its fingerprint
  // alone, checked here while the handshake runs.
  SSL_CTX_set_verify(m.ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                     [](int, X509_STORE_CTX* store) -> int {
                       auto* ssl = static_cast<SSL*>(
                           X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
                       auto* self = ssl ? static_cast<DtlsSession*>(SSL_get_ex_data(ssl, sessionIndex())) : nullptr;
                       // This is the peer's own certificate, whichever certificate of the chain
                       // the callback is being called for. OpenSSL's own verdict, the unnamed
                       // first parameter, is ignored, since a self-signed certificate would not
                       // pass it.
                       X509* leaf = X509_STORE_CTX_get0_cert(store);
                       if (!self || !leaf) return 0;
                       if (self->remote_.matches(leaf)) return 1;
                       // OpenSSL reports only a general verification failure, so the flag lets
                       // drive() name the real cause.
                       self->impl_->fingerprintMismatch = true;
                       return 0;
                     });
  // SSL_CTX_set_tlsext_use_srtp returns 0 on success.
  if (SSL_CTX_use_certificate(m.ctx.get(), identity->certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(m.ctx.get(), identity->key()) != 1 ||
      SSL_CTX_set_tlsext_use_srtp(m.ctx.get(), "SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32") != 0) {
    fail(opensslError("DTLS context setup"));
    return;
  }
  m.ssl.reset(SSL_new(m.ctx.get()));
  m.in = BIO_new(BIO_s_mem());
  m.out = BIO_new(BIO_s_mem());
  if (!m.ssl || !m.in || !m.out) {
    // Until SSL_set_bio() succeeds in handing them over, the buffers are still ours to free;
    // BIO_free() accepts null.
    BIO_free(m.in);
    BIO_free(m.out);
    m.in = m.out = nullptr;
    fail(opensslError("DTLS session"));
    return;
  }
  // An empty buffer must read as "try again", not as end of file, so that OpenSSL answers
  // SSL_ERROR_WANT_READ and waits for the next datagram.
  BIO_set_mem_eof_return(m.in, -1);
  BIO_set_mem_eof_return(m.out, -1);
  SSL_set_bio(m.ssl.get(), m.in, m.out);
  // The callbacks find the session through this raw pointer, which stays valid because the class
  // can be neither copied nor moved.
  SSL_set_ex_data(m.ssl.get(), sessionIndex(), this);
  // A memory buffer has no path MTU to ask for, so the query is turned off and the size is set by
  // hand.
  SSL_set_options(m.ssl.get(), SSL_OP_NO_QUERY_MTU);
  SSL_set_mtu(m.ssl.get(), kMtu);
  DTLS_set_timer_cb(m.ssl.get(), [](SSL* ssl, unsigned int previousUs) -> unsigned int {
    const auto* self = static_cast<const DtlsSession*>(SSL_get_ex_data(ssl, sessionIndex()));
    return retransmitIntervalUs(previousUs, self && self->peerHeard_, self ? self->retransmissions_ : 0);
  });
  DTLS_set_link_mtu(m.ssl.get(), kMtu);
  if (role_ == DtlsRole::kClient) SSL_set_connect_state(m.ssl.get());
  else SSL_set_accept_state(m.ssl.get());
}

DtlsSession::~DtlsSession() = default;

uint32_t DtlsSession::retransmitIntervalUs(uint32_t previousUs, bool peerHeard, unsigned retransmissions) {
  constexpr uint32_t kSecond = 1'000'000;
  // Worked through for a silent peer: the first send waits 1 s, the counts 1, 2 and 3 give 1 s
  // again, and the counts 4 to 11 give 2 s, which makes 4 + 16 = 20 s. Once the peer was heard, 1
  // s grows to 2, 4, 8, 16 and 32 s, and then stops at 60 s instead of 64.
  if (previousUs == 0) return kSecond;
  if (peerHeard) return std::min(previousUs * 2, 60 * kSecond);
  // OpenSSL gives up after 12 retransmissions: 4 of 1 s and 8 of 2 s span
  // the 20 s the handshake is given.
  return retransmissions < 4 ? kSecond : 2 * kSecond;
}

void DtlsSession::fail(std::string reason) {
  if (state_ == State::kFailed) return;
  state_ = State::kFailed;
  failure_ = std::move(reason);
  keys_.reset();
}

void DtlsSession::start() {
  if (state_ != State::kNew) return;
  state_ = State::kHandshaking;
  if (role_ == DtlsRole::kClient) drive();
}

void DtlsSession::flush() {
  Impl& m = *impl_;
  // One memory buffer holds what OpenSSL wrote since the last flush: one
  // flight, which goes out as one datagram.
  while (BIO_ctrl_pending(m.out) > 0) {
    std::vector<uint8_t> datagram(BIO_ctrl_pending(m.out));
    const int n = BIO_read(m.out, datagram.data(), static_cast<int>(datagram.size()));
    if (n <= 0) break;
    ++counters_.datagramsOut;
    send_(std::span<const uint8_t>(datagram.data(), static_cast<std::size_t>(n)));
  }
}

void DtlsSession::drive() {
  Impl& m = *impl_;
  if (state_ == State::kHandshaking) {
    const int r = SSL_do_handshake(m.ssl.get());
    // Flushed before the result is looked at, because a failed handshake may have written an alert
    // and a finished one its last flight.
    flush();
    if (r == 1) {
      const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(m.ssl.get());
      if (!profile) {
        fail("the peer agreed to no SRTP profile (use_srtp)");
        return;
      }
      DtlsSrtpKeys keys;
      if (profile->id == SRTP_AES128_CM_SHA1_80) keys.suite = srtp::CryptoSuite::kAesCm128HmacSha1_80;
      else if (profile->id == SRTP_AES128_CM_SHA1_32) keys.suite = srtp::CryptoSuite::kAesCm128HmacSha1_32;
      else {
        fail("unsupported SRTP profile");
        return;
      }
      // RFC 5764 4.2: client key, server key, client salt, server salt.
      constexpr std::size_t kKey = srtp::KeyMaterial::kKeySize;
      constexpr std::size_t kSalt = srtp::KeyMaterial::kSaltSize;
      std::array<uint8_t, 2 * (kKey + kSalt)> material{};
      if (SSL_export_keying_material(m.ssl.get(), material.data(), material.size(), kExporterLabel,
                                     std::char_traits<char>::length(kExporterLabel), nullptr, 0, 0) != 1) {
        fail(opensslError("keying material export"));
        return;
      }
      // Each side's key and salt are put next to each other, as KeyMaterial is given them here.
      // With 16-byte keys and 14-byte salts the 60 bytes split into client key 0-15, server key
      // 16-31, client salt 32-45 and server salt 46-59.
      std::array<uint8_t, kKey + kSalt> client{};
      std::array<uint8_t, kKey + kSalt> server{};
      std::copy_n(material.begin(), kKey, client.begin());
      std::copy_n(material.begin() + kKey, kKey, server.begin());
      std::copy_n(material.begin() + 2 * kKey, kSalt, client.begin() + kKey);
      std::copy_n(material.begin() + 2 * kKey + kSalt, kSalt, server.begin() + kKey);
      // Each side encrypts with its own write key, so the client sends with the client half and
      // the server with the server half. Swapped, neither side could authenticate the other's
      // packets.
      const bool isClient = role_ == DtlsRole::kClient;
      keys.send = srtp::KeyMaterial(isClient ? client : server);
      keys.receive = srtp::KeyMaterial(isClient ? server : client);
      // OPENSSL_cleanse() is used because a plain memset() on arrays about to go out of scope may
      // be optimised away.
      OPENSSL_cleanse(material.data(), material.size());
      OPENSSL_cleanse(client.data(), client.size());
      OPENSSL_cleanse(server.data(), server.size());
      keys_ = keys;
      state_ = State::kConnected;
      return;
    }
    const int error = SSL_get_error(m.ssl.get(), r);
    // Not a failure: the handshake needs the peer's next flight, and the next datagram or timeout
    // continues it.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
    if (m.fingerprintMismatch) {
      ERR_clear_error();
      fail("the peer's certificate does not match its a=fingerprint");
      return;
    }
    fail(opensslError("DTLS handshake failed"));
    return;
  }
  if (state_ == State::kConnected) {
    // Nothing is carried over DTLS itself; reading processes alerts and the
    // peer's retransmitted last flight.
    std::array<uint8_t, 2048> sink{};
    const int r = SSL_read(m.ssl.get(), sink.data(), static_cast<int>(sink.size()));
    flush();
    if (r > 0) return;
    const int error = SSL_get_error(m.ssl.get(), r);
    if (error == SSL_ERROR_ZERO_RETURN) {
      state_ = State::kClosed;  // close_notify: the keys stay with SRTP
    } else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      // The state stays kConnected, since the SRTP keys have already been derived. Only the error
      // queue is emptied, for the sake of later calls.
      ERR_clear_error();
    }
  }
}

// Decides on the datagram as a whole: one bad record drops all of it and adds one to a counter.
// Parsing and the replay check finish before the window is updated, so a dropped datagram leaves
// `seen` as it was.
bool DtlsSession::acceptRecords(std::span<const uint8_t> data) {
  // Every record of the datagram must frame; each is checked against the
  // replay window of its epoch.
  std::vector<std::pair<uint16_t, uint64_t>> records;
  std::size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < kRecordHeader) return ++counters_.malformed, false;
    const uint8_t type = data[at];
    const uint8_t major = data[at + 1];
    if (type < 20 || type > 25 || major != 0xfe) return ++counters_.malformed, false;
    const uint16_t epoch = static_cast<uint16_t>(data[at + 3] << 8 | data[at + 4]);
    uint64_t seq = 0;
    for (int i = 5; i < 11; ++i) seq = seq << 8 | data[at + static_cast<std::size_t>(i)];
    const std::size_t length = static_cast<std::size_t>(data[at + 11] << 8 | data[at + 12]);
    // At least 13 bytes are known to remain, so the subtraction cannot wrap. In a 50-byte datagram
    // whose first record has length 20, 37 >= 20 holds and the next record starts at 33.
    if (data.size() - at - kRecordHeader < length) return ++counters_.malformed, false;
    records.emplace_back(epoch, seq);
    at += kRecordHeader + length;
  }
  auto& seen = impl_->seen;
  for (const auto& [epoch, seq] : records) {
    auto it = seen.find(epoch);
    // The first record of an epoch has no window to be checked against; the second loop creates
    // it.
    if (it == seen.end()) continue;
    const auto [top, bits] = it->second;
    if (seq > top) continue;
    const uint64_t back = top - seq;
    // A record 64 or more below the top no longer has a bit, so it counts as replayed although it
    // may never have arrived.
    if (back >= kReplayWindow || (bits >> back & 1)) return ++counters_.replayed, false;
  }
  for (const auto& [epoch, seq] : records) {
    auto [it, fresh] = seen.try_emplace(epoch, seq, 1);
    if (fresh) continue;
    auto& [top, bits] = it->second;
    if (seq > top) {
      const uint64_t shift = seq - top;
      // Example: with top 10 and bits 1, number 12 shifts by 2 and gives binary 101, so 12 and 10
      // are marked and 11 may still come. A shift of 64 or more would be undefined for a uint64_t,
      // and no old bit would survive it, so the bitmap restarts at 1.
      bits = shift >= kReplayWindow ? 1 : (bits << shift) | 1;
      top = seq;
    } else {
      bits |= uint64_t{1} << (top - seq);
    }
  }
  return true;
}

void DtlsSession::onDatagram(std::span<const uint8_t> data) {
  ++counters_.datagramsIn;
  if (state_ == State::kFailed || !impl_->ssl) return;
  if (!acceptRecords(data)) return;
  // Set before drive(), so a flight sent in reply already gets the doubling intervals.
  peerHeard_ = true;
  // A client's first flight also starts a server that was not started yet.
  if (state_ == State::kNew) state_ = State::kHandshaking;
  BIO_write(impl_->in, data.data(), static_cast<int>(data.size()));
  drive();
}

std::optional<int64_t> DtlsSession::timeoutUs() const {
  if (!impl_->ssl || state_ != State::kHandshaking) return std::nullopt;
  timeval tv{};
  // Returns 1 only while a timer runs. An expired timer gives a zero time, so 0 means "due now"
  // and is different from the empty result.
  if (DTLSv1_get_timeout(impl_->ssl.get(), &tv) != 1) return std::nullopt;
  return int64_t{tv.tv_sec} * 1'000'000 + tv.tv_usec;
}

void DtlsSession::onTimeout() {
  if (!impl_->ssl || state_ != State::kHandshaking) return;
  // Counted only when the timer has really expired, because DTLSv1_handle_timeout() does nothing
  // when called early. The count goes up first, since that call asks the timer callback for the
  // next interval.
  if (timeoutUs() == 0) ++retransmissions_;
  if (DTLSv1_handle_timeout(impl_->ssl.get()) < 0) {
    fail(opensslError("DTLS handshake gave up retransmitting"));
    return;
  }
  flush();
}

} // namespace libwebrtc::dtls
