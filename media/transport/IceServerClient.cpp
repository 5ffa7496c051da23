#include "transport/IceServerClient.h"

#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace libwebrtc::transport {

namespace {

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

// RFC 8489 section 5: the method's bits around the two class bits.
uint16_t messageType(uint16_t method, uint16_t klass) {
  return static_cast<uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) | klass);
}
constexpr uint16_t kRequestClass = 0x0000;
constexpr uint16_t kIndicationClass = 0x0010;
constexpr uint16_t kSuccessClass = 0x0100;

std::array<uint8_t, 12> serverTransactionId() {
  std::array<uint8_t, 12> id{};
  RAND_bytes(id.data(), static_cast<int>(id.size()));
  return id;
}

std::vector<uint8_t> be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

std::optional<SocketAddress> resolve(const std::string& host, uint16_t port) {
  if (auto numeric = SocketAddress::parse(host, port)) return numeric;
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return std::nullopt;
  std::optional<SocketAddress> out;
  for (const addrinfo* a = list; a != nullptr && !out; a = a->ai_next) {
    out = SocketAddress::fromSockaddr(a->ai_addr, a->ai_addrlen);
  }
  ::freeaddrinfo(list);
  if (out) out->setPort(port);
  return out;
}

} // namespace

std::optional<IceServer> IceServer::parse(const std::string& uri, const std::string& username,
                                          const std::string& password, std::string& error) {
  IceServer s;
  std::string rest;
  if (uri.starts_with("stun:")) {
    s.kind = Kind::kStun;
    rest = uri.substr(5);
  } else if (uri.starts_with("turn:")) {
    s.kind = Kind::kTurn;
    rest = uri.substr(5);
  } else {
    error = "not a stun: or turn: address";
    return std::nullopt;
  }
  if (const auto query = rest.find('?'); query != std::string::npos) {
    const std::string params = rest.substr(query + 1);
    rest.resize(query);
    if (params != "transport=udp") {
      error = "only UDP is supported towards the server";
      return std::nullopt;
    }
  }
  uint16_t port = 3478;
  std::string host = rest;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) {
      error = "unclosed IPv6 address";
      return std::nullopt;
    }
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      error = "junk after the address";
      return std::nullopt;
    }
  } else if (const auto colon = rest.rfind(':'); colon != std::string::npos && rest.find(':') == colon) {
    host = rest.substr(0, colon);
    rest = rest.substr(colon);
  } else {
    rest.clear();
  }
  if (rest.size() > 1) {
    const std::string digits = rest.substr(1);
    if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(digits) == 0 || std::stoul(digits) > 65535) {
      error = "bad port";
      return std::nullopt;
    }
    port = static_cast<uint16_t>(std::stoul(digits));
  }
  const auto address = host.empty() ? std::nullopt : resolve(host, port);
  if (!address) {
    error = "cannot resolve the server's host";
    return std::nullopt;
  }
  s.address = *address;
  s.username = username;
  s.password = password;
  if (s.kind == Kind::kTurn && (username.empty() || password.empty())) {
    error = "TURN needs a username and a password";
    return std::nullopt;
  }
  return s;
}

IceServerClient::IceServerClient(IceServer server, Ms firstRto, int maxSends)
    : server_(std::move(server)), firstRto_(firstRto), maxSends_(maxSends) {}

void IceServerClient::fail(std::string why) {
  state_ = State::kFailed;
  failure_ = std::move(why);
  transactions_.clear();
}

