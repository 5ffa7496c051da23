/*
 * Protects and unprotects the RTP and RTCP packets of one media line with libsrtp2, using one
 * context for sending and one for receiving. Keys come in through the update methods: apply()
 * turns them into a libsrtp2 policy and creates or updates that direction's context. The packet
 * methods then check lengths and work in place on the caller's buffer, changing `length` only on
 * success. Each direction has its own mutex over its context and keys, so sending and receiving do
 * not block each other, while the counters are atomics shared by both.
 */
#include "srtp/SrtpSession.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include <openssl/crypto.h>
#include <srtp2/srtp.h>

#include "runtime/Log.h"
#include "srtp/SrtpLibrary.h"

namespace libwebrtc::srtp {

// These stop the build if libsrtp2's largest trailer outgrows the room callers are told to leave.
// SRTCP needs 4 octets more for its index word.
static_assert(SrtpSession::kMaxRtpOverhead >= SRTP_MAX_TRAILER_LEN);
static_assert(SrtpSession::kMaxRtcpOverhead >= SRTP_MAX_TRAILER_LEN + 4);
static_assert(SdesKeyParams::kMaxMkiLength <= SRTP_MAX_MKI_LEN);

namespace session_detail {

struct Dealloc {
  void operator()(srtp_ctx_t* ctx) const { srtp_dealloc(ctx); }
};
using Context = std::unique_ptr<srtp_ctx_t, Dealloc>;

// The master keys in the layout libsrtp2 reads, wiped when done with.
struct PolicyKeys {
  std::vector<std::array<uint8_t, KeyMaterial::kSize>> keys;
  std::vector<std::vector<uint8_t>> mkis;
  std::vector<srtp_master_key_t> masters;
  std::vector<srtp_master_key_t*> pointers;

  // All four vectors get their final size up front, because `masters` points into `keys` and
  // `mkis`, and `pointers` points into `masters`. Resizing one later could leave those pointers
  // dangling.
  explicit PolicyKeys(const std::vector<SdesKeyParams>& params)
      : keys(params.size()), mkis(params.size()), masters(params.size()), pointers(params.size()) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      const auto bytes = params[i].key.bytes();
      std::memcpy(keys[i].data(), bytes.data(), bytes.size());
      mkis[i] = params[i].mkiBytes();
      masters[i].key = keys[i].data();
      masters[i].mki_id = mkis[i].empty() ? nullptr : mkis[i].data();
      masters[i].mki_size = static_cast<unsigned>(mkis[i].size());
      pointers[i] = &masters[i];
    }
  }
  ~PolicyKeys() {
    for (auto& k : keys) OPENSSL_cleanse(k.data(), k.size());
  }
  // A copy's pointers would still lead into the original's vectors.
  PolicyKeys(const PolicyKeys&) = delete;
  PolicyKeys& operator=(const PolicyKeys&) = delete;
};

// Looks at the first key alone, which relies on all keys of a direction having MKIs of one length.
bool usesMki(const SrtpDirection& d) {
  return !d.keys.empty() && d.keys.front().mkiLength > 0;
}

// The policy returned points into `keys`, so `keys` must outlive the libsrtp2 call that reads the
// policy.
srtp_policy_t makePolicy(const SrtpDirection& d, bool sending, PolicyKeys& keys) {
  srtp_policy_t policy;
  // Zeroing leaves policy.key null in the MKI case, which makes libsrtp2 read the list of master
  // keys instead.
  std::memset(&policy, 0, sizeof policy);
  if (d.suite == CryptoSuite::kAesCm128HmacSha1_32) srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
  else srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  // Any SSRC: ours may change, and so may the peer's.
  policy.ssrc.type = sending ? ssrc_any_outbound : ssrc_any_inbound;
  if (usesMki(d)) {
    policy.keys = keys.pointers.data();
    policy.num_master_keys = keys.pointers.size();
  } else {
    // Without MKIs a receiver could not tell several keys apart, so just the first is used.
    policy.key = keys.keys.front().data();
  }
  policy.window_size = d.replayWindow;
  // Makes libsrtp2 refuse to protect a second packet under an index already used; protect()
  // reports that as kFailed.
  policy.allow_repeat_tx = 0;
  policy.next = nullptr;
  return policy;
}

