/*
 * Runs a small SIP application on loopback with two threads: one drives the stack, the other loops
 * over the DUM's process(). Work on calls that starts on another thread is wrapped in a command
 * and posted to the DUM, which is how call() and counts() get in. The session callbacks answer,
 * hold or end calls as the options say and record each step through note(). Tests wait on that
 * list under mMutex, whereas mSdpVersion and mHolding have no lock and belong to the processing
 * thread alone.
 */
#include "CallTestApp.hxx"

#include "LoopbackStackOptions.hxx"

#include "resip/dum/ClientInviteSession.hxx"
#include "resip/dum/DumCommandAdapter.hxx"
#include "resip/dum/MasterProfile.hxx"
#include "resip/dum/ServerInviteSession.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SdpContents.hxx"
#include "resip/stack/SipMessage.hxx"

#include <algorithm>
#include <functional>
#include <future>
#include <pthread.h>

namespace resip::test
{

namespace
{

// Called while mStack is being initialised, so the poll group and the interruptor must be declared
// ahead of it in the class.
SipStack::Options stackOptions(FdPollGrp& grp, EventThreadInterruptor& interruptor,
                               std::function<std::uint64_t()> clock)
{
   SipStack::Options o = loopbackStackOptions(grp, interruptor);
   o.clock = std::move(clock);
   return o;
}

// Carries a function through the DUM's command queue. The function is owned by the command, so
// whatever it captures must stay valid until it has run.
class Work : public DumCommandAdapter
{
   public:
      explicit Work(std::function<void()> work) : mWork(std::move(work)) {}
      void executeCommand() override { mWork(); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << "CallTestApp work"; }

   private:
      std::function<void()> mWork;
};

// Our side of a call: the direction mirrors the peer's.
SdpContents description(std::uint64_t version, const char* direction)
{
   const std::string text = "v=0\r\no=app 7 " + std::to_string(version) +
                            " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 6000 RTP/AVP 0\r\na=" +
                            direction + "\r\n";
   return SdpContents(Data(text));
}

// The first media section with one of these attributes decides for the whole answer. A hold offer
// with "sendonly" is answered "recvonly"; an offer with none of the three gets "sendrecv".
const char* answerDirection(const SdpContents& offer)
{
   for (const auto& m : offer.session().media())
   {
      if (m.exists("sendonly")) return "recvonly";
      if (m.exists("recvonly")) return "sendonly";
      if (m.exists("inactive")) return "inactive";
   }
   return "sendrecv";
}

} // namespace

// Answers out-of-dialog OPTIONS (the scenarios' markers) itself.
class CallTestApp::AppDum : public DialogUsageManager
{
   public:
      using DialogUsageManager::DialogUsageManager;

