/*
 * Drives pairs of TLS engines against each other in memory, with no sockets: pump() carries what
 * one engine puts out to the other and collects the decrypted data. The tests follow a session
 * from the first handshake bytes to close, then cover the ways it may be refused: the server's
 * certificate, the client's certificate, a missing key pair, ciphers without overlap and input
 * that is not TLS. Most set the verification switch explicitly, since it decides whether the
 * client rejects a bad server certificate. Checks look at both ends, because a refusal on one side
 * has to reach the other as an alert.
 */
#include "TlsTestSupport.hxx"

#include "resip/stack/ssl/TlsEngine.hxx"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <string>

using resip::Data;
using resip::Security;
using resip::TlsEngine;
using namespace resip::test;
namespace SecurityTypes = resip::SecurityTypes;

namespace
{

// A client and a server engine over a pair of stores.
struct Session
{
      // Members are destroyed in reverse order, so the engines go before the stores they were made
      // from. Keep the stores declared first.
      std::unique_ptr<Security> clientSecurity;
      std::unique_ptr<Security> serverSecurity;
      std::unique_ptr<TlsEngine> client;
      std::unique_ptr<TlsEngine> server;
      Data clientGot;
      Data serverGot;

      void run() { pump(*client, *server, clientGot, serverGot); }
};

// Builds both ends without starting the handshake; run() does that. Both stores trust pki.ca, and
// the server always serves sip.test, whatever certificate it is given. target is the name the
// client demands, so a mismatch is set up by varying serverCert or target. A null clientCert
// leaves the client with nothing to present.
Session makeSession(const Issued& serverCert, const Data& target,
                    SecurityTypes::TlsClientVerificationMode mode = SecurityTypes::None,
                    const Issued* clientCert = nullptr)
{
   const Pki& pki = Pki::get();
   Session s;
   s.clientSecurity = makeSecurity(&pki.ca, "client.test", clientCert);
   s.serverSecurity = makeSecurity(&pki.ca, "sip.test", &serverCert);
   s.client = TlsEngine::makeClient(*s.clientSecurity, target, "client.test", "server 127.0.0.1:5061");
   s.server = TlsEngine::makeServer(*s.serverSecurity, "sip.test", mode, "client 127.0.0.1:40000");
   return s;
}

TEST(TlsEngine, DataRoundTripsBothWaysAndCloseNotifyEndsTheSession)
{
   VerifySwitch on(true);
   const Pki& pki = Pki::get();
   Session s = makeSession(pki.sipTest, "sip.test");
   ASSERT_TRUE(s.client->hasOutput()) << "the ClientHello is ready at once";

   // Sent before the handshake is done: held, then delivered in order.
   ASSERT_TRUE(s.client->send("OPTIONS early"));
   s.run();
   ASSERT_TRUE(s.client->isConnected()) << s.client->error();
   ASSERT_TRUE(s.server->isConnected()) << s.server->error();
   EXPECT_EQ(s.serverGot, "OPTIONS early");
   // The server learned this name from the client's SNI extension.
   EXPECT_EQ(s.server->serverName(), "sip.test");
   EXPECT_EQ(s.client->protocolVersion(), "TLSv1.3");

   // More than one record each way.
   std::string big(100000, 'x');
   // A TLS record holds at most 16384 bytes of plaintext, so 100000 bytes need at least seven. As
   // 16384 is no multiple of 26, full records start at different letters, and a lost or swapped
   // one would show in the comparison.
   for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
   s.serverGot.clear();
   ASSERT_TRUE(s.client->send(Data(big)));
   ASSERT_TRUE(s.server->send("SIP/2.0 200 OK"));
   s.run();
   EXPECT_EQ(s.serverGot, Data(big));
   EXPECT_EQ(s.clientGot, "SIP/2.0 200 OK");

   // Ciphertext split at every byte still decrypts.
   s.serverGot.clear();
   s.client->send("split");
   // The ciphertext is taken by hand instead of through run(), so that it can be fed in one byte
   // at a time. The engine has to hold an incomplete record until its last byte arrives, and must
   // not treat the shortage as an error.
   const Data records = s.client->takeOutput();
   for (std::size_t i = 0; i < records.size(); ++i) s.server->receive(records.data() + i, 1, s.serverGot);
   EXPECT_EQ(s.serverGot, "split");

   s.client->close();
   // Sending is refused as soon as close() was called locally, before the peer has heard of it.
   // The run() below then carries the close_notify over and the answer back.
   EXPECT_FALSE(s.client->send("after close"));
   s.run();
   EXPECT_TRUE(s.server->peerClosed());
   EXPECT_EQ(s.server->state(), TlsEngine::State::Closed);
   EXPECT_TRUE(s.client->peerClosed()) << "the server answers with its own close_notify";
   EXPECT_FALSE(s.server->send("late"));
}

struct VerifyRow
{
      const char* what;
      // A reference, since the certificates belong to the shared Pki object; the rows must not
      // outlive it.
      const Issued& cert;
      const char* target;
      const char* refusal; // logged at level 4 with verification on
};

TEST(TlsEngine, ServerVerificationRefusesWithTheSwitchOnAndAcceptsWithItOff)
{
   const Pki& pki = Pki::get();
   const VerifyRow rows[] = {
      {"wrong name", pki.otherName, "sip.test",
       "Certificate name mismatch: trying to connect to <sip.test> remote cert domain(s) are <other.test>"},
      {"unknown issuer", pki.wrongCaSip, "sip.test", "unable to get local issuer certificate"},
      {"self-signed", pki.selfSigned, "sip.test", "self-signed certificate"},
      {"expired", pki.expired, "sip.test", "certificate has expired"},
      {"address target against a named certificate", pki.sipTest, "127.0.0.1",
       "Certificate name mismatch: trying to connect to <127.0.0.1> remote cert domain(s) are <sip.test>"},
   };
   for (const VerifyRow& row : rows)
   {
      SCOPED_TRACE(row.what);
      {
         VerifySwitch on(true);
         LogCapture log;
         Session s = makeSession(row.cert, row.target);
         s.run();
         // The client is the side that judges the certificate, so the reason is found in its
         // state, its error text and the log.
         EXPECT_EQ(s.client->state(), TlsEngine::State::Failed);
         EXPECT_FALSE(s.server->isConnected()) << "the refusal reaches the server as an alert";
         EXPECT_TRUE(log.has(4, row.refusal)) << log.all();
         EXPECT_FALSE(s.client->error().empty());
         EXPECT_FALSE(s.client->send("x"));
      }
      {
         VerifySwitch off(false);
         // A new session is needed because a failed engine stays failed; only the switch differs
         // from the run above.
         Session s = makeSession(row.cert, row.target);
         // Queued before the handshake, so its arrival proves that data flows and not merely that
         // the state says connected.
         s.client->send("hello");
         s.run();
         EXPECT_TRUE(s.client->isConnected()) << s.client->error();
         EXPECT_EQ(s.serverGot, "hello");
      }
   }
   // The same chain and a matching name pass with the switch on; no SNI for an address.
   VerifySwitch on(true);
   // The address is an address entry of the subjectAltName and the issuer is the trusted CA, so
   // name and chain both pass.
   const Issued byAddress = makeCertificate({.ipAddresses = {"127.0.0.1"}, .issuer = &pki.ca});
   Session s = makeSession(byAddress, "127.0.0.1");
   s.run();
   EXPECT_TRUE(s.client->isConnected()) << s.client->error();
   EXPECT_EQ(s.server->serverName(), "");
}

TEST(TlsEngine, ClientCertificateFollowsTheServersVerificationMode)
{
   const Pki& pki = Pki::get();
   struct Row
   {
         const char* what;
         SecurityTypes::TlsClientVerificationMode mode;
         bool clientHoldsCert;
         bool connects;
         bool serverSeesCert;
   };
   // In the first row the client holds a certificate, but the server never asks for it and so sees
   // no peer names. The two optional rows differ in what the server sees, not in whether it
   // connects.
   const Row rows[] = {
      {"not requested", SecurityTypes::None, true, true, false},
      {"optional, none held", SecurityTypes::Optional, false, true, false},
      {"optional, held", SecurityTypes::Optional, true, true, true},
      {"mandatory, none held", SecurityTypes::Mandatory, false, false, false},
      {"mandatory, held", SecurityTypes::Mandatory, true, true, true},
   };
   VerifySwitch on(true);
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.what);
      Session s = makeSession(pki.sipTest, "sip.test", row.mode, row.clientHoldsCert ? &pki.client : nullptr);
      s.client->send("REGISTER");
      s.run();
      // The server's state is the one to test: under TLS 1.3 the client may count itself connected
      // before the server has judged its certificate.
      EXPECT_EQ(s.server->isConnected(), row.connects) << s.server->error();
      // Compares two truth values, so it also demands that the early data is not handed over when
      // the client is refused.
      EXPECT_EQ(s.serverGot == "REGISTER", row.connects);
      if (!row.connects)
      {
         EXPECT_EQ(s.client->state(), TlsEngine::State::Failed) << "the alert reaches the client";
      }
      EXPECT_EQ(!s.server->peerNames().empty(), row.serverSeesCert);
   }

   // A client certificate from an unknown issuer is refused even when optional.
   Session s = makeSession(pki.sipTest, "sip.test", SecurityTypes::Optional);
   // Optional allows a client to show no certificate, not to show a bad one. This one comes from
   // the other CA and is stored under client.test, the domain the client engine is made for.
   s.clientSecurity->addDomainCertPEM("client.test", pki.wrongCaSip.certPem());
   s.clientSecurity->addDomainPrivateKeyPEM("client.test", pki.wrongCaSip.keyPem());
   // The first client engine was made while the store held no client certificate, so a new one is
   // made after the pair is in place.
   s.client = TlsEngine::makeClient(*s.clientSecurity, "sip.test", "client.test", "server");
   s.run();
   EXPECT_FALSE(s.server->isConnected());
}

