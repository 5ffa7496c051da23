#include "TlsTestSupport.hxx"

#include "resip/stack/ssl/Security.hxx"
#include "resip/stack/ssl/TlsEngine.hxx"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using resip::Data;
using resip::Security;
using resip::TlsEngine;
using namespace resip::test;
using orvane::testsupport::TempDir;

namespace
{

// Transports are added on the processing thread (roots and domain
// material go into the shared store) while the stack thread runs handshakes.
TEST(SecurityThreads, MaterialAddedWhileHandshakesRun)
{
   VerifySwitch on(true);
   const Pki& pki = Pki::get();
   auto security = makeSecurity(&pki.ca, "sip.test", &pki.sipTest);
   const Data certPem = pki.sipTest.certPem();
   const Data keyPem = pki.sipTest.keyPem();
   const Data rootPem = pki.otherCa.certPem();

   std::atomic<bool> stop{false};
   std::thread adder([&] {
      for (int i = 0; i < 200 && !stop.load(); ++i)
      {
         security->addDomainCertPEM("sip.test", certPem);
         security->addDomainPrivateKeyPEM("sip.test", keyPem);
         security->addDomainCertPEM("client.test", pki.client.certPem());
         security->addRootCertPEM(rootPem);
      }
   });
   int connected = 0;
   for (int i = 0; i < 20; ++i)
   {
      auto client = TlsEngine::makeClient(*security, "sip.test", Data::Empty, "server");
      auto server = TlsEngine::makeServer(*security, "sip.test", resip::SecurityTypes::None, "client");
      Data a, b;
      client->send("x");
      pump(*client, *server, a, b);
      connected += (client->isConnected() && b == "x") ? 1 : 0;
   }
   stop = true;
   adder.join();
   EXPECT_EQ(connected, 20);
}

// The system roots are read on first use of a context, not at construction;
// threads that make their first engines at the same moment all see them.
TEST(SecurityThreads, FirstHandshakesAtOnceAllSeeSystemRoots)
{
   VerifySwitch on(true);
   const Pki& pki = Pki::get();
   auto client = makeSecurity(nullptr);
   auto server = makeSecurity(&pki.ca, "sip.test", &pki.sipTest);
   TempDir dir;
   SystemRootsFile system(dir.write("system.pem", pki.ca.certPem()));

   constexpr int Threads = 4;
   std::atomic<int> connected{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < Threads; ++t)
   {
      threads.emplace_back([&] {
         auto c = TlsEngine::makeClient(*client, "sip.test", Data::Empty, "server");
         auto s = TlsEngine::makeServer(*server, "sip.test", resip::SecurityTypes::None, "client");
         Data a, b;
         pump(*c, *s, a, b);
         if (c->isConnected()) ++connected;
      });
   }
   for (std::thread& t : threads) t.join();
   EXPECT_EQ(connected.load(), Threads);
}

} // namespace
