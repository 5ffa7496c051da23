// What the conversation manager does with the dialog-usage manager's
// notifications: sipp sends OPTIONS, NOTIFY, MESSAGE and REFER from outside
// any call, and a call whose notifications must reach its leg; outgoing
// MESSAGE results; the hook that hands digest nonces to their call. Every
// test ends with no usage, dialog set or application dialog set left.
#include "ConversationManagerFixture.hxx"
#include "UserAgentFixture.hxx"
#include "FakeRemoteParticipant.hxx"

#include "recon/CallLegHandler.hxx"
#include "recon/ConversationProfile.hxx"
#include "resip/dum/AppDialog.hxx"
#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/ClientSubscription.hxx"
#include "resip/dum/ServerInviteSession.hxx"
#include "resip/dum/ServerOutOfDialogReq.hxx"
#include "resip/dum/ServerSubscription.hxx"
#include "resip/stack/SdpContents.hxx"
#include "support/Sipp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

using namespace recon;
using namespace recon::test;
using namespace orvane::testsupport;
using resip::Data;

namespace
{

std::string scenario(const char* file)
{
   // The directory is a macro that the build has to define.
   return (std::filesystem::path(RECON_SIPP_SCENARIOS) / file).string();
}

// sipp takes no keyword in a start line: the scenario `file` with each
// {{name}} replaced, written into `dir`.
std::string scenarioWith(const TempDir& dir, const char* file,
                         const std::vector<std::pair<std::string, std::string>>& values)
{
   std::string text = readFile(scenario(file));
   std::string name = file;
   for (const auto& [key, value] : values)
   {
      const std::string mark = "{{" + key + "}}";
      // The search goes on behind the inserted value, so a value that holds the mark itself cannot
      // make the loop endless.
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
         text.replace(at, mark.size(), value);
      // The values go into the file name, so variants of one scenario in the same directory do not
      // overwrite each other: code 404 and reason "Not Found" give "Not
      // Found-404-message_uas.xml". A value with a slash would change the path.
      name = value + "-" + name;
   }
   return dir.write(name, text);
}

// A call leg that records what reaches it and answers the way a leg would.
class FakeCallLeg : public CallLegHandler
{
   public:
      // The log is held by reference and must outlive the leg.
      explicit FakeCallLeg(CallLog& log) : mLog(log) {}

      void onNewSession(resip::ServerInviteSessionHandle, OfferAnswerType, const resip::SipMessage&) override
      {
         // The word in brackets tells this overload from the one for outgoing calls.
         mLog.add("onNewSession(server)");
      }
      void onNewSession(resip::ClientInviteSessionHandle, OfferAnswerType, const resip::SipMessage&) override
      {
         mLog.add("onNewSession(client)");
      }
      void onFailure(resip::ClientInviteSessionHandle, const resip::SipMessage&) override { mLog.add("onFailure"); }
      void onEarlyMedia(resip::ClientInviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&) override
      {
         mLog.add("onEarlyMedia");
      }
      void onProvisional(resip::ClientInviteSessionHandle, const resip::SipMessage&) override
      {
         mLog.add("onProvisional");
      }
      void onConnected(resip::InviteSessionHandle, const resip::SipMessage&) override { mLog.add("onConnected"); }
      void onConnected(resip::ClientInviteSessionHandle, const resip::SipMessage&) override
      {
         mLog.add("onConnected(client)");
      }
      void onConnectedConfirmed(resip::InviteSessionHandle, const resip::SipMessage&) override
      {
         mLog.add("onConnectedConfirmed");
      }
      void onStaleCallTimeout(resip::ClientInviteSessionHandle) override { mLog.add("onStaleCallTimeout"); }
      void onTerminated(resip::InviteSessionHandle, TerminatedReason reason, const resip::SipMessage*) override
      {
         // The reason is printed as the number of its enumerator, which is the form the tests
         // compare with.
         mLog.add("onTerminated " + std::to_string(reason));
      }
      void onForkDestroyed(resip::ClientInviteSessionHandle) override { mLog.add("onForkDestroyed"); }
      void onRedirected(resip::ClientInviteSessionHandle, const resip::SipMessage&) override
      {
         mLog.add("onRedirected");
      }
      void onAnswer(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&) override
      {
         mLog.add("onAnswer");
      }
      // Answers the offer with itself and takes the call.
      void onOffer(resip::InviteSessionHandle h, const resip::SipMessage&, const resip::SdpContents& sdp) override
      {
         mLog.add("onOffer");
         // The answer is set before the call is accepted, so that the 200 can carry it. Just the
         // server side of a call can accept, hence the cast; on a client session the answer alone
         // is given.
         h->provideAnswer(sdp);
         if (auto* server = dynamic_cast<resip::ServerInviteSession*>(h.get())) server->accept(200);
      }
      void onRemoteSdpChanged(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&) override
      {
         mLog.add("onRemoteSdpChanged");
      }
      void onOfferRequestRejected(resip::InviteSessionHandle, const resip::SipMessage&) override
      {
         mLog.add("onOfferRequestRejected");
      }
      void onOfferRequired(resip::InviteSessionHandle, const resip::SipMessage&) override
      {
         mLog.add("onOfferRequired");
      }
      void onOfferRejected(resip::InviteSessionHandle, const resip::SipMessage*) override
      {
         mLog.add("onOfferRejected");
      }
      void onInfo(resip::InviteSessionHandle, const resip::SipMessage&) override { mLog.add("onInfo"); }
      void onInfoSuccess(resip::InviteSessionHandle, const resip::SipMessage&) override { mLog.add("onInfoSuccess"); }
      void onInfoFailure(resip::InviteSessionHandle, const resip::SipMessage&) override { mLog.add("onInfoFailure"); }
      void onMessage(resip::InviteSessionHandle, const resip::SipMessage&) override { mLog.add("onMessage"); }
      void onMessageSuccess(resip::InviteSessionHandle, const resip::SipMessage&) override
      {
         mLog.add("onMessageSuccess");
      }
      void onMessageFailure(resip::InviteSessionHandle, const resip::SipMessage&) override
      {
         mLog.add("onMessageFailure");
      }
      // The leg turns the transfer down.
      void onRefer(resip::InviteSessionHandle, resip::ServerSubscriptionHandle ss, const resip::SipMessage&) override
      {
         mLog.add("onRefer");
         // reject builds the response and send puts it on the wire; the 603 is what the peer must
         // see when its REFER asks for a subscription.
         ss->send(ss->reject(603));
      }
      void onReferNoSub(resip::InviteSessionHandle, const resip::SipMessage&) override { mLog.add("onReferNoSub"); }
      void onReferRejected(resip::InviteSessionHandle, const resip::SipMessage&) override
      {
         mLog.add("onReferRejected");
      }
      void onReferAccepted(resip::InviteSessionHandle, resip::ClientSubscriptionHandle,
                           const resip::SipMessage&) override
      {
         mLog.add("onReferAccepted");
      }
      void onUpdatePending(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool) override
      {
         mLog.add("onUpdatePending");
      }
      void onUpdateActive(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool) override
      {
         mLog.add("onUpdateActive");
      }
      void onUpdateExtension(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool) override
      {
         mLog.add("onUpdateExtension");
      }
      // By the dialog-usage manager's convention -1 means that the request is not tried again.
      int onRequestRetry(resip::ClientSubscriptionHandle, int, const resip::SipMessage&) override { return -1; }
      void onTerminated(resip::ClientSubscriptionHandle, const resip::SipMessage*) override
      {
         mLog.add("onTerminated(subscription)");
      }
      void onNewSubscription(resip::ClientSubscriptionHandle, const resip::SipMessage&) override
      {
         mLog.add("onNewSubscription");
      }
      void startCallToReferTarget(const resip::SipMessage& refer) override
      {
         // Reads the Refer-To header directly, so the request must have one. The user part in the
         // line lets a test check who would be called.
         mLog.add("startCallToReferTarget " + refer.header(resip::h_ReferTo).uri().user().str());
      }
      void setPendingOODRefer(resip::ServerOutOfDialogReqHandle h, const resip::SipMessage&) override
      {
         mLog.add("setPendingOODRefer(request)");
         // Kept as a handle, not a pointer, so that decline can tell whether the request still
         // exists.
         mRequest = h;
      }
      void setPendingOODRefer(resip::ServerSubscriptionHandle h, const resip::SipMessage&) override
      {
         mLog.add("setPendingOODRefer(subscription)");
         mSubscription = h;
      }

