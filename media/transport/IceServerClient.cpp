/*
 * Parses server addresses and speaks the client side of STUN and TURN with one server, leaving
 * socket and clock to the caller: methods take the time and return bytes to send. start() opens
 * with a Binding or Allocate request, tick() repeats and refreshes, and onResponse() moves the
 * state and queues follow-ups that the caller must collect with takePending(). A tracked request
 * stays in transactions_ under its transaction id until an answer, a timeout or a failure removes
 * it. Once ready, permit() opens the relay towards a peer, wrap() packs outgoing data, and
 * unwrap() or unwrapChannel() recover what peers sent.
 */
#include "transport/IceServerClient.h"

#include <netdb.h>
#include <openssl/evp.h>

#include <algorithm>

namespace libwebrtc::transport {

namespace {

constexpr uint16_t kChannelNumber = 0x000C;
constexpr uint16_t kLifetime = 0x000D;
constexpr uint16_t kXorPeerAddress = 0x0012;
constexpr uint16_t kDataAttribute = 0x0013;
constexpr uint16_t kRealm = 0x0014;
constexpr uint16_t kNonce = 0x0015;
constexpr uint16_t kXorRelayedAddress = 0x0016;
constexpr uint16_t kRequestedTransport = 0x0019;

constexpr uint16_t kBinding = 0x001;
constexpr uint32_t kAskedLifetime = 600;            // seconds
constexpr auto kPermissionRefresh = std::chrono::seconds(240);  // they last 300 s
constexpr auto kChannelRefresh = std::chrono::seconds(540);     // bindings last 600 s
// On a stream the transport retransmits; a request waits Ti (RFC 8489
// section 6.2.2).
constexpr auto kStreamTimeout = std::chrono::milliseconds(39500);
constexpr uint16_t kFirstChannel = 0x4000;
constexpr uint16_t kLastChannel = 0x4FFF;

// RFC 8489 section 5: the method's bits around the two class bits.
uint16_t messageType(uint16_t method, uint16_t klass) {
  // The methods used here fit in the low four bits, so the shifts leave them alone: Send 0x006 as
  // an indication gives 0x0016, and Allocate 0x003 as a success gives 0x0103. A method of 0x010
  // would move up to 0x0020, clear of the class bit at 0x0010.
  return static_cast<uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) | klass);
}
constexpr uint16_t kRequestClass = 0x0000;
constexpr uint16_t kIndicationClass = 0x0010;
constexpr uint16_t kSuccessClass = 0x0100;

// Network byte order, as the LIFETIME attribute needs: 600 becomes 00 00 02 58.
std::vector<uint8_t> be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// A numeric host skips the name lookup; any other host goes through getaddrinfo, which blocks the
// calling thread until it answers. The first entry that converts to a SocketAddress wins.
std::optional<SocketAddress> resolve(const std::string& host, uint16_t port, bool stream) {
  if (auto numeric = SocketAddress::parse(host, port)) return numeric;
  addrinfo hints{};
  hints.ai_socktype = stream ? SOCK_STREAM : SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return std::nullopt;
  std::optional<SocketAddress> out;
  for (const addrinfo* a = list; a != nullptr && !out; a = a->ai_next) {
    out = SocketAddress::fromSockaddr(a->ai_addr, a->ai_addrlen);
  }
  ::freeaddrinfo(list);
  // getaddrinfo was given no service name, so its entries carry no port and the caller's must be
  // put in here.
  if (out) out->setPort(port);
  return out;
}

} // namespace