std::vector<uint8_t> IceServerClient::request(uint16_t method, StunMessage m, Time now,
                                              std::optional<SocketAddress> peer) {
  m.type = messageType(method, kRequestClass);
  m.transactionId = serverTransactionId();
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
  t.rto = firstRto_;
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

std::vector<uint8_t> IceServerClient::createPermission(const SocketAddress& peer, Time now) {
  // The XOR of the peer address takes the transaction id, so the request is
  // built here with its final id.
  StunMessage r;
  r.type = messageType(kCreatePermission, kRequestClass);
  r.transactionId = serverTransactionId();
  r.addXorAddress(kXorPeerAddress, peer);
  authenticate(r);
  Transaction t;
  t.method = kCreatePermission;
  t.peer = peer;
  t.bytes = r.serialize(key_);
  t.rto = firstRto_;
  t.next = now + t.rto;
  auto bytes = t.bytes;
  transactions_[r.transactionId] = std::move(t);
  return bytes;
}

std::vector<std::vector<uint8_t>> IceServerClient::start(Time now) {
  if (state_ != State::kIdle) return {};
  state_ = State::kPending;
  if (server_.kind == IceServer::Kind::kStun) return {request(kBinding, StunMessage{}, now)};
  return {allocate(now)};
}

std::vector<std::vector<uint8_t>> IceServerClient::tick(Time now) {
  std::vector<std::vector<uint8_t>> out;
  for (auto it = transactions_.begin(); it != transactions_.end();) {
    Transaction& t = it->second;
    if (t.next > now) {
      ++it;
      continue;
    }
    if (t.sends >= maxSends_) {
      const uint16_t method = t.method;
      it = transactions_.erase(it);
      if (method == kBinding || method == kAllocate) {
        fail("no answer from the server");
        return out;
      }
      continue;
    }
    ++t.sends;
    t.rto = std::min(t.rto * 2, Ms(1600));
    t.next = now + t.rto;
    out.push_back(t.bytes);
    ++it;
  }
  if (state_ == State::kReady && server_.kind == IceServer::Kind::kTurn) {
    if (now >= refreshAt_) {
      refreshAt_ = now + std::chrono::seconds(kAskedLifetime - 60);
      out.push_back(refresh(now, kAskedLifetime));
    }
    for (auto& [ip, when] : permissions_) {
      if (now < when) continue;
      when = now + kPermissionRefresh;
      out.push_back(createPermission(*SocketAddress::parse(ip), now));
    }
  }
  return out;
}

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
    return true;  // dropped: forged or damaged
  }
  const Transaction t = std::move(it->second);
  transactions_.erase(it);

  if (!success) {
    const int code = message.errorCode().value_or(0);
    const auto realm = message.text(kRealm);
    const auto nonce = message.text(kNonce);
    if ((code == 401 || code == 438) && nonce && (realm || !realm_.empty()) && authAttempts_ < 3 &&
        server_.kind == IceServer::Kind::kTurn) {
      ++authAttempts_;
      if (realm) realm_ = *realm;
      nonce_ = *nonce;
      std::string text = server_.username + ":" + realm_ + ":" + server_.password;
      key_.assign(16, 0);
      unsigned int length = 0;
      EVP_Digest(text.data(), text.size(), key_.data(), &length, EVP_md5(), nullptr);
      std::fill(text.begin(), text.end(), '\0');
      // Ask again with the credentials; `takePending` hands the request over.
      if (t.method == kAllocate) {
        pending_.push_back(allocate(now));
      } else if (t.method == kRefresh) {
        pending_.push_back(refresh(now, kAskedLifetime));
      } else if (t.method == kCreatePermission && t.peer) {
        pending_.push_back(createPermission(*t.peer, now));
      }
      return true;
    }
    if (t.method == kBinding || t.method == kAllocate) {
      fail(code == 401 ? "the server refused the credentials" : "the server refused (" + std::to_string(code) + ")");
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
    refreshAt_ = now + std::chrono::seconds(lifetime > 120 ? lifetime - 60 : lifetime / 2);
    state_ = State::kReady;
  }
  return true;
}

std::vector<std::vector<uint8_t>> IceServerClient::takePending() {
  std::vector<std::vector<uint8_t>> out;
  out.swap(pending_);
  return out;
}

std::vector<std::vector<uint8_t>> IceServerClient::permit(const SocketAddress& peer, Time now) {
  if (state_ != State::kReady || server_.kind != IceServer::Kind::kTurn) return {};
  const auto [it, added] = permissions_.try_emplace(peer.ip(), now + kPermissionRefresh);
  if (!added) return {};
  return {createPermission(peer, now)};
}

std::vector<uint8_t> IceServerClient::wrap(const SocketAddress& peer, std::span<const uint8_t> data) const {
  if (state_ != State::kReady || !relayed_) return {};
  StunMessage m;
  m.type = messageType(kSend, kIndicationClass);
  m.transactionId = serverTransactionId();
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

std::vector<uint8_t> IceServerClient::release() {
  if (state_ != State::kReady || server_.kind != IceServer::Kind::kTurn) return {};
  state_ = State::kIdle;
  StunMessage m;
  m.type = messageType(kRefresh, kRequestClass);
  m.transactionId = serverTransactionId();
  m.add(kLifetime, be32(0));
  authenticate(m);
  return m.serialize(key_);
}

} // namespace libwebrtc::transport