      // The pending REFER's answer, as the leg gives it when the host says no.
      void decline(int code)
      {
         // A REFER is pending either as a plain request or as a subscription, depending on which
         // overload stored it. A handle that was never set, or whose usage has gone, is not valid
         // and is passed over.
         if (mRequest.isValid()) mRequest->send(mRequest->reject(code));
         if (mSubscription.isValid()) mSubscription->send(mSubscription->reject(code));
      }

   private:
      CallLog& mLog;
      resip::ServerOutOfDialogReqHandle mRequest;
      resip::ServerSubscriptionHandle mSubscription;
};

// The application dialog of a call, owned by the dialog-usage manager.
class FakeCallDialog : public resip::AppDialog, public FakeCallLeg
{
   public:
      // One object is both the dialog and the leg, so the leg lives exactly as long as the dialog
      // of its call.
      FakeCallDialog(resip::DialogUsageManager& dum, CallLog& log) : resip::AppDialog(dum), FakeCallLeg(log) {}
};

// What the user agent's own dialog sets do (the account of an incoming
// request), with a fake leg as the application dialog of every call.
class FakeDialogSet : public resip::AppDialogSet
{
   public:
      FakeDialogSet(resip::DialogUsageManager& dum, UserAgent& ua, CallLog* calls)
         : resip::AppDialogSet(dum), mUa(ua), mCalls(calls)
      {
      }
      std::shared_ptr<resip::UserProfile> selectUASUserProfile(const resip::SipMessage& msg) override
      {
         return mUa.getIncomingConversationProfile(msg);
      }
      resip::AppDialog* createAppDialog(const resip::SipMessage& msg) override
      {
         // Other methods, and INVITEs when no log was given, get the plain dialog of the base
         // class, which is no call leg.
         if (mCalls && msg.method() == resip::INVITE) return new FakeCallDialog(mDum, *mCalls);
         return resip::AppDialogSet::createAppDialog(msg);
      }

   private:
      UserAgent& mUa;
      CallLog* mCalls;
};

// Passes the user agent and the log on to each dialog set it makes; a null log means that calls
// get no fake leg.
class FakeDialogSetFactory : public resip::AppDialogSetFactory
{
   public:
      FakeDialogSetFactory(UserAgent& ua, CallLog* calls) : mUa(ua), mCalls(calls) {}
      resip::AppDialogSet* createAppDialogSet(resip::DialogUsageManager& dum, const resip::SipMessage&) override
      {
         return new FakeDialogSet(dum, mUa, mCalls);
      }