// Cuts the text from both ends, scheme first and then the query, so that only host and port are
// left to split. Each refusal sets `error` and returns nothing; a returned server has a resolved
// address. caFile keeps its default and is the caller's to fill.
std::optional<IceServer> IceServer::parse(const std::string& uri, const std::string& username,
                                          const std::string& password, std::string& error) {
  IceServer s;
  std::string rest;
  uint16_t port = 3478;
  if (uri.starts_with("stun:")) {
    s.kind = Kind::kStun;
    rest = uri.substr(5);
  } else if (uri.starts_with("turn:")) {
    s.kind = Kind::kTurn;
    rest = uri.substr(5);
  } else if (uri.starts_with("turns:")) {
    s.kind = Kind::kTurn;
    s.transport = Transport::kTls;
    port = 5349;
    rest = uri.substr(6);
  } else {
    error = "not a stun:, turn: or turns: address";
    return std::nullopt;
  }
  if (const auto query = rest.find('?'); query != std::string::npos) {
    const std::string params = rest.substr(query + 1);
    rest.resize(query);
    // For "turns:" the parameter transport=tcp changes nothing, as TLS already runs over TCP. The
    // other branch accepts just transport=udp on a plain "stun:" or "turn:" address and refuses
    // the rest, "stun:" with tcp included.
    if (params == "transport=tcp" && s.kind == Kind::kTurn) {
      if (s.transport == Transport::kUdp) s.transport = Transport::kTcp;
    } else if (params != "transport=udp" || s.transport == Transport::kTls) {
      error = "unsupported transport towards the server";
      return std::nullopt;
    }
  }
  std::string host = rest;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) {
      error = "unclosed IPv6 address";
      return std::nullopt;
    }
    // "[::1]:3479" has its bracket at 4, so the host is the three characters "::1" and `rest`
    // becomes ":3479" for the port check below.
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      error = "junk after the address";
      return std::nullopt;
    }
  } else if (const auto colon = rest.rfind(':'); colon != std::string::npos && rest.find(':') == colon) {
    // Reached when there is exactly one colon. An IPv6 address without brackets has several, so it
    // falls to the last branch and is taken whole as the host, with the default port.
    host = rest.substr(0, colon);
    rest = rest.substr(colon);
  } else {
    rest.clear();
  }
  if (rest.size() > 1) {
    const std::string digits = rest.substr(1);
    // The order of the tests matters: at most five characters, all of them digits, means
    // std::stoul can neither throw nor overflow when the range is checked after them.
    if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(digits) == 0 || std::stoul(digits) > 65535) {
      error = "bad port";
      return std::nullopt;
    }
    port = static_cast<uint16_t>(std::stoul(digits));
  } else if (rest.size() == 1) {
    error = "bad port";
    return std::nullopt;
  }
  const auto address = host.empty() ? std::nullopt : resolve(host, port, s.stream());
  if (!address) {
    error = "cannot resolve the server's host";
    return std::nullopt;
  }
  s.address = *address;
  s.host = host;
  s.username = username;
  s.password = password;
  if (s.kind == Kind::kTurn && (username.empty() || password.empty())) {
    error = "TURN needs a username and a password";
    return std::nullopt;
  }
  return s;
}

// Both formats keep a 16-bit length in bytes 2 and 3, so four bytes are enough to size a frame.
// STUN's length leaves out its header, and ChannelData's leaves out header and padding: a length
// of 5 gives 4 + 8 = 12. With kNeedMore, `size` is 0 until those four bytes are there and the full
// frame size after that; kBad leaves it 0.
IceServerClient::Frame IceServerClient::streamFrame(std::span<const uint8_t> buffered) {
  Frame f;
  if (buffered.size() < 4) return f;
  const std::size_t length = (std::size_t{buffered[2]} << 8) | buffered[3];
  if ((buffered[0] & 0xC0) == 0x00) {
    f.kind = Frame::Kind::kStun;
    f.size = StunMessage::kHeaderSize + length;
  } else if (buffered[0] >= 0x40 && buffered[0] <= 0x4F) {
    // Padded to a multiple of four on a stream (RFC 8656 section 12.5).
    f.kind = Frame::Kind::kChannelData;
    f.size = 4 + ((length + 3) & ~std::size_t{3});
  } else {
    f.kind = Frame::Kind::kBad;
    return f;
  }
  if (buffered.size() < f.size) f.kind = Frame::Kind::kNeedMore;
  return f;
}

IceServerClient::IceServerClient(IceServer server, Ms firstRto, int maxSends)
    : server_(std::move(server)), firstRto_(firstRto), maxSends_(maxSends) {}

// Dropping the transactions stops retransmission and makes late answers unrecognised. The
// addresses and channels stay stored, but wrap(), permit() and release() check the state and
// return nothing.
void IceServerClient::fail(std::string why) {
  state_ = State::kFailed;
  failure_ = std::move(why);
  transactions_.clear();
  pending_.clear();
}

