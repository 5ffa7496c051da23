#include "TlsTestSupport.hxx"

#include "resip/stack/ssl/Security.hxx"
#include "resip/stack/ssl/TlsEngine.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using resip::Data;
using resip::Security;
using resip::TlsEngine;
using namespace resip::test;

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

} // namespace