   private:
      UserAgent& mUa;
      CallLog* mCalls;
};

// Legs for REFERs from outside a call are fakes that wait for the host.
class RoutingManager : public TestConversationManager
{
   public:
      // Not the same as legCalls: that one holds what the manager asks by handle, this one what a
      // FakeCallLeg was told as a handler.
      CallLog callLegs; // what reached the fake legs
      // When false, legCreateForOODRefer returns null, as if no call could be made.
      bool legsAvailable = true;
      // The handle whose leg claims the nonce in legInboundAuthMessage. At 0 none of the added
      // legs claims it.
      ParticipantHandle nonceKeeper = 0;
      // Owns the legs of undecided REFERs. An entry goes when its leg is rejected.
      std::map<ParticipantHandle, std::unique_ptr<FakeCallLeg>> pending;
      // Real participants over a fake media side, when set.
      bool remoteParticipants = false;
      // Not owned. Points to the newest fake participant and must not be used once that
      // participant has been destroyed.
      FakeRemoteParticipant* lastParticipant = nullptr;

      RemoteParticipant* createRemoteParticipantInstance(ParticipantHandle handle, resip::DialogUsageManager& dum,
                                                         RemoteParticipantDialogSet& set, bool outgoing) override
      {
         if (!remoteParticipants) return TestConversationManager::createRemoteParticipantInstance(handle, dum, set, outgoing);
         // The participant is not deleted here; this class just remembers it for the test.
         lastParticipant = new FakeRemoteParticipant(handle, *this, dum, set);
         return lastParticipant;
      }

      void onReceivedRequestNotify(ConversationProfileHandle account, const resip::SipMessage& notify) override
      {
         // Replaces the base report with one that shows the account and the event package, as in
         // "notify 1 dialog".
         events.add("notify " + std::to_string(account) + " " + notify.header(resip::h_Event).value().str());
      }
      void onPagerMessageReceived(PagerMessageHandle id, ConversationProfileHandle account,
                                  const resip::SipMessage& message) override
      {
         // Trailing white space is cut, so the line break that ends a scenario's body does not
         // show up in the expected text. The message must have a body. The cast below matters
         // because isspace is undefined for negative char values.
         std::string body = message.getContents()->getBodyData().str();
         while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.pop_back();
         events.add("pagerReceived " + std::to_string(id) + " " + std::to_string(account) + " " + body);
      }
      CallLegHandler* legCreateForOODRefer(ParticipantHandle handle) override
      {
         if (!legsAvailable) return nullptr;
         // The slot in the map owns the leg and `leg` refers to that slot, which stays valid while
         // other entries are added to the std::map.
         auto& leg = pending[handle] = std::make_unique<FakeCallLeg>(callLegs);
         // Registers the handle too, so that a later rejectParticipant can reach this leg.
         addLeg(handle);
         return leg.get();
      }
      // The participant's reject of a pending REFER: answer it, then go.
      void legReject(ParticipantHandle handle, std::int32_t code) override
      {
         // Logs the request first; a handle that is not pending gets no further treatment.
         TestConversationManager::legReject(handle, code);
         if (const auto it = pending.find(handle); it != pending.end())
         {
            // The answer goes out before the erase, because the erase destroys the leg that holds
            // the handles needed to send it.
            it->second->decline(code);
            pending.erase(it);
            removeLeg(handle);
         }
      }
      bool legInboundAuthMessage(ParticipantHandle handle, const Data& callId, const Data& nonce) override
      {
         // Logged whether or not the nonce is kept, so the log shows exactly who was asked and in
         // which order.
         legCalls.add("auth " + std::to_string(handle) + " " + callId.str() + " " + nonce.str());
         return handle == nonceKeeper;
      }
};

// A user agent on loopback whose test thread is the SIP processing thread;
// sipp talks to it while the thread runs it.
class PeerRequests : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         // A skip leaves SetUp before the user agent exists, but GoogleTest still calls TearDown,
         // which is why TearDown checks `ua` first.
         if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
         auto master = loopbackProfile();
         master->transports.push_back(udpOnLoopback());
         // Challenges are the authentication manager's business, not these tests'.
         master->serverAuthenticationEnabled() = false;
         ua = std::make_unique<TestUserAgent>(&cm, master);
         ua->startStackThread();
         // The transport appears while the stack is being processed, so its port can be read just
         // after this wait.
         ASSERT_TRUE(processUntil(*ua, [&] { return !ua->transports.empty(); }));
         port = static_cast<std::uint16_t>(ua->transports[0].second);
      }

      void TearDown() override
      {
         // Null when sipp was missing and SetUp skipped the test.
         if (!ua) return;
         // Nothing is left behind by any request.
         auto& dum = ua->getDialogUsageManager();
         // The result is not used: on a timeout the three checks below show which kind of object
         // was left.
         processUntil(*ua, [&] {
            return dum.usageCount() == 0 && dum.dialogSetCount() == 0 && dum.appDialogSetCount() == 0;
         });
         EXPECT_EQ(dum.usageCount(), 0u);
         EXPECT_EQ(dum.dialogSetCount(), 0u);
         EXPECT_EQ(dum.appDialogSetCount(), 0u);
         ua->shutdown();
         // Shutdown needs further processing to complete, so this thread keeps running the user
         // agent and stops the stack thread last.
         EXPECT_TRUE(processUntil(*ua, [&] { return ua->isShutDown(); }));
         ua->stopStackThread();
      }

      // Incoming requests get the account's profile; calls get fake legs
      // when `calls` is given.
      void useFakeDialogSets(CallLog* calls)
      {
         // Has to be called before the peer sends anything, since dialog sets that already exist
         // keep the type they were made with.
         ua->getDialogUsageManager().setAppDialogSetFactory(std::make_unique<FakeDialogSetFactory>(*ua, calls));
      }

      ConversationProfileHandle addAccount()
      {
         auto profile = std::make_shared<ConversationProfile>(ua->getMasterProfile());
         profile->setDefaultFrom(resip::NameAddr(Data("sip:alice@127.0.0.1")));
         profile->setDefaultRegistrationTime(0);
         const ConversationProfileHandle account = ua->addConversationProfile(profile);
         // Adding an account is queued work. Draining the queue here means that the next request
         // already finds it.
         EXPECT_TRUE(processUntil(*ua, [&] { return !ua->queued(); }));
         return account;
      }

      // Builds a peer that sends to this user agent. The keys are passed to sipp as keywords,
      // apart from "method", which is written into a copy of the scenario.
      std::unique_ptr<Sipp> sipp(const char* file, std::vector<std::pair<std::string, std::string>> keys = {})
      {
         SippOptions o;
         o.scenario = scenario(file);
         // The method goes into the start line, where sipp takes no keyword.
         for (auto it = keys.begin(); it != keys.end(); ++it)
         {
            if (it->first != "method") continue;
            // For the method OPTIONS this writes and runs "OPTIONS-request.xml" from the test's
            // own directory.
            o.scenario = scenarioWith(files, file, {*it});
            // Erasing invalidates the iterators, so the loop has to end right after it.
            keys.erase(it);
            break;
         }
         o.remotePort = port;
         // Shorter than the 12 seconds of pumpUntil, so a stuck sipp gives up by itself first and
         // its report explains the failure.
         o.timeout = std::chrono::seconds(8);
         o.keys = std::move(keys);
         return std::make_unique<Sipp>(o);
      }

      static bool ended(std::future<int>& exit)
      {
         // A wait of zero just asks whether sipp has ended; this thread must never block, or the
         // stack would stand still.
         return exit.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      }

      // Runs this thread's side until `done`, or until sipp ends without it.
      bool pumpUntil(std::future<int>& exit, const std::function<bool()>& done)
      {
         const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(12);
         while (!done())
         {
            // Asks once more before giving up, because the condition may have come true between
            // the loop's check and the end of sipp.
            if (std::chrono::steady_clock::now() > limit || ended(exit)) return done();
            ua->process(5);
         }
         return true;
      }

      // Runs one peer to its end and returns its exit code. `meanwhile` is called on this thread
      // while sipp is active and gets the future, so that it can use pumpUntil itself.
      int run(Sipp& peer, const std::function<void(std::future<int>&)>& meanwhile = {})
      {
         peer.start();
         // Waiting for sipp blocks, so it happens on another thread while this one does the SIP
         // processing that sipp is waiting for.
         auto exit = std::async(std::launch::async, [&] { return peer.wait(); });
         if (meanwhile) meanwhile(exit);
         pumpUntil(exit, [&] { return ended(exit); });
         // Blocks until sipp has ended, even if the pump above ran out of time.
         const int code = exit.get();
         // What the last answer set off runs before the test looks.
         processUntil(*ua, [&] { return !ua->queued(); });
         return code;
      }

      // The status line of the final answer sipp received.
      static std::string finalAnswer(const Sipp& peer)
      {
         // Empty when no final answer has arrived yet. It may be called while sipp is still
         // running.
         const std::string trace = peer.messages();
         std::string last;
         for (auto at = trace.find("SIP/2.0 "); at != std::string::npos; at = trace.find("SIP/2.0 ", at + 1))
         {
            const std::string line = trace.substr(at, trace.find('\r', at) - at);
            // "SIP/2.0 " is eight characters long, so index 8 is the first digit of the status:
            // "SIP/2.0 100 Trying" is passed over for its 1, "SIP/2.0 200 OK" is kept. Later
            // answers replace earlier ones.
            if (line.size() > 9 && line[8] != '1' && std::isdigit(static_cast<unsigned char>(line[8])))
               last = line;
         }
         return last;
      }

      TempDir files;
      StackLogCapture log;
      // Declared before `ua`, which is given its address, so the manager is destroyed after the
      // user agent that uses it.
      RoutingManager cm;
      std::unique_ptr<TestUserAgent> ua;
      std::uint16_t port = 0;
};

