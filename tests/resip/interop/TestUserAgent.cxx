/*
 * Implements the scripted agent with two threads: one runs the SIP stack, the other takes messages
 * from it and acts on them. Requests from the peer are answered at once by fixed rules, and a 2xx
 * to one of our INVITEs triggers an ACK and a BYE. The test's own thread sends requests and waits
 * on the event list, which is shared under a mutex with a condition variable. A sent request is
 * stored by transaction id before it leaves, so that its answer can be matched to it on the other
 * thread.
 */
#include "TestUserAgent.hxx"

#include "LoopbackStackOptions.hxx"

#include "resip/stack/MessageFactory.hxx"

#include <algorithm>

namespace resip::test
{

namespace
{
SipStack::Options stackOptions(FdPollGrp& grp, EventThreadInterruptor& interruptor, const TimerValues& timers)
{
   SipStack::Options o = loopbackStackOptions(grp, interruptor);
   o.timers = timers;
   return o;
}

// An in-dialog request of ours after `answer` (a 2xx to `invite`).
std::unique_ptr<SipMessage> inDialog(const SipMessage& invite, const SipMessage& answer, MethodTypes method,
                                     std::uint32_t cseq)
{
   auto msg = std::make_unique<SipMessage>();
   // Requests inside a dialog go to the address the peer gave in its Contact; without one the
   // INVITE's own target is used.
   const Uri target = answer.exists(h_Contacts) && !answer.header(h_Contacts).empty()
                         ? answer.header(h_Contacts).front().uri()
                         : invite.header(h_RequestLine).uri();
   msg->header(h_RequestLine) = RequestLine(method, target);
   msg->header(h_From) = invite.header(h_From);
   // Taken from the answer and not from the INVITE, because only the answer carries the peer's
   // tag, which identifies the dialog.
   msg->header(h_To) = answer.header(h_To);
   msg->header(h_CallId) = invite.header(h_CallId);
   msg->header(h_CSeq) = CSeqCategory(method, cseq);
   msg->header(h_MaxForwards).value() = 70;
   Via via;
   // A new branch each time: the ACK for a 2xx is a transaction of its own, and so is the BYE.
   via.param(p_branch) = MessageFactory::computeBranch();
   msg->header(h_Vias).push_back(via);
   return msg;
}
} // namespace

class TestUserAgent::Dum : public DialogUsageManager
{
   public:
      Dum(SipStack& stack, TestUserAgent& ua, InviteAnswer answer, const Data& contact)
         : DialogUsageManager(stack), mUa(ua), mAnswer(answer), mContact(contact)
      {
      }

      void remember(const Data& tid, const SipMessage& request)
      {
         std::lock_guard<std::mutex> lock(mSentMutex);
         mSent[tid] = request;
      }

   protected:
      // Handles messages before the usual dialog handling sees them; only methods not listed here
      // go on to the base class.
      void processSipMessage(std::unique_ptr<SipMessage> msg) override
      {
         if (msg->isResponse())
         {
            response(std::move(msg));
            return;
         }
         // Noted before the request is handled, so "request INVITE" stands ahead of "sent 180" in
         // the list.
         mUa.note("request " + msg->methodStr().str());
         switch (msg->method())
         {
            case INVITE: invite(*msg); return;
            case CANCEL: cancel(*msg); return;
            case ACK: return;
            case OPTIONS:
            case BYE: respond(*msg, 200); return;
            default: DialogUsageManager::processSipMessage(std::move(msg)); return;
         }
      }

   private:
      // Responses to one INVITE share the To tag of the first.
      void respond(const SipMessage& request, int code, const Data& toTag = Data::Empty)
      {
         auto response = MessageFactory::makeResponse(request, code);
         if (!toTag.empty()) response->header(h_To).param(p_tag) = toTag;
         // The peer takes the address for its ACK and BYE from this Contact.
         if (request.method() == INVITE && code >= 200 && code < 300)
         {
            response->header(h_Contacts).push_back(NameAddr(mContact));
         }
         mUa.note("sent " + std::to_string(code));
         getSipStack().send(std::move(response), this);
      }

      void invite(const SipMessage& request)
      {
         // Computed once per INVITE, because a different tag in the 200 would look to the caller
         // like a second dialog.
         const Data tag = MessageFactory::computeTag();
         switch (mAnswer)
         {
            case InviteAnswer::Busy: respond(request, 486, tag); return;
            case InviteAnswer::Answer:
               respond(request, 180, tag);
               respond(request, 200, tag);
               return;
            case InviteAnswer::RingOnly:
               respond(request, 180, tag);
               // Keeps a copy, as the message is gone once processing returns. A CANCEL carries
               // the branch of its INVITE, so both give the same transaction id.
               mRinging[request.getTransactionId()] = {request, tag};
               return;
         }
      }