TEST(TlsEngine, ServerWithoutItsCertificateRefusesWithAWarning)
{
   VerifySwitch on(true);
   const Pki& pki = Pki::get();
   LogCapture log;
   auto clientSecurity = makeSecurity(&pki.ca);
   // The store does hold a complete pair, but for another domain. The server must fail rather than
   // present other.test to a client that asked for sip.test.
   auto serverSecurity = makeSecurity(&pki.ca, "other.test", &pki.otherName);
   auto client = TlsEngine::makeClient(*clientSecurity, "sip.test", Data::Empty, "server");
   auto server = TlsEngine::makeServer(*serverSecurity, "sip.test", SecurityTypes::None, "client");
   Data a, b;
   pump(*client, *server, a, b);
   EXPECT_EQ(server->state(), TlsEngine::State::Failed);
   EXPECT_EQ(client->state(), TlsEngine::State::Failed);
   EXPECT_TRUE(log.has(3, "no certificate and key for domain sip.test")) << log.all();
}

TEST(TlsEngine, CipherListBindsTls12ButNotTls13)
{
   VerifySwitch on(true);
   const Pki& pki = Pki::get();
   // The two lists have no suite in common. OpenSSL configures TLS 1.3 suites separately from this
   // list, so the first handshake still succeeds.
   auto clientSecurity = makeSecurity(&pki.ca, Data::Empty, nullptr, "ECDHE-ECDSA-AES256-GCM-SHA384");
   auto serverSecurity = makeSecurity(&pki.ca, "sip.test", &pki.sipTest, "ECDHE-ECDSA-AES128-GCM-SHA256");
   Data a, b;
   {
      auto client = TlsEngine::makeClient(*clientSecurity, "sip.test", Data::Empty, "server");
      auto server = TlsEngine::makeServer(*serverSecurity, "sip.test", SecurityTypes::None, "client");
      pump(*client, *server, a, b);
      EXPECT_TRUE(client->isConnected()) << client->error();
      EXPECT_EQ(client->protocolVersion(), "TLSv1.3");
   }
   // The cap is set on the store's context, so it applies to engines made from now on; that is why
   // the next block makes new ones. With TLS 1.3 ruled out the cipher lists decide, and nothing is
   // left to agree on.
   SSL_CTX_set_max_proto_version(serverSecurity->getServerContext(), TLS1_2_VERSION);
   {
      auto client = TlsEngine::makeClient(*clientSecurity, "sip.test", Data::Empty, "server");
      auto server = TlsEngine::makeServer(*serverSecurity, "sip.test", SecurityTypes::None, "client");
      pump(*client, *server, a, b);
      EXPECT_EQ(client->state(), TlsEngine::State::Failed);
      EXPECT_EQ(server->state(), TlsEngine::State::Failed);
   }
   auto sameList = makeSecurity(&pki.ca, "sip.test", &pki.sipTest, "ECDHE-ECDSA-AES256-GCM-SHA384");
   // Without this cap the pair would settle on TLS 1.3 and the shared list would go untested.
   SSL_CTX_set_max_proto_version(sameList->getServerContext(), TLS1_2_VERSION);
   auto client = TlsEngine::makeClient(*clientSecurity, "sip.test", Data::Empty, "server");
   auto server = TlsEngine::makeServer(*sameList, "sip.test", SecurityTypes::None, "client");
   pump(*client, *server, a, b);
   ASSERT_TRUE(client->isConnected()) << client->error();
   EXPECT_EQ(client->protocolVersion(), "TLSv1.2");
   EXPECT_EQ(client->cipherName(), "ECDHE-ECDSA-AES256-GCM-SHA384");
}