// The first failure keeps its reason: a connection that closes after a refusal doesn't overwrite
// it.
void IceServerClient::lose(std::string why) {
  if (state_ != State::kFailed) fail(std::move(why));
}

// Sends without credentials until a challenge has produced key_, and with them from then on. The
// returned bytes are the first transmission, which is why a Transaction starts with sends = 1;
// tick() repeats the same bytes under the same id.
std::vector<uint8_t> IceServerClient::request(uint16_t method, StunMessage m, Time now,
                                              std::optional<SocketAddress> peer) {
  m.type = messageType(method, kRequestClass);
  m.transactionId = StunMessage::newTransactionId();
  std::vector<uint8_t> bytes;
  if (!key_.empty()) {
    authenticate(m);
    bytes = m.serialize(key_);
  } else {
    bytes = m.serialize({}, true);
  }
  Transaction t;
  t.method = method;
  t.peer = peer;
  t.bytes = bytes;
  // A stream request is sent once, so this single wait is its whole lifetime; over UDP it is just
  // the first step of the backoff.
  t.rto = server_.stream() ? std::chrono::duration_cast<Ms>(kStreamTimeout) : firstRto_;
  t.next = now + t.rto;
  transactions_[m.transactionId] = std::move(t);
  return bytes;
}

void IceServerClient::authenticate(StunMessage& m) const {
  m.addText(StunMessage::kUsername, server_.username);
  m.addText(kRealm, realm_);
  m.addText(kNonce, nonce_);
}

std::vector<uint8_t> IceServerClient::allocate(Time now) {
  StunMessage m;
  m.add(kRequestedTransport, std::vector<uint8_t>{17, 0, 0, 0});  // UDP
  m.add(kLifetime, be32(kAskedLifetime));
  return request(kAllocate, std::move(m), now);
}

std::vector<uint8_t> IceServerClient::refresh(Time now, uint32_t lifetime) {
  StunMessage m;
  m.add(kLifetime, be32(lifetime));
  return request(kRefresh, std::move(m), now);
}

// Unlike request(), this one authenticates without looking at key_ first, so it relies on the
// realm, nonce and key that an earlier challenge left. Peer and channel are stored with the
// transaction because onResponse() needs them to find the permission or channel, or to build the
// request again.
std::vector<uint8_t> IceServerClient::peerRequest(uint16_t method, const SocketAddress& peer,
                                                  std::optional<uint16_t> channel, Time now) {
  // The XOR of the peer address takes the transaction id, so the request is
  // built here with its final id.
  StunMessage r;
  r.type = messageType(method, kRequestClass);
  r.transactionId = StunMessage::newTransactionId();
  // The number goes high byte first, followed by two reserved bytes: channel 0x4001 is sent as 40
  // 01 00 00.
  if (channel) r.add(kChannelNumber, std::vector<uint8_t>{static_cast<uint8_t>(*channel >> 8), static_cast<uint8_t>(*channel), 0, 0});
  r.addXorAddress(kXorPeerAddress, peer);
  authenticate(r);
  Transaction t;
  t.method = method;
  t.peer = peer;
  t.channel = channel;
  t.bytes = r.serialize(key_);
  t.rto = server_.stream() ? std::chrono::duration_cast<Ms>(kStreamTimeout) : firstRto_;
  t.next = now + t.rto;
  // Copied before the transaction is moved into the map, since the caller sends these bytes and
  // tick() may need them again.
  auto bytes = t.bytes;
  transactions_[r.transactionId] = std::move(t);
  return bytes;
}

std::vector<uint8_t> IceServerClient::createPermission(const SocketAddress& peer, Time now) {
  return peerRequest(kCreatePermission, peer, std::nullopt, now);
}

std::vector<uint8_t> IceServerClient::channelBind(const SocketAddress& peer, uint16_t number, Time now) {
  return peerRequest(kChannelBind, peer, number, now);
}

// Works from kIdle alone, so a second call, or one after lose(), sends nothing.
std::vector<std::vector<uint8_t>> IceServerClient::start(Time now) {
  if (state_ != State::kIdle) return {};
  state_ = State::kPending;
  if (server_.kind == IceServer::Kind::kStun) return {request(kBinding, StunMessage{}, now)};
  return {allocate(now)};
}