      void cancel(const SipMessage& request)
      {
         const auto it = mRinging.find(request.getTransactionId());
         // A CANCEL for an INVITE that is not ringing is only noted.
         if (it == mRinging.end()) return;
         respond(it->second.first, 487, it->second.second);
         // Erased after the response is made, since that still reads the stored request and tag.
         mRinging.erase(it);
      }

      void response(std::unique_ptr<SipMessage> msg)
      {
         const int code = msg->header(h_StatusLine).statusCode();
         const MethodTypes method = msg->header(h_CSeq).method();
         mUa.note("response " + std::to_string(code) + " " + msg->header(h_CSeq).methodName().str() +
                  (msg->isFromWire() ? " wire" : " local"));
         // Provisional answers need nothing more, and a failure is acknowledged by the INVITE
         // transaction itself.
         if (method != INVITE || code < 200 || code >= 300) return;
         SipMessage invite;
         {
            std::lock_guard<std::mutex> lock(mSentMutex);
            const auto it = mSent.find(msg->getTransactionId());
            if (it == mSent.end()) return;
            // Copied so that the lock is released before anything is sent.
            invite = it->second;
         }
         const std::uint32_t cseq = invite.header(h_CSeq).sequence();
         // The ACK repeats the INVITE's CSeq number and the BYE takes the next one: INVITE 1, ACK
         // 1, BYE 2.
         getSipStack().send(inDialog(invite, *msg, ACK, cseq), this);
         mUa.note("sent ACK");
         getSipStack().send(inDialog(invite, *msg, BYE, cseq + 1), this);
         mUa.note("sent BYE");
      }

      TestUserAgent& mUa;
      InviteAnswer mAnswer;
      // A reference, because the agent fills in the text only after this object is built, when the
      // port is known.
      const Data& mContact;
      std::map<Data, std::pair<SipMessage, Data>> mRinging;
      // Guards mSent, which the sending thread fills and the processing thread reads. mRinging
      // needs no lock, as only the processing thread uses it.
      std::mutex mSentMutex;
      std::map<Data, SipMessage> mSent;
};

TestUserAgent::TestUserAgent() : TestUserAgent(Options())
{
}

TestUserAgent::TestUserAgent(Options options)
   : mPollGrp(FdPollGrp::create()), mInterruptor(*mPollGrp),
     mStack(stackOptions(*mPollGrp, mInterruptor, options.timers)), mStackThread(mStack, mInterruptor, *mPollGrp),
     mDum(std::make_unique<Dum>(mStack, *this, options.inviteAnswer, mContact))
{
   // Port 0 lets the system choose a free one, so agents can run side by side.
   mPort = mStack.addTransport(options.transport, 0, V4, StunDisabled, "127.0.0.1")->port();
   mContact = "<sip:ua@127.0.0.1:" + Data(mPort) +
              (options.transport == UDP ? Data::Empty : ";transport=" + toDataLower(options.transport)) + ">";
   mStackThread.run();
   mProcessing = std::thread([this] {
      while (!mStop.load()) mDum->process(50);
   });
}

TestUserAgent::~TestUserAgent()
{
   // The processing thread ends first, while the stack it uses still runs. Both threads must be
   // joined before the members they use are destroyed.
   mStop = true;
   mProcessing.join();
   mStackThread.shutdown();
   mStackThread.join();
}

Data TestUserAgent::sendRequest(MethodTypes method, const Data& target)
{
   auto msg = MessageFactory::makeRequest(NameAddr(target), NameAddr("sip:ua@127.0.0.1"), method);
   msg->header(h_Contacts).push_back(NameAddr(mContact));
   // Read before the message is moved away. Storing and noting come before the send, because the
   // answer may arrive on the other thread at once.
   const Data tid = msg->getTransactionId();
   mDum->remember(tid, *msg);
   note("sent " + getMethodName(method).str());
   mStack.send(std::move(msg), mDum.get());
   return tid;
}

void TestUserAgent::note(const std::string& event)
{
   {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(event);
   }
   mChanged.notify_all();
}

bool TestUserAgent::waitFor(const std::string& event, std::chrono::milliseconds timeout)
{
   std::unique_lock<std::mutex> lock(mMutex);
   // The predicate is checked before the first wait, so an event noted earlier returns true
   // immediately; on timeout the result is false.
   return mChanged.wait_for(lock, timeout, [&] {
      return std::find(mEvents.begin(), mEvents.end(), event) != mEvents.end();
   });
}

std::vector<std::string> TestUserAgent::events() const
{
   std::lock_guard<std::mutex> lock(mMutex);
   return mEvents;
}

std::string TestUserAgent::eventText() const
{
   std::string out;
   // events() takes the lock itself, so this must not be called with mMutex held.
   for (const auto& e : events()) out += e + "; ";
   return out;
}

} // namespace resip::test