constexpr std::size_t kRtpFixedHeader = 12;

// Checks that the header and trailer fit before libsrtp2 sees the packet; `tag` counts the MKI as
// well. With 2 CSRCs and a one-word extension the header is 12 + 8 + 4 + 4 = 28 octets, so a
// 10-octet tag needs a length of at least 38.
bool plausibleRtp(const uint8_t* p, std::size_t length, std::size_t tag) {
  if (length < kRtpFixedHeader + tag || (p[0] >> 6) != 2) return false;
  std::size_t header = kRtpFixedHeader + 4u * (p[0] & 0x0F);
  if ((p[0] & 0x10) != 0) {
    // The extension's own length field must lie inside the packet before it is read.
    if (length < header + 4) return false;
    header += 4 + 4u * ((std::size_t{p[header + 2]} << 8) | p[header + 3]);
  }
  return length >= header + tag;
}

constexpr std::size_t kSrtcpMinimum = 8 + 4 + 10;  // header, index, 80-bit tag

} // namespace session_detail
using namespace session_detail;

const char* toString(SrtpStatus status) {
  switch (status) {
    case SrtpStatus::kOk: return "ok";
    case SrtpStatus::kNoContext: return "no SRTP context";
    case SrtpStatus::kNoRoom: return "no room for the SRTP trailer";
    case SrtpStatus::kMalformed: return "malformed packet";
    case SrtpStatus::kAuthFailed: return "authentication failed";
    case SrtpStatus::kReplayed: return "replayed packet";
    case SrtpStatus::kFailed: return "SRTP failure";
  }
  return "?";
}

struct SrtpSession::Impl {
  // The mutex covers the context, the keys it was made from and the MKI flag, so a packet call
  // never pairs one update's context with another's keys.
  struct Side {
    mutable std::mutex mutex;
    Context ctx;
    std::optional<SrtpDirection> keys;
    bool mki = false;
  };

  explicit Impl(std::string l) : label(std::move(l)) {}

  std::string apply(Side& side, const SrtpDirection& d, bool sending) {
    const char* const direction = sending ? "send" : "receive";
    const std::string what =
        "SRTP " + label + " " + direction + " (" + std::string(cryptoSuiteName(d.suite)) + ", tag " +
        std::to_string(d.tag) + ")";
    if (!library.ok()) return "SRTP library not initialised";
    if (d.keys.empty()) return "no SRTP key";
    std::lock_guard lock(side.mutex);
    // The comparison leaves out the tag and the key lifetimes, so a repeated description that
    // differs only in those keeps the context.
    if (side.ctx && side.keys && *side.keys == d) {
      runtime::log(kVerbose, what + ": keys unchanged, context kept");
      return {};
    }
    PolicyKeys keys(d.keys);
    const srtp_policy_t policy = makePolicy(d, sending, keys);
    const bool rekey = side.ctx != nullptr;
    srtp_err_status_t status;
    if (rekey) {
      // An update keeps every stream's index, so a sender never starts over.
      status = srtp_update(side.ctx.get(), &policy);
    } else {
      srtp_t created = nullptr;
      status = srtp_create(&created, &policy);
      side.ctx.reset(created);
    }
    if (status != srtp_err_status_ok) {
      // Clearing the keys along with the context means a retry with the same keys builds a new
      // context instead of passing for unchanged.
      side.ctx.reset();
      side.keys.reset();
      runtime::log(kError, what + ": context failed (libsrtp2 status " + std::to_string(status) + ")");
      return "SRTP context could not be made";
    }
    side.keys = d;
    side.mki = usesMki(d);
    runtime::log(kInfo, what + (rekey ? ": re-keyed" : ": context made"));
    return {};
  }

  SrtpStatus receiveStatus(srtp_err_status_t status) {
    switch (status) {
      case srtp_err_status_ok: return SrtpStatus::kOk;
      case srtp_err_status_auth_fail:
      case srtp_err_status_bad_mki:
        authFailures.fetch_add(1, std::memory_order_relaxed);
        return SrtpStatus::kAuthFailed;
      case srtp_err_status_replay_fail:
      case srtp_err_status_replay_old:
        replays.fetch_add(1, std::memory_order_relaxed);
        return SrtpStatus::kReplayed;
      // Every remaining libsrtp2 error counts as malformed, so the receive side never returns
      // kFailed.
      default:
        malformed.fetch_add(1, std::memory_order_relaxed);
        return SrtpStatus::kMalformed;
    }
  }