// First repeats or gives up on open requests, then adds the refreshes that are due. In that order
// a refresh created now isn't examined for retransmission in the same pass.
std::vector<std::vector<uint8_t>> IceServerClient::tick(Time now) {
  std::vector<std::vector<uint8_t>> out;
  if (state_ == State::kFailed) return out;
  const int limit = server_.stream() ? 1 : maxSends_;
  for (auto it = transactions_.begin(); it != transactions_.end();) {
    Transaction& t = it->second;
    if (t.next > now) {
      ++it;
      continue;
    }
    if (t.sends >= limit) {
      const uint16_t method = t.method;
      it = transactions_.erase(it);
      // Without a Binding or Allocate answer there is nothing to use, so the client fails. fail()
      // empties the map and invalidates the iterator, hence the immediate return. Other requests
      // just lapse, and permissions, channels and the allocation have their own refresh times.
      if (method == kBinding || method == kAllocate) {
        fail("no answer from the server");
        return out;
      }
      continue;
    }
    ++t.sends;
    // With the default 100 ms and six sends, and ticks exactly on time, the sends fall at 0, 100,
    // 300, 700, 1500 and 3100 ms. The last wait is capped at 1600 ms, so the request is given up
    // at 4700 ms.
    t.rto = std::min(t.rto * 2, Ms(1600));
    t.next = now + t.rto;
    out.push_back(t.bytes);
    ++it;
  }
  if (state_ == State::kReady && server_.kind == IceServer::Kind::kTurn) {
    if (now >= refreshAt_) {
      // Moved on before any answer, so the next tick doesn't ask again; with 600 s requested the
      // next refresh comes 540 s later. The permissions and channels below follow the same
      // pattern.
      refreshAt_ = now + std::chrono::seconds(kAskedLifetime - 60);
      out.push_back(refresh(now, kAskedLifetime));
    }
    for (auto& [ip, p] : permissions_) {
      if (now < p.refreshAt) continue;
      p.refreshAt = now + kPermissionRefresh;
      out.push_back(createPermission(*SocketAddress::parse(ip), now));
    }
    for (auto& [peer, c] : channels_) {
      if (!c.bound || now < c.refreshAt) continue;
      c.refreshAt = now + kChannelRefresh;
      out.push_back(channelBind(c.peer, c.number, now));
    }
  }
  return out;
}