struct RequestRow
{
      const char* name;
      // Written into the start line by sipp() above, not given to sipp as a keyword.
      const char* method;
      std::vector<std::string> headers; // up to three whole lines
      // ";x=1" leaves the request outside any dialog, while ";tag=gone" makes it look like part of
      // one that does not exist.
      const char* toParams;
      const char* answer;   // status line start
      const char* logLine;  // a line that must be logged, or ""
};

std::vector<std::pair<std::string, std::string>> keysOf(const RequestRow& row)
{
   std::vector<std::pair<std::string, std::string>> keys{{"method", row.method}, {"to_params", row.toParams}};
   // The scenario has three header slots, and an empty one would be a blank line that ends the
   // headers too early. Unused slots get a filler: the row "options" sends "X-Row: options" three
   // times. Headers after the third are not sent.
   for (std::size_t i = 0; i < 3; ++i)
      keys.emplace_back("h" + std::to_string(i + 1), i < row.headers.size() ? row.headers[i] : "X-Row: " + std::string(row.name));
   return keys;
}

} // namespace

// Requests that are answered at once, each with its report (or none) and
// its log line.
TEST_F(PeerRequests, RequestsOutsideACallAreAnsweredAndReported)
{
   // Without a log the dialogs stay plain, so just the choice of the account differs from the
   // default.
   useFakeDialogSets(nullptr);
   const ConversationProfileHandle account = addAccount();
   const std::string acc = std::to_string(account);
   const std::vector<RequestRow> rows = {
      {"options", "OPTIONS", {}, ";x=1", "SIP/2.0 200", "onReceivedRequest(ServerOutOfDialogReqHandle): "},
      {"notify", "NOTIFY", {"Event: dialog", "Subscription-State: active"}, ";x=1", "SIP/2.0 200", ""},
      {"notify without Event", "NOTIFY", {"Subscription-State: active"}, ";x=1", "SIP/2.0 400",
       "onReceivedRequest(ServerOutOfDialogReqHandle): Received notify w/out an Event: "},
      {"notify of no subscription", "NOTIFY", {"Event: dialog", "Subscription-State: active"}, ";tag=gone",
       "SIP/2.0 481", "answered 481"},
      {"message", "MESSAGE", {}, ";x=1", "SIP/2.0 200", ""},
      {"refer without Refer-To", "REFER", {}, ";x=1", "SIP/2.0 400", "Received refer w/out a Refer-To: "},
      {"refer without Refer-To nor subscription", "REFER", {"Refer-Sub: false"}, ";x=1", "SIP/2.0 400",
       "onReceivedRequest(ServerOutOfDialogReqHandle): Received refer w/out a Refer-To: "},
      {"refer of no dialog", "REFER", {"Refer-To: <sip:carol@127.0.0.1>"}, ";tag=gone", "SIP/2.0 481", "answered 481"},
   };
   for (const RequestRow& row : rows)
   {
      SCOPED_TRACE(row.name);
      // Each row is compared with the complete list of its own events, so those of the row before
      // must go.
      cm.events.clear();
      auto peer = sipp("request.xml", keysOf(row));
      EXPECT_EQ(run(*peer), 0) << peer->report();
      // rfind with position 0 tests for a prefix, so the row's "SIP/2.0 200" matches whatever
      // reason phrase follows.
      EXPECT_EQ(finalAnswer(*peer).rfind(row.answer, 0), 0u) << finalAnswer(*peer);
      if (*row.logLine)
      {
         EXPECT_GT(log.count(row.logLine), 0u) << row.logLine;
      }
      const auto events = cm.events.lines();
      // Just two of the rows report anything; for the others an event is a failure and the first
      // one is printed.
      if (std::string(row.name) == "notify") EXPECT_EQ(events, std::vector<std::string>{"notify " + acc + " dialog"});
      else if (std::string(row.name) == "message")
         EXPECT_EQ(events, std::vector<std::string>{"pagerReceived 701 " + acc + " hello alice"});
      else EXPECT_TRUE(events.empty()) << events.front();
      // The REFERs in this table are turned down before a leg is made for them.
      EXPECT_TRUE(cm.pending.empty());
   }
}

