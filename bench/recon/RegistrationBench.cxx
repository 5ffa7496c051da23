// 1,000 accounts on one user agent register with digest authentication
// against kamailio on loopback over UDP. Prints the time until every account
// has its success, the memory each registered account adds (resident set),
// and the time until every binding is removed again. Aim: all registered
// within 5 seconds.
#include "ProcessFigures.hxx"

#include "recon/ConversationProfile.hxx"
#include "recon/UserAgent.hxx"
#include "recon/UserAgentMasterProfile.hxx"
#include "resip/stack/SipMessage.hxx"
#include "support/Kamailio.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using orvane::testsupport::Kamailio;
using orvane::testsupport::KamailioOptions;
using recon::bench::residentKiB;

// The counters are plain ints without a lock: runUntil reads them through its condition between
// calls of process(), so the callbacks have to arrive on the thread that makes those calls.
class BenchUserAgent : public recon::UserAgent
{
   public:
      using UserAgent::UserAgent;
      void onRegistrationSuccess(recon::ConversationProfileHandle, const resip::SipMessage&) override { ++succeeded; }
      void onRegistrationFailure(recon::ConversationProfileHandle, const resip::SipMessage& r) override
      {
         // Counted before the test, so 1 means this is the first failure. If all 1,000 accounts
         // fail for one reason, stderr gets one line and the total shows the rest.
         ++failed;
         if (failed == 1) std::fprintf(stderr, "first failure: %s\n", r.brief().c_str());
      }
      void onRegistrationRemoved(recon::ConversationProfileHandle, const resip::SipMessage&) override { ++removed; }
      void onTransportCreated(recon::TransportHandle, int) override { transportUp = true; }
      void accUpdate(recon::ConversationProfileHandle, recon::AccDataPtr) override {}

      int succeeded = 0;
      int failed = 0;
      int removed = 0;
      bool transportUp = false;
};

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Processes until `done` or `limitMs`; false on the limit.
template <class Done>
bool runUntil(BenchUserAgent& ua, Done done, int limitMs)
{
   // One deadline for the whole wait. The condition is tested before the clock, so a condition
   // that already holds gives true without any processing, and the limit can be overrun by the
   // length of one process() call.
   const auto limit = Clock::now() + std::chrono::milliseconds(limitMs);
   while (!done())
   {
      if (Clock::now() > limit) return false;
      ua.process(5);
   }
   return true;
}

} // namespace

int main(int argc, char** argv)
{
   const int accounts = argc > 1 ? std::stoi(argv[1]) : 1000;
   // A machine without kamailio counts as skipped, not failed, hence exit status 0.
   if (!Kamailio::binary())
   {
      std::printf("skipped: %s\n", Kamailio::kMissing);
      return 0;
   }
   KamailioOptions options;
   options.tcp = false;
   options.debugLevel = 1;
   // The server's user list. The profile loop below builds the same "user<i>" and "pw<i>" strings;
   // the two must stay alike or the digest answers will not match.
   for (int i = 0; i < accounts; ++i) options.users.push_back({"user" + std::to_string(i), "pw" + std::to_string(i)});
   Kamailio kamailio(options);
   kamailio.start();
   const std::string server = "127.0.0.1:" + std::to_string(kamailio.port());

   auto master = std::make_shared<recon::UserAgentMasterProfile>();
   master->dnsServers = "lo/127.0.0.1";
   master->certificatePath() = "";
   recon::TransportSpec udp;
   udp.transportType = 3;
   udp.ipInterface = "127.0.0.1";
   udp.rcvBufLen = 1 << 20;
   master->transports.push_back(udp);

   int status = 0;
   {
      BenchUserAgent ua(nullptr, master);
      ua.startStackThread();
      // The accounts are added only once the transport is up, so its creation is not part of the
      // registration time.
      if (!runUntil(ua, [&] { return ua.transportUp; }, 5000)) return 1;

      // Profiles are made before the clock starts: the host builds them.
      std::vector<std::shared_ptr<recon::ConversationProfile>> profiles;
      // Read before the profiles exist, so the memory per account covers the profile object as
      // well as what its registration adds, although the time leaves out the building.
      const long before = residentKiB();
      for (int i = 0; i < accounts; ++i)
      {
         auto profile = std::make_shared<recon::ConversationProfile>(master);
         const std::string user = "user" + std::to_string(i);
         profile->setDefaultFrom(resip::NameAddr(resip::Data("<sip:" + user + "@" + server + ">")));
         profile->setDigestCredential(resip::Data(kamailio.realm()), resip::Data(user),
                                      resip::Data("pw" + std::to_string(i)));
         profile->setDefaultRegistrationTime(3600);
         profile->setDefaultRegistrationRetryTime(30);
         profile->setTransportId(51);
         profiles.push_back(std::move(profile));
      }

      const auto start = Clock::now();
      std::vector<recon::ConversationProfileHandle> ids;
      for (auto& profile : profiles) ids.push_back(ua.addConversationProfile(profile));
      // Failures count towards the end too: 990 successes and 10 failures reach 1,000 and stop the
      // wait at once, where waiting for successes alone would run into the 60 s limit.
      const bool allRegistered = runUntil(ua, [&] { return ua.succeeded + ua.failed >= accounts; }, 60000);
      // Taken before the resident set is read, so that reading /proc does not add to the time.
      const double registerMs = msSince(start);
      const long after = residentKiB();

      std::printf("accounts: %d over UDP against kamailio\n", accounts);
      std::printf("registered: %d, failed: %d, in %.1f ms%s\n", ua.succeeded, ua.failed, registerMs,
                  allRegistered ? "" : " (gave up after 60 s)");
      std::printf("resident set: %ld KiB before, %ld KiB after: %.1f KiB per registered account\n", before, after,
                  static_cast<double>(after - before) / accounts);

      const auto unregisterStart = Clock::now();
      // An expiry of 0 is how SIP asks a registrar to drop a binding.
      for (const auto id : ids) ua.updateRegistration(id, 0);
      // Measured against the successes, not the accounts, because a failed account has no binding
      // to remove. With no success at all this returns true at once.
      const bool allRemoved = runUntil(ua, [&] { return ua.removed >= ua.succeeded; }, 60000);
      std::printf("removed: %d in %.1f ms\n", ua.removed, msSince(unregisterStart));
      // allRegistered only says that every account got an outcome, so failures are tested
      // separately. The measured times are printed but do not affect the status.
      status = allRegistered && allRemoved && ua.failed == 0 ? 0 : 1;

      // shutdown() only begins the end; process() has to keep running until isShutDown() holds,
      // for at most 5 s, and the stack thread is stopped after that.
      ua.shutdown();
      runUntil(ua, [&] { return ua.isShutDown(); }, 5000);
      ua.stopStackThread();
   }
   // Comes after the block above, so the user agent is already destroyed when its server goes
   // away.
   kamailio.stop();
   return status;
}