  SrtpStatus protect(std::span<uint8_t> buffer, std::size_t& length, bool rtcp) {
    const std::size_t room = rtcp ? kMaxRtcpOverhead : kMaxRtpOverhead;
    // The size comparison comes first because the unsigned subtraction would wrap if `length` were
    // larger. A 1400-octet RTP packet needs a buffer of at least 1544. The INT_MAX bound keeps the
    // protected length within the int that libsrtp2 takes.
    if (length > buffer.size() || buffer.size() - length < room || length > INT_MAX - room) {
      protectFailures.fetch_add(1, std::memory_order_relaxed);
      return SrtpStatus::kNoRoom;
    }
    if (length < (rtcp ? 8 : kRtpFixedHeader)) {
      protectFailures.fetch_add(1, std::memory_order_relaxed);
      return SrtpStatus::kMalformed;
    }
    int len = static_cast<int>(length);
    srtp_err_status_t status;
    {
      // Held through the libsrtp2 call, because the call advances the stream's packet index and
      // apply() may update or free the context from another thread.
      std::lock_guard lock(send.mutex);
      if (!send.ctx) {
        protectFailures.fetch_add(1, std::memory_order_relaxed);
        return SrtpStatus::kNoContext;
      }
      // The flag asks for an MKI in the trailer; the 0 passed after it selects the first master
      // key for sending.
      const unsigned mki = send.mki ? 1 : 0;
      status = rtcp ? srtp_protect_rtcp_mki(send.ctx.get(), buffer.data(), &len, mki, 0)
                    : srtp_protect_mki(send.ctx.get(), buffer.data(), &len, mki, 0);
    }
    if (status != srtp_err_status_ok) {
      protectFailures.fetch_add(1, std::memory_order_relaxed);
      return SrtpStatus::kFailed;
    }
    length = static_cast<std::size_t>(len);
    (rtcp ? rtcpProtected : rtpProtected).fetch_add(1, std::memory_order_relaxed);
    return SrtpStatus::kOk;
  }

  SrtpStatus unprotect(std::span<uint8_t> buffer, std::size_t& length, bool rtcp) {
    if (length > buffer.size() || length > INT_MAX) {
      malformed.fetch_add(1, std::memory_order_relaxed);
      return SrtpStatus::kMalformed;
    }
    int len = static_cast<int>(length);
    srtp_err_status_t status;
    {
      std::lock_guard lock(receive.mutex);
      if (!receive.ctx) return SrtpStatus::kNoContext;
      // Reading `keys` is valid once the context exists, since apply() sets and clears the two
      // together under this lock.
      const std::size_t tag = rtcp ? 10 : rtpTagSize(receive.keys->suite);
      const std::size_t mkiLength = receive.mki ? receive.keys->keys.front().mkiLength : 0;
      // The length is tested before the version bits are read. SRTCP needs 22 octets without an
      // MKI, or 26 with a 4-octet one.
      const bool plausible = rtcp ? length >= kSrtcpMinimum + mkiLength && (buffer[0] >> 6) == 2
                                  : plausibleRtp(buffer.data(), length, tag + mkiLength);
      if (!plausible) {
        malformed.fetch_add(1, std::memory_order_relaxed);
        return SrtpStatus::kMalformed;
      }
      const unsigned mki = receive.mki ? 1 : 0;
      status = rtcp ? srtp_unprotect_rtcp_mki(receive.ctx.get(), buffer.data(), &len, mki)
                    : srtp_unprotect_mki(receive.ctx.get(), buffer.data(), &len, mki);
    }
    const SrtpStatus result = receiveStatus(status);
    if (result == SrtpStatus::kOk) {
      length = static_cast<std::size_t>(len);
      (rtcp ? rtcpUnprotected : rtpUnprotected).fetch_add(1, std::memory_order_relaxed);
    }
    return result;
  }