// OPTIONS is answered with what the profile supports, set up as the module
// sets it up.
TEST_F(PeerRequests, OptionsCarryTheProfilesCapabilities)
{
   auto& master = *ua->getMasterProfile();
   // Each list is emptied before it is filled, so the answer can show nothing but the entries
   // given here. Their order matters too, since the expected header lines repeat it.
   master.clearSupportedMethods();
   for (auto method : {resip::INVITE, resip::ACK, resip::CANCEL, resip::OPTIONS, resip::BYE, resip::REFER,
                       resip::NOTIFY, resip::SUBSCRIBE, resip::UPDATE, resip::PRACK, resip::INFO, resip::MESSAGE})
      master.addSupportedMethod(method);
   master.clearSupportedOptionTags();
   for (const char* tag : {"replaces", "timer", "norefersub", "answermode", "tdialog"})
      master.addSupportedOptionTag(resip::Token(tag));
   master.clearSupportedMimeTypes();
   // Just "sdp" belongs to application; the other three become multipart types such as
   // multipart/mixed.
   for (const char* type : {"sdp", "mixed", "signed", "alternative"})
      master.addSupportedMimeType(resip::INVITE,
                                  resip::Mime(std::string(type) == "sdp" ? "application" : "multipart", type));
   master.clearAdvertisedCapabilities();
   master.addAdvertisedCapability(resip::Headers::Allow);
   master.addAdvertisedCapability(resip::Headers::Supported);

   // The two last fields stay empty because keysOf does not read them and this test checks the
   // answer itself.
   auto peer = sipp("request.xml", keysOf({"options", "OPTIONS", {}, ";x=1", "", ""}));
   ASSERT_EQ(run(*peer), 0) << peer->report();
   const std::string trace = peer->messages();
   const auto answer = trace.find("SIP/2.0 200");
   ASSERT_NE(answer, std::string::npos) << trace;
   // Cut off at the 200, so that headers in the OPTIONS request that sipp sent cannot satisfy the
   // search.
   const std::string response = trace.substr(answer);
   // The line breaks at both ends force a match of the whole header line: an extra method at the
   // end of Allow would fail.
   for (const char* line :
        {"\r\nAllow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, SUBSCRIBE, UPDATE, PRACK, INFO, MESSAGE\r\n",
         "\r\nSupported: replaces, timer, norefersub, answermode, tdialog\r\n",
         "\r\nAccept: application/sdp, multipart/mixed, multipart/signed, multipart/alternative\r\n"})
      EXPECT_NE(response.find(line), std::string::npos) << line << response;
}

// Without an account NOTIFY is still answered 200 but not reported; MESSAGE
// gets 500 and nothing else; a REFER's new leg is declined at once.
TEST_F(PeerRequests, WithoutAnAccountNothingReachesTheHost)
{
   // No account is added in this test, so the profile found for a request is not that of an
   // account.
   useFakeDialogSets(nullptr);
   for (const RequestRow& row : std::vector<RequestRow>{
           {"notify", "NOTIFY", {"Event: dialog", "Subscription-State: active"}, ";x=1", "SIP/2.0 200", ""},
           {"message", "MESSAGE", {}, ";x=1", "SIP/2.0 500", "; answering 500"},
           {"refer", "REFER", {"Refer-To: <sip:carol@127.0.0.1>"}, ";x=1", "SIP/2.0 603",
            "not an instance of ConversationProfile, not calling onRequestOutgoingParticipant"},
        })
   {
      SCOPED_TRACE(row.name);
      auto peer = sipp("request.xml", keysOf(row));
      EXPECT_EQ(run(*peer), 0) << peer->report();
      EXPECT_EQ(finalAnswer(*peer).rfind(row.answer, 0), 0u) << finalAnswer(*peer);
      if (*row.logLine)
      {
         EXPECT_GT(log.count(row.logLine), 0u) << row.logLine;
      }
   }
   // The events are not cleared between the rows, so this one check covers all three.
   EXPECT_TRUE(cm.events.lines().empty()) << cm.events.lines().front();
   // The REFER does get a leg for a moment; RoutingManager::legReject answers 603 through it and
   // removes it again.
   EXPECT_TRUE(cm.pending.empty());
}