// The return value tells whether the message was consumed, not whether the request succeeded. The
// method must match as well as the id, and a mismatch leaves the transaction waiting.
bool IceServerClient::onResponse(const StunMessage& message, Time now) {
  const auto it = transactions_.find(message.transactionId);
  if (it == transactions_.end() || StunMessage::isRequest(message.type) || StunMessage::isIndication(message.type)) {
    return false;
  }
  const uint16_t method = StunMessage::method(message.type);
  if (method != it->second.method) return false;
  // Once we hold a key, only answers that carry it count (RFC 8489 section 9.2.5).
  const bool success = (message.type & 0x0110) == kSuccessClass;
  if (!key_.empty() && message.hasIntegrity() && message.checkIntegrity(key_) != StunMessage::Integrity::kGood) {
    ++stats_.dropped;
    return true;  // dropped: forged or damaged
  }
  // Moved out before the erase, which destroys the stored entry. With the entry gone, a repeated
  // answer is no longer recognised and returns false.
  const Transaction t = std::move(it->second);
  transactions_.erase(it);

  if (!success) {
    const int code = message.errorCode().value_or(0);
    const auto realm = message.text(kRealm);
    const auto nonce = message.text(kNonce);
    // 401 asks for credentials and 438 brings a newer nonce; the realm may be left out if one is
    // already held. The attempt counter is shared by all requests and cleared by a success, so
    // after three challenges without one the next counts as a refusal.
    if ((code == 401 || code == 438) && nonce && (realm || !realm_.empty()) && authAttempts_ < 3 &&
        server_.kind == IceServer::Kind::kTurn) {
      ++authAttempts_;
      ++stats_.retried;
      if (realm) realm_ = *realm;
      nonce_ = *nonce;
      std::string text = server_.username + ":" + realm_ + ":" + server_.password;
      key_.assign(16, 0);
      unsigned int length = 0;
      EVP_Digest(text.data(), text.size(), key_.data(), &length, EVP_md5(), nullptr);
      std::fill(text.begin(), text.end(), '\0');
      // Ask again with the credentials; `takePending` hands the request over.
      if (t.method == kAllocate) {
        // Built anew rather than resent, because new credentials mean new bytes and a new
        // transaction id.
        pending_.push_back(allocate(now));
      } else if (t.method == kRefresh) {
        pending_.push_back(refresh(now, kAskedLifetime));
      } else if (t.method == kCreatePermission && t.peer) {
        pending_.push_back(createPermission(*t.peer, now));
      } else if (t.method == kChannelBind && t.peer && t.channel) {
        pending_.push_back(channelBind(*t.peer, *t.channel, now));
      }
      return true;
    }
    ++stats_.refused;
    if (t.method == kBinding || t.method == kAllocate) {
      fail(code == 401 ? "the server refused the credentials" : "the server refused (" + std::to_string(code) + ")");
    } else if (t.method == kRefresh && code == 437) {
      // The server no longer knows the allocation.
      fail("the allocation was lost (437)");
    } else if (t.method == kChannelBind && t.peer) {
      // Data keeps going in indications.
      if (auto c = channels_.find(t.peer->toString()); c != channels_.end()) {
        // The entry stays in the map, so permit() won't try another number for this peer, and with
        // `bound` false wrap() uses Send indications.
        c->second.bound = false;
        c->second.refused = true;
      }
    } else if (t.method == kCreatePermission && t.peer) {
      // Asked again at the next refresh.
      if (auto p = permissions_.find(t.peer->ip()); p != permissions_.end()) p->second.granted = false;
    }
    return true;
  }
  authAttempts_ = 0;
  if (t.method == kBinding) {
    mapped_ = message.xorAddress(StunMessage::kXorMappedAddress);
    if (!mapped_) {
      fail("no mapped address in the answer");
      return true;
    }
    state_ = State::kReady;
  } else if (t.method == kAllocate) {
    mapped_ = message.xorAddress(StunMessage::kXorMappedAddress);
    relayed_ = message.xorAddress(kXorRelayedAddress);
    if (!relayed_) {
      fail("no relayed address in the answer");
      return true;
    }
    uint32_t lifetime = kAskedLifetime;
    if (const auto* l = message.find(kLifetime); l != nullptr && l->value.size() == 4) {
      lifetime = (uint32_t{l->value[0]} << 24) | (uint32_t{l->value[1]} << 16) | (uint32_t{l->value[2]} << 8) |
                 l->value[3];
    }
    // Renews a minute early, or halfway through a short lifetime: 600 s gives 540 s, while 90 s
    // gives 45 s.
    refreshAt_ = now + std::chrono::seconds(lifetime > 120 ? lifetime - 60 : lifetime / 2);
    state_ = State::kReady;
  } else if (t.method == kCreatePermission && t.peer) {
    if (auto p = permissions_.find(t.peer->ip()); p != permissions_.end()) p->second.granted = true;
    // The first permission for a peer brings its channel; refreshes name
    // the address alone (port 0).
    const std::string key = t.peer->toString();
    // Numbers are handed out once and not reused, which allows 4096 channels per client. The entry
    // is stored unbound, so data goes in indications until the ChannelBind answer arrives.
    if (t.peer->port() != 0 && !channels_.contains(key) && nextChannel_ <= kLastChannel) {
      Channel c;
      c.number = nextChannel_++;
      c.peer = *t.peer;
      channels_[key] = c;
      pending_.push_back(channelBind(c.peer, c.number, now));
    }
  } else if (t.method == kChannelBind && t.peer) {
    if (auto c = channels_.find(t.peer->toString()); c != channels_.end() && !c->second.refused) {
      c->second.bound = true;
      c->second.refreshAt = now + kChannelRefresh;
    }
  }
  return true;
}

// The swap leaves the queue empty, so each follow-up is handed over once.
std::vector<std::vector<uint8_t>> IceServerClient::takePending() {
  std::vector<std::vector<uint8_t>> out;
  out.swap(pending_);
  return out;
}

