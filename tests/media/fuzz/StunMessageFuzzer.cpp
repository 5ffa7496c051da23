// Any datagram that reaches a media socket as STUN or as a TURN server's
// ChannelData, any bytes on a stream from a TURN server, and any text given
// as a remote candidate. Must never crash; a message that reads is written
// back and must read again with the same integrity.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/Candidate.h"
#include "transport/IceAgent.h"
#include "transport/IceServerClient.h"
#include "transport/StunMessage.h"

using namespace libwebrtc::transport;

namespace {

// A client whose allocation and one channel the server granted.
IceServerClient& boundClient() {
  static IceServerClient client = [] {
    IceServer server;
    server.kind = IceServer::Kind::kTurn;
    server.address = *SocketAddress::parse("127.0.0.1", 3478);
    server.username = "u";
    server.password = "p";
    IceServerClient c(server);
    const auto now = IceServerClient::Clock::now();
    const auto grant = [&](const std::vector<uint8_t>& request, bool allocate) {
      StunMessage q;
      StunMessage::parse(request, q);
      StunMessage r;
      r.type = static_cast<uint16_t>(q.type | 0x0100);
      r.transactionId = q.transactionId;
      if (allocate) r.addXorAddress(0x0016, *SocketAddress::parse("127.0.0.1", 50000));
      StunMessage back;
      StunMessage::parse(r.serialize(), back);
      c.onResponse(back, now);
    };
    grant(c.start(now).at(0), true);
    grant(c.permit(*SocketAddress::parse("127.0.0.1", 6000), now).at(0), false);
    grant(c.takePending().at(0), false);
    if (!c.channel(*SocketAddress::parse("127.0.0.1", 6000))) __builtin_trap();
    return c;
  }();
  return client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  static const std::string password = "a-password-of-22-chars";
  const std::span<const uint8_t> key(reinterpret_cast<const uint8_t*>(password.data()), password.size());

  StunMessage m;
  if (StunMessage::parse(bytes, m) == StunMessage::ParseError::kNone) {
    m.checkIntegrity(key);
    m.errorCode();
    m.unknownRequired();
    m.xorAddress(StunMessage::kXorMappedAddress);
    m.text(StunMessage::kUsername);
    const std::vector<uint8_t> again = m.serialize(key);
    if (again.empty()) return 0;  // too long once integrity is added
    StunMessage back;
    if (StunMessage::parse(again, back) != StunMessage::ParseError::kNone) __builtin_trap();
    if (back.checkIntegrity(key) != StunMessage::Integrity::kGood) __builtin_trap();
    if (back.attributes.size() != m.attributes.size()) __builtin_trap();

    // What a media socket does with it: the checks of a running session,
    // and the relay's data.
    static IceAgent agent(IceAgent::Config{}, 42);
    static bool started = false;
    const auto now = IceAgent::Clock::now();
    if (!started) {
      started = true;
      Candidate local;
      local.address = *SocketAddress::parse("127.0.0.1", 4000);
      local.priority = 2130706431;
      agent.start({"Lq7n", password}, {"rmt9", "a-remote-password-here"}, true, {{0, local}}, true, now);
    }
    agent.onStun(0, *SocketAddress::parse("127.0.0.1", 5000), m, now);
    agent.tick(now);
    IceServerClient::unwrap(m);
  }

  // ChannelData on a datagram, and a stream cut into frames.
  if (const auto channel = boundClient().unwrapChannel(bytes)) {
    if (channel->second.size() + 4 > size) __builtin_trap();
  }
  for (std::size_t at = 0; at < size;) {
    const auto frame = IceServerClient::streamFrame(bytes.subspan(at));
    if (frame.kind == IceServerClient::Frame::Kind::kNeedMore || frame.kind == IceServerClient::Frame::Kind::kBad) break;
    if (frame.size < 4 || frame.size > size - at) __builtin_trap();
    boundClient().unwrapChannel(bytes.subspan(at, frame.size));
    at += frame.size;
  }

  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto candidate = Candidate::parse(text, error)) {
    // What reads is written back and reads the same.
    Candidate written = *candidate;
    written.transport = "udp";
    const auto back = Candidate::parse(written.toText(), error);
    if (!back || !(back->address == candidate->address) || back->component != candidate->component) __builtin_trap();
  }
  return 0;
}