// A REFER with Refer-To and no live target makes a leg that waits for the
// host: nothing is sent until the host declines it, with or without the
// implied subscription, and also when Target-Dialog names no call.
TEST_F(PeerRequests, AReferWithoutALiveTargetWaitsAsAPendingParticipant)
{
   useFakeDialogSets(nullptr);
   const ConversationProfileHandle account = addAccount();
   (void)account;
   struct Row
   {
         const char* name;
         // It is the missing "Refer-Sub: false" that implies a subscription; "X-Sub: implied" just
         // fills the slot.
         const char* subscription;
         const char* targetDialog;
         const char* pendingWith;
   };
   // The third row names a dialog that does not exist and has to end like the first, as a new leg
   // holding a subscription.
   for (const Row& row : {
           Row{"implied subscription", "X-Sub: implied", "X-Target: none", "setPendingOODRefer(subscription)"},
           Row{"no subscription", "Refer-Sub: false", "X-Target: none", "setPendingOODRefer(request)"},
           Row{"unknown target", "X-Sub: implied", "Target-Dialog: gone@127.0.0.1;local-tag=a;remote-tag=b",
               "setPendingOODRefer(subscription)"},
        })
   {
      SCOPED_TRACE(row.name);
      cm.events.clear();
      cm.callLegs.clear();
      auto peer = sipp("request.xml", keysOf({row.name, "REFER",
                                              {"Refer-To: <sip:carol@127.0.0.1>", row.subscription, row.targetDialog},
                                              ";x=1", "", ""}));
      // The checks run while sipp waits for its answer. A failed ASSERT leaves just the lambda;
      // run then still sees the peer to its end.
      EXPECT_EQ(run(*peer, [&](std::future<int>& exit) {
                   ASSERT_TRUE(pumpUntil(exit, [&] { return cm.events.count("outgoingAsked ") == 1; }));
                   // Shows which overload stored the REFER, and so which handle decline will
                   // answer on.
                   EXPECT_EQ(cm.callLegs.lines(), std::vector<std::string>{row.pendingWith});
                   // A moment for an answer that must not come.
                   const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                   while (std::chrono::steady_clock::now() < until) ua->process(5);
                   // Still no final answer after the wait; a provisional one would not count here.
                   EXPECT_EQ(finalAnswer(*peer), "");
                   // Fatal on purpose, since the next line takes the first entry of the map.
                   ASSERT_EQ(cm.pending.size(), 1u);
                   // Ends in RoutingManager::legReject, which sends the 603 on the stored handle
                   // and drops the leg. run keeps processing after this lambda, so the answer gets
                   // out.
                   cm.rejectParticipant(cm.pending.begin()->first, 603);
                }),
                0)
         << peer->report();
      EXPECT_EQ(finalAnswer(*peer).rfind("SIP/2.0 603", 0), 0u) << finalAnswer(*peer);
      EXPECT_TRUE(cm.pending.empty());
   }
}

// While calls cannot be made, such a REFER is declined at once.
TEST_F(PeerRequests, AReferWithoutAParticipantIsDeclined)
{
   useFakeDialogSets(nullptr);
   // With an account in place, the missing leg is the one reason left for the refusal.
   addAccount();
   cm.legsAvailable = false;
   for (const char* subscription : {"X-Sub: implied", "Refer-Sub: false"})
   {
      SCOPED_TRACE(subscription);
      auto peer = sipp("request.xml",
                       keysOf({"refer", "REFER", {"Refer-To: <sip:carol@127.0.0.1>", subscription}, ";x=1", "", ""}));
      EXPECT_EQ(run(*peer), 0) << peer->report();
      EXPECT_EQ(finalAnswer(*peer).rfind("SIP/2.0 603", 0), 0u) << finalAnswer(*peer);
   }
   // One line for each of the two rows, so the refusal came from the manager and not from a leg.
   EXPECT_EQ(log.count("; answering 603"), 2u);
   EXPECT_TRUE(cm.events.lines().empty());
}

// Every notification of a call reaches its leg; a REFER whose Target-Dialog
// names the call goes to that leg (202 and the transfer without a
// subscription, the leg's own answer with one).
TEST_F(PeerRequests, ACallsNotificationsAndAReferNamingItReachItsLeg)
{
   CallLog calls;
   useFakeDialogSets(&calls);
   addAccount();
   struct Row
   {
         const char* subscription;
         // Searched for anywhere in the trace, because the call brings answers of its own, such as
         // the 200 to the INVITE.
         const char* answer;
         const char* leg;
   };
   // Without a subscription the manager answers 202 itself and has the leg call the target; with
   // one the leg gets onRefer, and this fake answers 603.
   for (const Row& row : {Row{"Refer-Sub: false", "SIP/2.0 202", "startCallToReferTarget carol"},
                          Row{"X-Sub: implied", "SIP/2.0 603", "onRefer"}})
   {
      SCOPED_TRACE(row.subscription);
      calls.clear();
      // No "method" key is given, so the scenario is used as it stands and h1 stays a sipp
      // keyword.
      auto peer = sipp("call_then_refer.xml", {{"h1", row.subscription}});
      EXPECT_EQ(run(*peer), 0) << peer->report();
      const std::string trace = peer->messages();
      EXPECT_NE(trace.find(row.answer), std::string::npos) << trace;
      // The full list in order: an extra, missing or swapped notification fails. The REFER's line
      // has to fall between the confirmed call and its end.
      EXPECT_EQ(calls.lines(), (std::vector<std::string>{"onNewSession(server)", "onOffer", "onConnected", "onConnectedConfirmed",
                                                         row.leg, "onTerminated 4"}));
   }
   // The REFER was given to the existing leg, so no new one was made and the host was not asked.
   EXPECT_TRUE(cm.pending.empty());
   EXPECT_TRUE(cm.events.lines().empty());
}

