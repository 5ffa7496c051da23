// Offer and answer of a new call with our media engine, each as the call
// layer builds it: from asking the media participant for an offer to the
// offer text rewritten for the peer, and from the peer's offer to the
// rewritten answer text. Both include making the call's peer connection,
// the engine's create and set steps, the wait for its loopback candidates
// and the rewriting. Median, p90 and p99 over the calls, for plain RTP and
// for SDES-SRTP. Aim: under 1 ms each.
// Arguments: calls per mode (300).
#include "EngineCallSide.hxx"
#include "ProcessFigures.hxx"

#include "recon/LibWebRTCRemoteParticipant.hxx"
#include "recon/RemoteParticipantDialogSet.hxx"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using recon::bench::EngineCallSide;

struct Leg
{
      recon::RemoteParticipantDialogSet* set = nullptr; // the stack's, dropped with destroy()
      recon::LibWebRTCRemoteParticipant* participant = nullptr; // the set's
};

// A new call's dialog set and first participant, before any SIP message.
// The answering leg is made the same way: which way a call goes matters to
// the participant only for ICE pairs, which a call without ICE has none of.
Leg newLeg(EngineCallSide& side)
{
   Leg leg;
   leg.set = side.manager.createRemoteParticipantDialogSet(0, side.profile);
   if (!leg.set) EngineCallSide::fail("no dialog set");
   leg.participant = dynamic_cast<recon::LibWebRTCRemoteParticipant*>(
      leg.set->createUACOriginalRemoteParticipant(side.manager.newParticipantHandle()));
   if (!leg.participant) EngineCallSide::fail("no media participant");
   return leg;
}

struct Built
{
      bool done = false;
      bool ok = false;
      std::string text;
      Clock::time_point at;
};

recon::RemoteParticipant::SdpCallback into(Built& built)
{
   return [&built](bool ok, const resip::SdpContents& sdp) {
      std::ostringstream out;
      sdp.encode(out);
      built.text = out.str();
      built.at = Clock::now();
      built.ok = ok;
      built.done = true;
   };
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
   return std::chrono::duration<double, std::milli>(to - from).count();
}

// One call's offer on A and answer on B; the two times in ms.
std::pair<double, double> offerAndAnswer(EngineCallSide& a, EngineCallSide& b)
{
   Leg caller = newLeg(a);
   Leg callee = newLeg(b);

   Built offer;
   const auto offerStart = Clock::now();
   caller.participant->buildSdpOffer(into(offer));
   if (!EngineCallSide::pump({&a}, [&] { return offer.done; })) EngineCallSide::fail("no offer");
   if (!offer.ok) EngineCallSide::fail("the offer failed");

   // The peer's offer as the stack hands it over: parsed.
   resip::SdpContents remote{resip::Data(offer.text)};
   remote.session();
   Built answer;
   const auto answerStart = Clock::now();
   callee.participant->buildSdpAnswer(remote, into(answer));
   if (!EngineCallSide::pump({&b}, [&] { return answer.done; })) EngineCallSide::fail("no answer");
   if (!answer.ok) EngineCallSide::fail("the answer failed:\n" + offer.text);

   caller.set->destroy();
   callee.set->destroy();
   EngineCallSide::pump({&a, &b}, [&] { return recon::LibWebRTCRemoteParticipant::alive() == 0; });
   return {msBetween(offerStart, offer.at), msBetween(answerStart, answer.at)};
}

void run(int calls, int secureMediaMode)
{
   EngineCallSide a("alice", secureMediaMode);
   EngineCallSide b("bob", secureMediaMode);
   for (int i = 0; i < 10; ++i) offerAndAnswer(a, b); // first calls pay for lazy set-up
   std::vector<double> offers;
   std::vector<double> answers;
   for (int i = 0; i < calls; ++i)
   {
      const auto [offerMs, answerMs] = offerAndAnswer(a, b);
      offers.push_back(offerMs);
      answers.push_back(answerMs);
   }
   const char* mode = secureMediaMode ? "SDES-SRTP" : "plain RTP";
   for (const auto& [what, times] : {std::pair{"offer ", &offers}, std::pair{"answer", &answers}})
   {
      const auto p = recon::bench::percentiles(*times);
      std::printf("%s build, new call, %-9s: median %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms over %d calls "
                  "(aim: under 1 ms)\n",
                  what, mode, p.median, p.p90, p.p99, p.max, calls);
   }
}

} // namespace

int main(int argc, char** argv)
{
   const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
   run(calls, 0);
   run(calls, 1);
   return recon::LibWebRTCRemoteParticipant::alive() == 0 ? 0 : 1;
}