   protected:
      void processSipMessage(std::unique_ptr<SipMessage> msg) override
      {
         // An OPTIONS request stops here and is freed on return. Everything else passes to the
         // base class together with its ownership.
         if (msg->isRequest() && msg->method() == OPTIONS)
         {
            getSipStack().send(MessageFactory::makeResponse(*msg, 200), this);
            return;
         }
         DialogUsageManager::processSipMessage(std::move(msg));
      }
};

// The transport, the DUM and its handler are all set up before either thread starts, so neither
// thread sees a half-built object.
CallTestApp::CallTestApp(Options options)
   : mOptions(options), mPollGrp(FdPollGrp::create()), mInterruptor(*mPollGrp),
     mStack(stackOptions(*mPollGrp, mInterruptor, options.clock)), mStackThread(mStack, mInterruptor, *mPollGrp)
{
   // Port 0 lets the system pick a free port, which is read back below for port().
   Transport* t = mStack.addTransport(options.transport, 0, V4, StunDisabled, "127.0.0.1");
   t->setRcvBufLen(8 * 1024 * 1024);
   mPort = t->port();
   mDum = std::make_unique<AppDum>(mStack);
   auto master = std::make_shared<MasterProfile>();
   master->setDefaultFrom(NameAddr(Data("sip:app@127.0.0.1")));
   mDum->setMasterProfile(master);
   mDum->setInviteSessionHandler(this);
   if (options.admission) mDum->setAdmission(*options.admission);
   mStackThread.run();
   mProcessing = std::thread([this] {
      // Named, so a benchmark can tell its CPU time from the stack thread's.
      pthread_setname_np(pthread_self(), "orvn-dum");
      while (!mStop) mDum->process(20);
   });
}

// The processing thread is joined first, since it uses both the DUM and the stack. The DUM is then
// released by hand: mMutex and mEvents are declared after it and would otherwise be destroyed
// earlier, while a callback from its destruction could still call note().
CallTestApp::~CallTestApp()
{
   mStop = true;
   mProcessing.join();
   mStackThread.shutdown();
   mStackThread.join();
   mDum.reset();
}

void CallTestApp::runOnProcessingThread(std::function<void()> work)
{
   mDum->post(std::make_unique<Work>(std::move(work)));
}

void CallTestApp::call(const std::string& target, bool withOffer)
{
   // The target is captured by value because call() returns before the work runs. The offer is
   // built even when it is not sent, so the version rises either way.
   runOnProcessingThread([this, target, withOffer] {
      const SdpContents offer = description(mSdpVersion++, "sendrecv");
      auto invite = mDum->makeInviteSession(NameAddr(Data(target)), withOffer ? &offer : nullptr);
      mDum->send(invite);
   });
}

std::uint64_t CallTestApp::queueRefusals() const
{
   return mDum->refusedRequests();
}

std::uint64_t CallTestApp::queueRefusals(TransactionUser::Refusal why) const
{
   return mDum->refusedFor(why);
}

void CallTestApp::setAdmission(const TransactionUser::Admission& admission)
{
   mDum->setAdmission(admission);
}

TransactionUser::QueueState CallTestApp::queueState() const
{
   return mDum->queueState();
}

CallTestApp::Counts CallTestApp::counts()
{
   // The promise is shared with the posted work, which may run after the wait below has given up;
   // a local promise would be gone by then.
   auto done = std::make_shared<std::promise<Counts>>();
   auto result = done->get_future();
   runOnProcessingThread([this, done] {
      done->set_value(Counts{mDum->dialogSetCount(), mDum->usageCount(), mDum->appDialogSetCount()});
   });
   // On timeout the counts are all 1, so idle() is false and a stuck processing thread is not
   // taken for an idle one.
   if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return Counts{1, 1, 1};
   return result.get();
}

// Polls about every 20 ms, each time through the processing thread. A timeout of zero returns
// false without asking.
bool CallTestApp::waitIdle(std::chrono::milliseconds timeout)
{
   const auto limit = std::chrono::steady_clock::now() + timeout;
   while (std::chrono::steady_clock::now() < limit)
   {
      if (counts().idle()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   return false;
}

void CallTestApp::note(const std::string& event)
{
   // With recording off, waitFor() finds nothing and runs to its timeout.
   if (!mOptions.recordEvents) return;
   std::lock_guard<std::mutex> lock(mMutex);
   mEvents.push_back(event);
   mChanged.notify_all();
}

// Events are not removed, so one that came before the call counts at once, and a second wait for
// the same text is met by the first occurrence.
bool CallTestApp::waitFor(const std::string& event, std::chrono::milliseconds timeout)
{
   std::unique_lock<std::mutex> lock(mMutex);
   return mChanged.wait_for(lock, timeout,
                            [&] { return std::find(mEvents.begin(), mEvents.end(), event) != mEvents.end(); });
}

std::vector<std::string> CallTestApp::events() const
{
   std::lock_guard<std::mutex> lock(mMutex);
   return mEvents;
}

std::string CallTestApp::eventText() const
{
   std::string text;
   // events() takes the lock and returns a copy, so this must not be called with mMutex held. Two
   // entries read "incoming; offer; ".
   for (const auto& e : events()) text += e + "; ";
   return text;
}

// --- handler -----------------------------------------------------------------

void CallTestApp::onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage&)
{
   note("incoming");
   // Only Busy is settled here; ringing and accepting wait until the offer or the request for one
   // arrives.
   if (mOptions.answer == Answer::Busy) h->reject(486);
}

void CallTestApp::onNewSession(ClientInviteSessionHandle, OfferAnswerType, const SipMessage&)
{
   note("outgoing");
}

void CallTestApp::onFailure(ClientInviteSessionHandle, const SipMessage& msg)
{
   note("failure " + std::to_string(msg.header(h_StatusLine).statusCode()));
}

// Serves the first INVITE and later offers alike. The answer is supplied first, so that it is
// there when accept() is called. An outgoing session fails the cast and an accepted one needs no
// more, so both stop after the answer.
void CallTestApp::onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp)
{
   note("offer");
   h->provideAnswer(description(mSdpVersion++, answerDirection(sdp)));
   auto* server = dynamic_cast<ServerInviteSession*>(h.get());
   if (!server || server->isAccepted()) return;
   server->provisional(180, false);
   if (mOptions.answer == Answer::Accept) server->accept();
}

void CallTestApp::onOfferRequired(InviteSessionHandle h, const SipMessage&)
{
   note("offer required");
   // The INVITE had no SDP, so our side makes the offer and the peer's answer comes back through
   // onAnswer().
   h->provideOffer(description(mSdpVersion++, "sendrecv"));
   auto* server = dynamic_cast<ServerInviteSession*>(h.get());
   if (!server || server->isAccepted()) return;
   server->provisional(180, false);
   if (mOptions.answer == Answer::Accept) server->accept();
}

// Reached from onConnected() for outgoing calls and from onConnectedConfirmed() for incoming ones.
void CallTestApp::connected(InviteSessionHandle h)
{
   ++mConnected;
   if (mOptions.holdWhenConnected)
   {
      // The id is stored before the offer goes out, so onAnswer() can tell the hold's answer from
      // others. The return leaves the hang-up to that answer.
      mHolding.insert(h.getId());
      h->provideOffer(description(mSdpVersion++, "sendonly"));
      return;
   }
   if (mOptions.hangUpWhenDone) h->end();
}

void CallTestApp::onConnected(ClientInviteSessionHandle h, const SipMessage&)
{
   note("connected");
   connected(h->getSessionHandle());
}

void CallTestApp::onConnected(InviteSessionHandle, const SipMessage&)
{
   // Only noted: connected() is left to onConnectedConfirmed(), so the call is not counted twice.
   note("connected");
}

void CallTestApp::onConnectedConfirmed(InviteSessionHandle h, const SipMessage&)
{
   note("confirmed");
   connected(h);
}

void CallTestApp::onAnswer(InviteSessionHandle h, const SipMessage&, const SdpContents&)
{
   note("answer");
   // The answer to our hold: the call is done.
   if (mHolding.erase(h.getId()) != 0 && mOptions.hangUpWhenDone) h->end();
}

void CallTestApp::onOfferRejected(InviteSessionHandle, const SipMessage* msg)
{
   // Without a message there is no status code and the event reads "offer rejected -".
   note("offer rejected " + (msg ? std::to_string(msg->header(h_StatusLine).statusCode()) : std::string("-")));
}

void CallTestApp::onTerminated(InviteSessionHandle, TerminatedReason reason, const SipMessage*)
{
   // Indexed by the enum value, so the names must keep the order of TerminatedReason, and a new
   // reason needs an entry here.
   static const char* const names[] = {"Error",        "Timeout",      "Replaced", "LocalBye", "RemoteBye",
                                       "LocalCancel", "RemoteCancel", "Rejected", "Referred"};
   note(std::string("terminated ") + names[reason]);
}

void CallTestApp::onInfo(InviteSessionHandle h, const SipMessage&)
{
   note("info");
   h->acceptNIT(200);
}

void CallTestApp::onMessage(InviteSessionHandle h, const SipMessage&)
{
   note("message");
   h->acceptNIT(200);
}

} // namespace resip::test