// A call that no leg takes is refused so that the caller does not wait.
TEST_F(PeerRequests, ACallWithoutALegIsRefused)
{
   // Neither fake dialog sets nor remoteParticipants are switched on, so nothing here provides a
   // leg for the INVITE.
   addAccount();
   auto peer = sipp("invite_refused.xml");
   EXPECT_EQ(run(*peer), 0) << peer->report();
   EXPECT_GT(log.count("; answering 480"), 0u);
}

// An incoming INVITE reaches a participant of its own, which the host is told
// of; once refused, the participant and its dialog set go.
TEST_F(PeerRequests, AnIncomingCallReachesItsParticipant)
{
   addAccount();
   // Set before the INVITE arrives, because it is read at the moment the participant is created.
   cm.remoteParticipants = true;
   auto peer = sipp("invite_refused.xml");
   EXPECT_EQ(run(*peer, [&](std::future<int>& exit) {
                // The participant exists once the host has been told, so the checks on it have to
                // wait for this event.
                ASSERT_TRUE(pumpUntil(exit, [&] { return cm.events.count("incoming ") == 1; }));
                ASSERT_NE(cm.lastParticipant, nullptr);
                EXPECT_EQ(cm.lastParticipant->getState(), Connecting);
                EXPECT_FALSE(cm.lastParticipant->getCallId().empty());
                auto session = cm.lastParticipant->getInviteSessionHandle();
                ASSERT_TRUE(session.isValid());
                // The cast to a reference throws if the session is not the server side. Refusing
                // here gives the peer the 480 it waits for and starts the participant's end.
                dynamic_cast<resip::ServerInviteSession&>(*session).reject(480);
             }),
             0)
      << peer->report();
   // Its result is not used; the count of events below fails if the last one is missing.
   processUntil(*ua, [&] { return cm.events.count("destroyed ") == 1; });
   const std::vector<std::string> events = cm.events.lines();
   // Fatal, because the three entries are read by index afterwards.
   ASSERT_EQ(events.size(), 3u);
   // The handle was chosen by the manager, so it is read back from the text behind "incoming " and
   // must recur in the two later events.
   const std::string handle = events[0].substr(std::string("incoming ").size());
   EXPECT_EQ(events[1], "terminated " + handle + " 480");
   EXPECT_EQ(events[2], "destroyed " + handle);
}

// An outgoing call builds its offer through the media side, sends the INVITE
// with it and reports the peer's refusal; nothing of the call is left.
TEST_F(PeerRequests, AnOutgoingCallSendsItsOfferAndEndsOnRefusal)
{
   const ConversationProfileHandle account = addAccount();
   cm.remoteParticipants = true;
   // Here sipp is the called side, so the fixture's sipp(), which aims at the user agent's port,
   // is not used.
   SippOptions o;
   o.scenario = scenario("invite_busy_uas.xml");
   o.timeout = std::chrono::seconds(8);
   Sipp peer(o);
   peer.start();
   // The port is needed for the address below, and an INVITE sent before sipp listens could be
   // lost.
   ASSERT_TRUE(peer.waitListening());
   auto exit = std::async(std::launch::async, [&] { return peer.wait(); });
   const resip::NameAddr to(Data("sip:bob@127.0.0.1:" + std::to_string(peer.localPort())));
   // Returns the handle at once; the participant itself appears while the queue is processed,
   // hence the wait that follows.
   const ParticipantHandle handle = cm.createRemoteParticipant(to, false, account, {}, "", 2);
   // A stored offer means that the participant has asked the media side for an SDP and is waiting
   // for the callback.
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.lastParticipant && !cm.lastParticipant->offers.empty(); }));
   EXPECT_EQ(cm.lastParticipant->getParticipantHandle(), handle);
   resip::SdpContents sdp(Data("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                               "m=audio 4000 RTP/AVP 0\r\n"));
   // Plays the media side: true reports success, and the SDP becomes the body of the INVITE. The
   // sipp trace is searched for its audio line below.
   cm.lastParticipant->offers.front()(true, sdp);
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("destroyed ") == 1; }));
   // Fetched after the processing above, since blocking earlier would have kept this side from
   // sending anything to sipp.
   EXPECT_EQ(exit.get(), 0) << peer.report();
   EXPECT_NE(peer.messages().find("m=audio 4000 RTP/AVP 0"), std::string::npos);
   // The prefix holds handle and status together, so this call must have ended with the 486 and
   // have been reported once.
   EXPECT_EQ(cm.events.count("terminated " + std::to_string(handle) + " 486"), 1u);
}