  // Empty without a context, and also for an SSRC that libsrtp2 has no stream for: with an
  // any-SSRC policy, streams appear as packets are handled.
  std::optional<uint32_t> roc(const Side& side, uint32_t ssrc) const {
    std::lock_guard lock(side.mutex);
    uint32_t value = 0;
    if (!side.ctx || srtp_get_stream_roc(side.ctx.get(), ssrc, &value) != srtp_err_status_ok) return std::nullopt;
    return value;
  }

  const std::string label;
  // Declared ahead of both sides: members are destroyed in reverse order, so this reference
  // outlives their contexts.
  SrtpLibrary::Ref library;
  Side send;
  Side receive;
  // Relaxed order is enough, as each is a separate tally and no other data is published through
  // it.
  std::atomic<uint64_t> rtpProtected{0}, rtcpProtected{0}, rtpUnprotected{0}, rtcpUnprotected{0};
  std::atomic<uint64_t> authFailures{0}, replays{0}, malformed{0}, protectFailures{0};
};

SrtpSession::SrtpSession(std::string label) : impl_(std::make_unique<Impl>(std::move(label))) {}

// Contexts go before the library reference that keeps libsrtp2 up.
SrtpSession::~SrtpSession() {
  impl_->send.ctx.reset();
  impl_->receive.ctx.reset();
}

// A suite mismatch changes neither direction. If the send side fails, the receive side is not
// touched; if the receive side fails, the new send keys stay in force.
std::string SrtpSession::update(const CryptoAttribute& local, const CryptoAttribute& remote) {
  if (local.suite != remote.suite) return "the two crypto lines name different suites";
  if (auto reason = updateSend(SrtpDirection::from(local)); !reason.empty()) return reason;
  return updateReceive(SrtpDirection::from(remote));
}

std::string SrtpSession::updateSend(const SrtpDirection& keys) {
  return impl_->apply(impl_->send, keys, true);
}

std::string SrtpSession::updateReceive(const SrtpDirection& keys) {
  return impl_->apply(impl_->receive, keys, false);
}

// The answer is a snapshot: another thread's update may change it as soon as the lock is released.
bool SrtpSession::canSend() const {
  std::lock_guard lock(impl_->send.mutex);
  return impl_->send.ctx != nullptr;
}

bool SrtpSession::canReceive() const {
  std::lock_guard lock(impl_->receive.mutex);
  return impl_->receive.ctx != nullptr;
}

SrtpStatus SrtpSession::protectRtp(std::span<uint8_t> buffer, std::size_t& length) {
  return impl_->protect(buffer, length, false);
}

SrtpStatus SrtpSession::protectRtcp(std::span<uint8_t> buffer, std::size_t& length) {
  return impl_->protect(buffer, length, true);
}

SrtpStatus SrtpSession::unprotectRtp(std::span<uint8_t> buffer, std::size_t& length) {
  return impl_->unprotect(buffer, length, false);
}

SrtpStatus SrtpSession::unprotectRtcp(std::span<uint8_t> buffer, std::size_t& length) {
  return impl_->unprotect(buffer, length, true);
}

// Each counter is loaded separately, so while packets flow the values may not all belong to one
// instant.
SrtpCounters SrtpSession::counters() const {
  SrtpCounters c;
  c.rtpProtected = impl_->rtpProtected.load(std::memory_order_relaxed);
  c.rtcpProtected = impl_->rtcpProtected.load(std::memory_order_relaxed);
  c.rtpUnprotected = impl_->rtpUnprotected.load(std::memory_order_relaxed);
  c.rtcpUnprotected = impl_->rtcpUnprotected.load(std::memory_order_relaxed);
  c.authFailures = impl_->authFailures.load(std::memory_order_relaxed);
  c.replays = impl_->replays.load(std::memory_order_relaxed);
  c.malformed = impl_->malformed.load(std::memory_order_relaxed);
  c.protectFailures = impl_->protectFailures.load(std::memory_order_relaxed);
  return c;
}

std::optional<uint32_t> SrtpSession::sendRolloverCounter(uint32_t ssrc) const {
  return impl_->roc(impl_->send, ssrc);
}

std::optional<uint32_t> SrtpSession::receiveRolloverCounter(uint32_t ssrc) const {
  return impl_->roc(impl_->receive, ssrc);
}

} // namespace libwebrtc::srtp