TEST(TlsEngine, GarbageFailsCleanlyAndStaysFailed)
{
   const Pki& pki = Pki::get();
   auto security = makeSecurity(&pki.ca, "sip.test", &pki.sipTest);
   const Data garbage = "INVITE sip:bob@sip.test SIP/2.0\r\n\r\n";
   for (bool client : {true, false})
   {
      SCOPED_TRACE(client ? "client" : "server");
      LogCapture log;
      auto e = client ? TlsEngine::makeClient(*security, "sip.test", Data::Empty, "peer")
                      : TlsEngine::makeServer(*security, "sip.test", SecurityTypes::None, "peer");
      // Drops the ClientHello a client engine has ready; there is no peer to receive it.
      e->takeOutput();
      Data plain;
      EXPECT_FALSE(e->receive(garbage, plain));
      EXPECT_EQ(e->state(), TlsEngine::State::Failed);
      EXPECT_TRUE(plain.empty());
      EXPECT_FALSE(e->error().empty());
      // A second call shows that the failure is lasting: the engine does not start over on new
      // input.
      EXPECT_FALSE(e->receive(garbage, plain));
      EXPECT_FALSE(e->send("x"));
      EXPECT_TRUE(log.has(3, "failed")) << log.all();
   }
}

TEST(TlsEngine, OutsideTextInLogLinesHasCrLfEscaped)
{
   VerifySwitch on(true);
   const Pki& pki = Pki::get();
   // The issuer is trusted, so the chain passes and the refusal comes from the name check, whose
   // log message quotes the certificate's names.
   const Issued hostile = makeCertificate({.dnsNames = {"evil.test\r\nInjected: yes"}, .issuer = &pki.ca});
   LogCapture log;
   Session s = makeSession(hostile, "sip.test");
   s.run();
   EXPECT_EQ(s.client->state(), TlsEngine::State::Failed);
   // The doubled backslashes mean that the log has to hold the visible characters \r\n in place of
   // a real line break.
   EXPECT_TRUE(log.has(4, "remote cert domain(s) are <evil.test\\r\\nInjected: yes>")) << log.all();
   for (const auto& [level, text] : log.lines())
   {
      // Checks every captured line, not just the mismatch message, since a raw line break anywhere
      // would let text from a certificate pose as a log line of its own.
      EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
   }
}

} // namespace