// An outgoing MESSAGE reports the answer's status and reason, then its
// usage goes.
TEST_F(PeerRequests, OutgoingMessageResultsAreReportedOnce)
{
   const ConversationProfileHandle account = addAccount();
   for (const auto& [code, reason, success] :
        {std::tuple{"200", "OK", true}, std::tuple{"404", "Not Found", false}})
   {
      SCOPED_TRACE(code);
      cm.events.clear();
      SippOptions o;
      // The status belongs to the start line of the answer, where no sipp keyword is possible.
      // Each pass gets its own file because the values are part of the name.
      o.scenario = scenarioWith(files, "message_uas.xml", {{"code", code}, {"reason", reason}});
      o.timeout = std::chrono::seconds(8);
      Sipp peer(o);
      peer.start();
      ASSERT_TRUE(peer.waitListening());
      auto exit = std::async(std::launch::async, [&] { return peer.wait(); });
      const resip::NameAddr to(Data("sip:bob@127.0.0.1:" + std::to_string(peer.localPort())));
      const PagerMessageHandle id = cm.createPagerMessage(to, account, "hi", {});
      // Stops at the first event of whatever kind, so a wrong one shows up in the comparison below
      // and not as a timeout.
      ASSERT_TRUE(processUntil(*ua, [&] { return !cm.events.lines().empty(); }));
      EXPECT_EQ(exit.get(), 0) << peer.report();
      // Comparing the whole list catches a second report as well. The 404 pass with id 5 expects
      // "pagerSent 5 0 404 Not Found".
      EXPECT_EQ(cm.events.lines(), std::vector<std::string>{"pagerSent " + std::to_string(id) + " " +
                                                            std::to_string(success) + " " + code + " " + reason});
   }
}

// The nonce of every 401 or 407 answer is offered to the calls in handle
// order on the SIP processing thread, until the call that sent the request
// keeps it.
TEST(ConversationManagerNonceHook, OffersTheNonceToTheCallsInOrderUntilOneKeepsIt)
{
   // Stands outside the fixture because no peer is needed: the answers are handed straight to the
   // logging handler, so this test runs without sipp.
   RoutingManager cm;
   TestUserAgent ua(&cm, loopbackProfile());
   ua.startStackThread();
   // The hook queues its work for the SIP processing thread, which is this one, so nothing shows
   // in the log until the queue has been run.
   const auto drain = [&] { return processUntil(ua, [&] { return !ua.queued(); }); };
   ASSERT_TRUE(drain());
   // Each header in `headers` has to bring its own line break, because the Content-Length line
   // follows directly. The Call-ID "call-7" comes back in the expected lines.
   const auto response = [](const std::string& status, const std::string& headers) {
      return resip::SipMessage::make("SIP/2.0 " + status +
                                     "\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-n\r\n"
                                     "From: <sip:alice@127.0.0.1>;tag=a\r\nTo: <sip:bob@127.0.0.1>;tag=b\r\n"
                                     "Call-ID: call-7\r\nCSeq: 1 INVITE\r\n" +
                                     headers + "Content-Length: 0\r\n\r\n");
   };
   const std::string www = "WWW-Authenticate: Digest realm=\"r\", nonce=\"www-nonce\"\r\n";
   const std::string proxy = "Proxy-Authenticate: Digest realm=\"r\", nonce=\"proxy-nonce\"\r\n";
   struct Row
   {
         const char* name;
         std::string status;
         std::string headers;
         bool withCalls;
         // The lines expected in legCalls; an empty list means that no leg may be asked.
         std::vector<std::string> asked;
   };
   // In "both challenges" the proxy header stands first in the message, yet the nonce of
   // WWW-Authenticate is the one offered.
   const std::vector<Row> rows = {
      {"401", "401 Unauthorized", www, true, {"auth 3 call-7 www-nonce", "auth 5 call-7 www-nonce"}},
      {"407", "407 Proxy Authentication Required", proxy, true,
       {"auth 3 call-7 proxy-nonce", "auth 5 call-7 proxy-nonce"}},
      {"both challenges", "401 Unauthorized", proxy + www, true,
       {"auth 3 call-7 www-nonce", "auth 5 call-7 www-nonce"}},
      {"no nonce", "401 Unauthorized", "WWW-Authenticate: Digest realm=\"r\"\r\n", true, {}},
      {"not a challenge", "403 Forbidden", www, true, {}},
      {"no calls", "401 Unauthorized", www, false, {}},
   };
   // Leg 3 is asked and declines, 4 is passed over as it is not a remote participant, 5 keeps the
   // nonce, so 9 is never asked.
   cm.nonceKeeper = 5;
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      cm.legCalls.clear();
      if (row.withCalls)
      {
         cm.addLeg(3);
         // Registered like the others; just the `remote` flag differs, and the remaining fields
         // keep their defaults.
         cm.addLeg(4, FakeLeg{.remote = false});
         cm.addLeg(5);
         cm.addLeg(9);
      }
      const auto msg = response(row.status, row.headers);
      // Hands the message over as if the stack had received it; the two empty tuples stand in for
      // the addresses.
      cm.getSipMessageLoggingHandler()->inboundMessage(resip::Tuple(), resip::Tuple(), *msg);
      ASSERT_TRUE(drain());
      EXPECT_EQ(cm.legCalls.lines(), row.asked);
      // The handles are removed after each row so that "no calls" really starts with an empty
      // registry.
      for (ParticipantHandle h : {3u, 4u, 5u, 9u}) cm.removeLeg(h);
   }
   // A request is never looked at.
   cm.addLeg(5);
   const auto request = resip::SipMessage::make(std::string(
      "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-r\r\n"
      "From: <sip:b@127.0.0.1>;tag=x\r\nTo: <sip:a@127.0.0.1>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n"
      "Content-Length: 0\r\n\r\n"));
   cm.getSipMessageLoggingHandler()->inboundMessage(resip::Tuple(), resip::Tuple(), *request);
   ASSERT_TRUE(drain());
   // Leg 5 would claim a nonce and log the question, so an empty log shows that it was not asked.
   EXPECT_TRUE(cm.legCalls.lines().empty());
   // Takes the fake out of the registry before shutdown, so that nothing there can come across an
   // address with no participant behind it.
   cm.removeLeg(5);
   ua.shutdown();
   ASSERT_TRUE(processUntil(ua, [&] { return ua.isShutDown(); }));
   ua.stopStackThread();
}
