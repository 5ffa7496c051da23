// Two DTLS-SRTP sessions wired back to back in memory: the handshake, the
// exported keys, fingerprint checks, and hostile datagrams.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "dtls/DtlsFingerprint.h"
#include "dtls/DtlsIdentity.h"
#include "dtls/DtlsSession.h"

namespace ld = libwebrtc::dtls;

namespace {

struct Pair {
  std::shared_ptr<const ld::DtlsIdentity> clientId = ld::DtlsIdentity::create();
  std::shared_ptr<const ld::DtlsIdentity> serverId = ld::DtlsIdentity::create();
  std::deque<std::vector<uint8_t>> toServer;
  std::deque<std::vector<uint8_t>> toClient;
  std::vector<std::vector<uint8_t>> seenByServer;  // every datagram the client sent
  std::unique_ptr<ld::DtlsSession> client;
  std::unique_ptr<ld::DtlsSession> server;

  // `clientExpects`: what the client believes the server's fingerprint is.
  explicit Pair(std::optional<ld::DtlsFingerprint> clientExpects = std::nullopt) {
    client = std::make_unique<ld::DtlsSession>(
        clientId, ld::DtlsRole::kClient, clientExpects.value_or(serverId->fingerprint()),
        [this](std::span<const uint8_t> d) {
          toServer.emplace_back(d.begin(), d.end());
          seenByServer.emplace_back(d.begin(), d.end());
        });
    server = std::make_unique<ld::DtlsSession>(serverId, ld::DtlsRole::kServer, clientId->fingerprint(),
                                               [this](std::span<const uint8_t> d) { toClient.emplace_back(d.begin(), d.end()); });
  }
  void run() {
    server->start();
    client->start();
    for (int i = 0; i < 20 && (!toServer.empty() || !toClient.empty()); ++i) {
      while (!toServer.empty()) {
        auto d = std::move(toServer.front());
        toServer.pop_front();
        server->onDatagram(d);
      }
      while (!toClient.empty()) {
        auto d = std::move(toClient.front());
        toClient.pop_front();
        client->onDatagram(d);
      }
    }
  }
};

} // namespace

TEST(DtlsFingerprintTest, ParsesWhatSdpCarriesAndRefusesTheRest) {
  auto id = ld::DtlsIdentity::create();
  ASSERT_TRUE(id);
  const std::string text = id->fingerprint().text();
  EXPECT_EQ(text.substr(0, 8), "sha-256 ");
  EXPECT_EQ(text.size(), 8u + 32 * 3 - 1);
  auto back = ld::DtlsFingerprint::parse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, id->fingerprint());
  EXPECT_TRUE(back->matches(id->certificate()));
  // Upper-case hash names and lower-case hex are the same fingerprint.
  std::string mixed = "SHA-256" + text.substr(7);
  for (auto& c : mixed) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  EXPECT_TRUE(ld::DtlsFingerprint::parse(mixed) && ld::DtlsFingerprint::parse(mixed)->matches(id->certificate()));
  // Another certificate does not match; nor does another hash of this one.
  EXPECT_FALSE(back->matches(ld::DtlsIdentity::create()->certificate()));
  auto sha1 = ld::DtlsFingerprint::of(id->certificate(), "sha-1");
  ASSERT_TRUE(sha1);
  EXPECT_TRUE(ld::DtlsFingerprint::parse(sha1->text())->matches(id->certificate()));

  for (const char* bad : {"", "sha-256", "md5 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF", "sha-256 00:11",
                          "sha-1 00112233445566778899AABBCCDDEEFF00112233", "sha-1 0G:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33",
                          "sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:"}) {
    EXPECT_FALSE(ld::DtlsFingerprint::parse(bad)) << bad;
  }
}

TEST(DtlsSessionTest, HandshakeExportsCrossedKeysForTheFirstProfile) {
  Pair p;
  p.run();
  ASSERT_EQ(p.client->state(), ld::DtlsSession::State::kConnected) << p.client->failure();
  ASSERT_EQ(p.server->state(), ld::DtlsSession::State::kConnected) << p.server->failure();
  const auto& c = *p.client->keys();
  const auto& s = *p.server->keys();
  EXPECT_EQ(c.suite, libwebrtc::srtp::CryptoSuite::kAesCm128HmacSha1_80);
  EXPECT_EQ(s.suite, c.suite);
  EXPECT_TRUE(c.send == s.receive);
  EXPECT_TRUE(c.receive == s.send);
  EXPECT_FALSE(c.send == c.receive);
  // Fresh certificates, fresh keys.
  Pair again;
  again.run();
  ASSERT_TRUE(again.client->keys());
  EXPECT_FALSE(again.client->keys()->send == c.send);
}