// Cheap enough to call before each datagram, since it mostly returns nothing. Permissions are
// keyed by address without port: the first call for an address asks for one, and its success binds
// that port's channel. A later call for another port only binds a channel, and waits until the
// permission is granted.
std::vector<std::vector<uint8_t>> IceServerClient::permit(const SocketAddress& peer, Time now) {
  if (state_ != State::kReady || server_.kind != IceServer::Kind::kTurn) return {};
  const auto [it, added] = permissions_.try_emplace(peer.ip(), Permission{now + kPermissionRefresh, false});
  if (added) return {createPermission(peer, now)};
  // Another port of a peer whose address is already permitted.
  const std::string key = peer.toString();
  if (!it->second.granted || channels_.contains(key) || nextChannel_ > kLastChannel) return {};
  Channel c;
  c.number = nextChannel_++;
  c.peer = peer;
  channels_[key] = c;
  return {channelBind(peer, c.number, now)};
}

// Empty output means the client isn't ready. On a stream, five bytes on channel 0x4001 become 40
// 01 00 05, the data and three zeros, 12 bytes in all; the length field still says 5. The 0xFFFF
// limit is what that field can hold.
std::vector<uint8_t> IceServerClient::wrap(const SocketAddress& peer, std::span<const uint8_t> data) const {
  if (state_ != State::kReady || !relayed_) return {};
  if (const auto c = channels_.find(peer.toString()); c != channels_.end() && c->second.bound && data.size() <= 0xFFFF) {
    std::vector<uint8_t> out;
    out.reserve(4 + data.size() + 3);
    out.push_back(static_cast<uint8_t>(c->second.number >> 8));
    out.push_back(static_cast<uint8_t>(c->second.number));
    out.push_back(static_cast<uint8_t>(data.size() >> 8));
    out.push_back(static_cast<uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (server_.stream()) out.resize((out.size() + 3) & ~std::size_t{3}, 0);
    return out;
  }
  StunMessage m;
  m.type = messageType(kSend, kIndicationClass);
  m.transactionId = StunMessage::newTransactionId();
  m.addXorAddress(kXorPeerAddress, peer);
  m.add(kDataAttribute, data);
  return m.serialize({}, false);
}

std::optional<std::pair<SocketAddress, std::vector<uint8_t>>> IceServerClient::unwrap(const StunMessage& message) {
  if (message.type != messageType(kData, kIndicationClass)) return std::nullopt;
  const auto peer = message.xorAddress(kXorPeerAddress);
  const auto* data = message.find(kDataAttribute);
  if (!peer || data == nullptr) return std::nullopt;
  return std::make_pair(*peer, data->value);
}

// The returned span points into `data`, so it lasts as long as the caller's buffer. Testing for
// four bytes first keeps `data.size() - 4` from wrapping. A channel need not be confirmed yet, as
// data on it may arrive ahead of the ChannelBind answer.
std::optional<std::pair<SocketAddress, std::span<const uint8_t>>> IceServerClient::unwrapChannel(
    std::span<const uint8_t> data) {
  if (data.size() >= 4) {
    const uint16_t number = static_cast<uint16_t>((data[0] << 8) | data[1]);
    const std::size_t length = (std::size_t{data[2]} << 8) | data[3];
    if (number >= kFirstChannel && number <= kLastChannel && length <= data.size() - 4) {
      for (const auto& [key, c] : channels_) {
        if (c.number == number && !c.refused) return std::make_pair(c.peer, data.subspan(4, length));
      }
    }
  }
  ++stats_.dropped;
  return std::nullopt;
}

std::optional<uint16_t> IceServerClient::channel(const SocketAddress& peer) const {
  const auto c = channels_.find(peer.toString());
  if (c == channels_.end() || !c->second.bound) return std::nullopt;
  return c->second.number;
}

// The refresh with lifetime 0 isn't stored as a transaction: it goes out once and its answer won't
// be recognised. Leaving kReady stops refreshes and wrapping.
std::vector<uint8_t> IceServerClient::release() {
  if (state_ != State::kReady || server_.kind != IceServer::Kind::kTurn) return {};
  state_ = State::kIdle;
  StunMessage m;
  m.type = messageType(kRefresh, kRequestClass);
  m.transactionId = StunMessage::newTransactionId();
  m.add(kLifetime, be32(0));
  authenticate(m);
  return m.serialize(key_);
}

} // namespace libwebrtc::transport
