// Our blind transfer of a sipp caller, each way its REFER can end (accepted
// and notified, refused, a failure notified, a subscription ended without a
// final status), and a REFER without Refer-To from the caller. Each ends
// with what the host heard and nothing of the call left (the fixture checks
// that).
#include "CallPeerFixture.hxx"

#include <gtest/gtest.h>

using namespace recon;
using namespace recon::test;
using namespace orvane::testsupport;

namespace
{

using Events = std::vector<std::string>;

// Gives both tests the handle of the call sipp makes to us. For the scenarios written per row, it
// also builds the text of each NOTIFY.
class SippTransfers : public CallPeers
{
   protected:
      // Returns 0 when no call is reported in time, so callers must check the handle before they
      // use it.
      ParticipantHandle incoming()
      {
         if (!pumpUntil([&] { return cm.events.count("incoming ") > 0; })) return 0;
         return cm.handles().front();
      }

      // One NOTIFY of the caller for our REFER, and its 200.
      static std::string notifyBlock(int cseq, const std::string& state, const std::string& frag)
      {
         // The bracketed words are filled in by sipp when it sends. Those with a $ are scenario
         // variables, which must be set before this block runs. The recv at the end holds the
         // caller until we have answered, so the next NOTIFY cannot overtake this one.
         return "  <send retrans=\"500\"><![CDATA[\n\n"
                "      NOTIFY [$contact] SIP/2.0\n"
                "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                "      From: <sip:bob@[local_ip]:[local_port]>;tag=[pid]u[call_number]\n"
                "      To: <sip:alice@[remote_ip]:[remote_port]>[$totag]\n"
                "      Call-ID: [call_id]\n"
                "      CSeq: " +
                std::to_string(cseq) +
                " NOTIFY\n"
                "      Max-Forwards: 70\n"
                "      Contact: <sip:bob@[local_ip]:[local_port]>\n"
                "      Event: refer;id=[$refercseq]\n"
                "      Subscription-State: " +
                state +
                "\n"
                "      Content-Type: message/sipfrag;version=2.0\n"
                "      Content-Length: [len]\n\n"
                "      " +
                frag + "\n\n    ]]></send>\n  <recv response=\"200\"/>\n";
      }
};

// Each row is a whole call: the caller rings, we answer and send the REFER, it replies with the
// row's answer and NOTIFYs, and we hang up once the host has heard the outcome.
TEST_F(SippTransfers, BlindTransferOutcomes)
{
   const std::string active = "active;expires=60";
   const std::string done = "terminated;reason=noresource";
   struct Row
   {
         const char* name;
         const char* answer;
         // Subscription state and status line of each NOTIFY, in sending order; empty when the
         // REFER is refused, as no subscription then exists.
         std::vector<std::pair<std::string, std::string>> notifies;
         // The event's name, followed for a failure by a space and the status code.
         std::string outcome;
   };
   // In the last row the subscription ends on a 100, which is no final status, so the host must
   // hear a 408 instead.
   const std::vector<Row> rows = {
      {"trying, ringing, 200", "202",
       {{active, "SIP/2.0 100 Trying"}, {active, "SIP/2.0 180 Ringing"}, {done, "SIP/2.0 200 OK"}},
       "redirectSuccess"},
      {"REFER refused", "403", {}, "redirectFailure 403"},
      {"busy target", "202", {{active, "SIP/2.0 100 Trying"}, {done, "SIP/2.0 486 Busy Here"}}, "redirectFailure 486"},
      {"subscription ended early", "202", {{done, "SIP/2.0 100 Trying"}}, "redirectFailure 408"},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      // An "incoming " left from the previous row would satisfy incoming() before the new call
      // arrives.
      cm.events.clear();
      std::string notifies;
      // CSeq must rise within a dialog: the first row's three NOTIFYs carry 2, 3 and 4.
      int cseq = 2;
      for (const auto& [state, frag] : row.notifies) notifies += notifyBlock(cseq++, state, frag);
      // The row's index, giving refer-0.xml to refer-3.xml. The subtraction holds only because row
      // is a reference into rows, not a copy.
      const std::string file = std::string("refer-") + std::to_string(&row - rows.data()) + ".xml";
      writeScenario("uac_refer_answered.xml", file, {{"@ANSWER@", row.answer}, {"@NOTIFIES@", notifies}});
      PeerRun peer = startPeer(file, false);
      const ParticipantHandle h = incoming();
      ASSERT_NE(h, 0u) << peer.sipp->report();
      cm.answerParticipant(h, false);
      // The transfer needs a confirmed call: on an unanswered one, redirectParticipant sends a 3xx
      // and no REFER.
      ASSERT_TRUE(eventSeen("confirmed " + std::to_string(h)));
      cm.redirectParticipant(h, resip::NameAddr(resip::Data("sip:carol@127.0.0.1")), 302, 2);
      // The recorded line has the handle between name and code, so the wait uses the name alone:
      // for "redirectFailure 486" and handle 7 it looks for "redirectFailure 7".
      const std::string outcome = row.outcome.substr(0, row.outcome.find(' '));
      ASSERT_TRUE(pumpUntil([&] { return cm.events.count(outcome + " " + std::to_string(h)) > 0; }))
         << ::testing::PrintToString(cm.eventsOf(h)) << peer.sipp->report();
      // We end the call ourselves whichever way the transfer went. No response ends it, hence
      // "terminated 0" below.
      cm.destroyParticipant(h);
      EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
      ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h)));
      const std::string tail = row.outcome.find(' ') == std::string::npos ? "" : row.outcome.substr(row.outcome.find(' '));
      EXPECT_EQ(cm.eventsOf(h), (Events{"incoming", "confirmed", outcome + tail, "terminated 0", "destroyed"}));
   }
}

// The exact event list shows that the host hears nothing of the REFER, only the start and end of
// the call itself.
TEST_F(SippTransfers, ReferWithoutReferToIsRefused)
{
   PeerRun peer = startPeer("uac_refer_without_refer_to.xml", false);
   const ParticipantHandle h = incoming();
   ASSERT_NE(h, 0u);
   cm.answerParticipant(h, false);
   EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
   ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h)));
   EXPECT_EQ(cm.eventsOf(h), (Events{"incoming", "confirmed", "terminated 0", "destroyed"}));
   EXPECT_EQ(cm.participantCount(), 0u);
}

} // namespace
