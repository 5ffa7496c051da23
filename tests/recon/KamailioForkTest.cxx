// Parallel forking through a real proxy: kamailio on loopback with two
// contacts registered for bob, each a sipp of its own. One contact rings and
// answers, the proxy cancels the other; our side ends with one call.
#include "CallPeerFixture.hxx"

#include "support/Kamailio.h"

#include <gtest/gtest.h>

using namespace recon;
using namespace recon::test;
using namespace orvane::testsupport;

namespace
{

class KamailioForking : public CallPeers
{
   protected:
      void SetUp() override
      {
         if (!Kamailio::binary()) GTEST_SKIP() << Kamailio::kMissing;
         CallPeers::SetUp();
         if (IsSkipped() || HasFatalFailure()) return;
         KamailioOptions o;
         o.users = {{"bob", "bob-secret"}};
         proxy = std::make_unique<Kamailio>(o);
         proxy->start();
      }

      // bob's binding at `contactPort`, made by a REGISTER from that port
      // (the contact's sipp binds it once the registration is done).
      void registerContact(std::uint16_t contactPort, const std::string& name)
      {
         SippOptions o;
         o.name = name;
         o.scenario = supportScenario("register_auth.xml");
         o.localPort = contactPort;
         o.remotePort = proxy->port();
         o.service = "bob";
         o.authUser = "bob";
         o.authPassword = "bob-secret";
         o.timeout = std::chrono::seconds(3);
         Sipp reg(o, &files);
         ASSERT_EQ(reg.run(), 0) << reg.report() << "\nkamailio:\n" << proxy->log();
      }

      std::unique_ptr<Kamailio> proxy;
};

TEST_F(KamailioForking, OneContactAnswersAndTheOtherIsCancelled)
{
   const std::uint16_t answeringPort = freePort(Protocol::Udp);
   const std::uint16_t cancelledPort = freePort(Protocol::Udp);
   registerContact(answeringPort, "register-answering");
   registerContact(cancelledPort, "register-cancelled");

   PeerRun cancelled = startPeer("uas_trying_cancelled.xml", true, {}, "cancelled", cancelledPort);
   PeerRun answering = startPeer("uas_ring_answer.xml", true, {}, "answering", answeringPort);
   const ParticipantHandle h = callUri("sip:bob@" + hostPort(proxy->host(), proxy->port()));
   ASSERT_TRUE(eventSeen("connected " + std::to_string(h))) << answering.sipp->report() << proxy->log();
   cm.destroyParticipant(h);
   EXPECT_EQ(finish(answering), 0) << answering.sipp->report();
   EXPECT_EQ(finish(cancelled), 0) << cancelled.sipp->report() << "\nkamailio:\n" << proxy->log();
   // After a 100 from the proxy the dialog set waits out the fork window
   // (64*T1) for answers of other branches before it goes.
   ASSERT_TRUE(eventSeen("terminated " + std::to_string(h)));
   skipAhead(std::chrono::seconds(33));
   ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h))) << ::testing::PrintToString(cm.events.lines());

   EXPECT_EQ(cm.handles(), std::vector<ParticipantHandle>{h}) << ::testing::PrintToString(cm.events.lines());
   EXPECT_EQ(cm.eventsOf(h), (std::vector<std::string>{"alerting", "connected", "terminated 0", "destroyed"}));
   const std::string cancelledTrace = cancelled.sipp->messages();
   EXPECT_NE(cancelledTrace.find("CANCEL sip:bob@"), std::string::npos) << cancelledTrace;
}

} // namespace
