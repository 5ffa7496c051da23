// Memory of connected calls with media, call layer and media engine
// together: two user agents in this process, each with its own engine, set
// up N calls to each other over SIP on 127.0.0.1, answer them and wait for
// RTP both ways. Prints the growth of the resident set and of the heap per
// call (both legs of a call counted, as one process holds them), and how
// much of it is still held once every call has ended.
// Arguments: calls (50); "rtp" for plain RTP in place of SDES-SRTP ("sdes");
// seconds to wait after the calls end before the last reading (0): the SIP
// transactions of the hang-up stay for their 32 s timers.
#include "EngineCallSide.hxx"
#include "ProcessFigures.hxx"

#include "recon/LibWebRTCRemoteParticipant.hxx"

#include "orvane_media_testing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

using recon::bench::EngineCallSide;

// `count` calls from A to B, each answered; the caller's handles.
std::vector<recon::ParticipantHandle> connectCalls(EngineCallSide& a, EngineCallSide& b, int count)
{
   std::vector<recon::ParticipantHandle> handles;
   const std::size_t answeredBefore = b.manager.incoming.size();
   for (int i = 0; i < count; ++i)
      handles.push_back(a.manager.createRemoteParticipant(resip::NameAddr(resip::Data(b.uri("bob"))), false,
                                                          a.account, {}, ""));
   std::size_t answered = answeredBefore;
   const bool up = EngineCallSide::pump({&a, &b}, [&] {
      for (; answered < b.manager.incoming.size(); ++answered)
         b.manager.answerParticipant(b.manager.incoming[answered], false);
      std::size_t confirmed = 0;
      for (const auto h : handles) confirmed += a.manager.connected.count(h);
      return confirmed == handles.size() && b.manager.confirmed.size() >= answered &&
             answered == answeredBefore + handles.size();
   });
   if (!up) EngineCallSide::fail("calls did not connect");
   return handles;
}

void hangUp(EngineCallSide& a, EngineCallSide& b, const std::vector<recon::ParticipantHandle>& handles)
{
   for (const auto h : handles) a.manager.destroyParticipant(h);
   if (!EngineCallSide::pump({&a, &b}, [&] {
          return a.manager.participantCount() == 0 && b.manager.participantCount() == 0 &&
                 recon::LibWebRTCRemoteParticipant::alive() == 0;
       }))
      EngineCallSide::fail("calls did not end");
}

} // namespace

int main(int argc, char** argv)
{
   const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
   const bool sdes = !(argc > 2 && std::string(argv[2]) == "rtp");
   const int lingerSeconds = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
   int status = 0;
   {
      EngineCallSide a("alice", sdes ? 1 : 0);
      EngineCallSide b("bob", sdes ? 1 : 0);
      // A first call pays for what the engine and the stack set up once.
      hangUp(a, b, connectCalls(a, b, 1));
      EngineCallSide::pump({&a, &b}, [] { return false; }, std::chrono::milliseconds(300));
      const long rssBefore = recon::bench::residentKiB();
      const long long heapBefore = recon::bench::heapInUseBytes();

      const auto start = std::chrono::steady_clock::now();
      const auto handles = connectCalls(a, b, calls);
      const double setupMs =
         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      // Media flows: jitter buffers and RTCP reach their steady size.
      EngineCallSide::pump({&a, &b}, [] { return false; }, std::chrono::seconds(1));
      const long rssCalls = recon::bench::residentKiB();
      const long long heapCalls = recon::bench::heapInUseBytes();
      std::size_t flowing = 0;
      for (const auto h : handles) flowing += a.manager.firstRtp.count(h);
      std::size_t flowingB = 0;
      for (std::size_t i = 1; i < b.manager.incoming.size(); ++i) flowingB += b.manager.firstRtp.count(b.manager.incoming[i]);

      hangUp(a, b, handles);
      EngineCallSide::pump({&a, &b}, [] { return false; }, std::chrono::milliseconds(300 + 1000 * lingerSeconds));
      const long rssAfter = recon::bench::residentKiB();
      const long long heapAfter = recon::bench::heapInUseBytes();

      std::printf("%d connected %s G.711 calls between two user agents with their engines in one process, set up in "
                  "%.0f ms; RTP arrived at %zu callers and %zu callees\n",
                  calls, sdes ? "SDES-SRTP" : "plain RTP", setupMs, flowing, flowingB);
      std::printf("  per call (both legs, call layer and engine): %.0f KiB resident, %.0f KiB heap\n",
                  static_cast<double>(rssCalls - rssBefore) / calls,
                  static_cast<double>(heapCalls - heapBefore) / 1024.0 / calls);
      std::printf("  %d s after every call ended: %+.0f KiB resident, %+.0f KiB heap against before the calls\n",
                  lingerSeconds, static_cast<double>(rssAfter - rssBefore),
                  static_cast<double>(heapAfter - heapBefore) / 1024.0);
      std::printf("  left in the engines: %d media lines, %zu peer connections\n", libwebrtc::testing::LiveMediaLines(),
                  libwebrtc::testing::LivePeerConnections(a.adapter->factory().get()) +
                     libwebrtc::testing::LivePeerConnections(b.adapter->factory().get()));
      status = flowing == handles.size() && flowingB == handles.size() ? 0 : 1;
   }
   return status;
}