TEST(DtlsSessionTest, AFingerprintThatIsNotThePeersFailsTheHandshakeOnBothSides) {
  auto stranger = ld::DtlsIdentity::create();
  Pair p(stranger->fingerprint());
  p.run();
  EXPECT_EQ(p.client->state(), ld::DtlsSession::State::kFailed);
  EXPECT_NE(p.client->failure().find("does not match its a=fingerprint"), std::string::npos) << p.client->failure();
  EXPECT_FALSE(p.client->keys());
  // The server hears the client's alert and never gets keys either.
  EXPECT_NE(p.server->state(), ld::DtlsSession::State::kConnected);
  EXPECT_FALSE(p.server->keys());
}

TEST(DtlsSessionTest, GarbageAndReplayedRecordsAreDroppedAndCounted) {
  Pair p;
  p.run();
  ASSERT_EQ(p.server->state(), ld::DtlsSession::State::kConnected);
  const auto before = p.server->counters();
  std::mt19937 random(5);
  // Random bytes in the DTLS range of RFC 7983, and records that claim more than they hold.
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> junk(1 + random() % 300);
    for (auto& b : junk) b = static_cast<uint8_t>(random());
    junk[0] = static_cast<uint8_t>(20 + random() % 44);
    p.server->onDatagram(junk);
  }
  std::vector<uint8_t> truncated = {22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 9, 0x40, 0x00, 1, 2, 3};
  p.server->onDatagram(truncated);
  // Every datagram the client sent, again: each is a replay.
  for (const auto& d : p.seenByServer) p.server->onDatagram(d);
  const auto after = p.server->counters();
  EXPECT_EQ(after.replayed - before.replayed, p.seenByServer.size());
  EXPECT_GE(after.malformed - before.malformed, 150u);
  // Junk that happens to frame reaches OpenSSL, which drops what fails its checks.
  EXPECT_EQ(p.server->state(), ld::DtlsSession::State::kConnected);
  EXPECT_TRUE(p.server->keys());
}

// A client's first flight can leave before the peer has the description
// that lets it answer; until the peer says anything the flight is retried
// at a steady pace that spends OpenSSL's 12 retransmissions over the
// handshake's 20 s, and only a peer that answered gets the doubling.
TEST(DtlsSessionTest, RetransmissionsWaitForASilentPeerAtASteadyPace) {
  constexpr uint32_t s = 1'000'000;
  struct Row {
    uint32_t previous;
    bool heard;
    unsigned retransmissions;
    uint32_t next;
  };
  for (const Row& r : {Row{0, false, 0, s}, Row{0, true, 7, s}, Row{s, false, 1, s}, Row{s, false, 3, s},
                       Row{s, false, 4, 2 * s}, Row{2 * s, false, 11, 2 * s}, Row{s, true, 1, 2 * s},
                       Row{8 * s, true, 4, 16 * s}, Row{32 * s, true, 6, 60 * s}, Row{60 * s, true, 7, 60 * s}}) {
    EXPECT_EQ(ld::DtlsSession::retransmitIntervalUs(r.previous, r.heard, r.retransmissions), r.next)
        << r.previous << " " << r.heard << " " << r.retransmissions;
  }
  unsigned retransmissions = 0;
  uint64_t silentSpan = 0;
  for (uint32_t interval = ld::DtlsSession::retransmitIntervalUs(0, false, 0); retransmissions < 12;
       interval = ld::DtlsSession::retransmitIntervalUs(interval, false, ++retransmissions)) {
    silentSpan += interval;
  }
  EXPECT_EQ(silentSpan, 20u * s);

  // The session uses it: a client whose first flight went nowhere sends it
  // again after a second and waits a second again, not two.
  auto id = ld::DtlsIdentity::create();
  int sent = 0;
  ld::DtlsSession client(id, ld::DtlsRole::kClient, ld::DtlsIdentity::create()->fingerprint(),
                         [&sent](std::span<const uint8_t>) { ++sent; });
  client.start();
  ASSERT_EQ(sent, 1);
  ASSERT_TRUE(client.timeoutUs());
  EXPECT_LE(*client.timeoutUs(), int64_t{s});
  while (*client.timeoutUs() > 0) std::this_thread::sleep_for(std::chrono::microseconds(*client.timeoutUs()));
  client.onTimeout();
  EXPECT_EQ(sent, 2);
  ASSERT_TRUE(client.timeoutUs());
  EXPECT_GT(*client.timeoutUs(), int64_t{s} / 2);
  EXPECT_LE(*client.timeoutUs(), int64_t{s});
}
