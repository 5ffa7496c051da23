// TLS costs on the stack thread: a full handshake with chain and name check
// (both ends in memory, so the figure is CPU only), and moving one message
// through an established session.
#include "support/TestPki.h"

#include "resip/stack/ssl/Security.hxx"
#include "resip/stack/ssl/TlsEngine.hxx"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{

using resip::Data;
using resip::Security;
using resip::TlsEngine;
using namespace resip::test;

// Client and server TLS engines are run against each other by passing each one's output straight
// to the other, with no socket between them. The certificates and both security stores are built
// once and shared by the benchmarks. The first benchmark creates a new pair of engines in each
// timed pass, while the second completes one handshake before timing and then reuses that session.
struct Stores
{
      Issued ca = makeCertificate({.commonName = "Bench CA", .ca = true});
      // Signed by ca, so ca has to be declared, and thus constructed, before this member. The DNS
      // name matches the one the client engine is given.
      Issued server = makeCertificate({.commonName = "sip.test", .dnsNames = {"sip.test"}, .issuer = &ca});
      Security client{Data::Empty};
      Security serverSide{Data::Empty};

      Stores()
      {
         client.addRootCertPEM(ca.certPem());
         serverSide.addDomainCertPEM("sip.test", server.certPem());
         serverSide.addDomainPrivateKeyPEM("sip.test", server.keyPem());
      }
};

Stores& stores()
{
   static Stores s;
   return s;
}

void exchange(TlsEngine& a, TlsEngine& b, Data& aGot, Data& bGot)
{
   // One round may trigger a reply, so this loops until neither side has anything left to send.
   // Plaintext read by b lands in bGot, and by a in aGot.
   while (a.hasOutput() || b.hasOutput())
   {
      if (a.hasOutput()) b.receive(a.takeOutput(), bGot);
      if (b.hasOutput()) a.receive(b.takeOutput(), aGot);
   }
}

void BM_TlsHandshakeInMemory(benchmark::State& state)
{
   Stores& s = stores();
   for (auto _ : state)
   {
      auto c = TlsEngine::makeClient(s.client, "sip.test", Data::Empty, "server");
      auto v = TlsEngine::makeServer(s.serverSide, "sip.test", resip::SecurityTypes::None, "client");
      Data a, b;
      exchange(*c, *v, a, b);
      if (!c->isConnected()) state.SkipWithError("handshake failed");
   }
}
BENCHMARK(BM_TlsHandshakeInMemory)->Unit(benchmark::kMicrosecond);

void BM_TlsMessageThroughSession(benchmark::State& state)
{
   Stores& s = stores();
   auto c = TlsEngine::makeClient(s.client, "sip.test", Data::Empty, "server");
   auto v = TlsEngine::makeServer(s.serverSide, "sip.test", resip::SecurityTypes::None, "client");
   Data a, b;
   exchange(*c, *v, a, b);
   const Data message(std::string(static_cast<std::size_t>(state.range(0)), 'x'));
   for (auto _ : state)
   {
      // Emptied first so that b doesn't grow with each pass, and so that nothing from the
      // handshake is counted.
      b.clear();
      c->send(message);
      exchange(*c, *v, a, b);
      benchmark::DoNotOptimize(b.size());
   }
   // Counts payload bytes in one direction only, without TLS record overhead.
   state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TlsMessageThroughSession)->Arg(1024)->Arg(16384);

} // namespace
