/*
 * Runs an INVITE session inside its dialog: offers and answers, requests sent within the call, 2xx
 * retransmission, the session timer and the ending. Messages and timeouts enter through the two
 * dispatch methods, the application through calls such as provideOffer, provideAnswer and end.
 * Both meet in shared state: mOfferRequest and mPeerOfferRequest mark an exchange in progress,
 * mProposedLocal and mProposedRemote hold descriptions not yet agreed, and mOfferAnswer judges
 * whether a message fits. Offers that cannot go out yet wait in mQueuedOffer. Callbacks may call
 * straight back into the session, so state is stored before them and mState tested again
 * afterwards.
 */
#include "resip/dum/InviteSession.hxx"

#include "resip/dum/ClientSubscription.hxx"
#include "resip/dum/ServerSubscription.hxx"

#include "resip/dum/AppDialog.hxx"
#include "resip/dum/Dialog.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/DumTimeout.hxx"
#include "resip/dum/InviteTimers.hxx"
#include "resip/dum/MasterProfile.hxx"
#include "resip/dum/UsageUseException.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/rutil/Random.hxx"
#include "resip/stack/SdpContents.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

#include <algorithm>

namespace resip
{

using Side = OfferAnswerState::Side;
using OaMsg = OfferAnswerState::Msg;
using Verdict = OfferAnswerState::Verdict;

namespace
{

// Stands in while the application has set no handler, so that callers of handler() need no null
// test.
InviteSessionHandler& defaultInviteSessionHandler()
{
   static InviteSessionHandler h;
   return h;
}

// Lets the SDP getters return a reference even before a description has been agreed.
const SdpContents& emptySdp()
{
   static const SdpContents empty;
   return empty;
}

// Compares only session id and version of the origin line, not the media. RFC 3264 has a sender
// raise the version when its description changes, so id 42 version 3 equals another 42/3 whatever
// else they hold, while 42/4 counts as new.
bool sameDescription(const SdpContents& a, const SdpContents& b)
{
   const auto& oa = a.session().origin();
   const auto& ob = b.session().origin();
   return oa.getSessionId() == ob.getSessionId() && oa.getVersion() == ob.getVersion();
}

// Throws instead of returning null. provideOffer and provideAnswer call it first, so a body of
// another type leaves the session untouched.
const SdpContents& asSdp(const Contents& body)
{
   const auto* sdp = dynamic_cast<const SdpContents*>(&body);
   if (!sdp) throw UsageUseException("offers and answers must be SDP", __FILE__, __LINE__);
   return *sdp;
}

} // namespace

InviteSession::InviteSession(DialogUsageManager& dum, Dialog& dialog, bool uac)
   : BaseUsage(dum, dialog.getDialogSet()), mDialog(dialog), mUac(uac)
{
}

InviteSession::~InviteSession() = default;

// Asks the manager on each call and keeps no pointer, so a handler set later gets the next
// callback.
InviteSessionHandler& InviteSession::handler()
{
   InviteSessionHandler* h = mDum.getInviteSessionHandler();
   return h ? *h : defaultInviteSessionHandler();
}

InviteSessionHandle InviteSession::getSessionHandle()
{
   return InviteSessionHandle(mDum, getHandledId());
}

AppDialogHandle InviteSession::getAppDialog()
{
   AppDialog* app = mDialog.getAppDialog();
   return app ? app->getHandle() : AppDialogHandle::NotValid();
}

std::shared_ptr<UserProfile> InviteSession::getUserProfile()
{
   return mDialogSet.getUserProfile();
}

const DialogId& InviteSession::getDialogId() const
{
   return mDialog.getId();
}

const NameAddr& InviteSession::peerAddr() const
{
   return mDialog.remoteNameAddr();
}

const NameAddr& InviteSession::myAddr() const
{
   return mDialog.localNameAddr();
}

// The reference stays good only until the next agreed description replaces mLocalSdp; copy it to
// keep it longer.
const SdpContents& InviteSession::getLocalSdp() const
{
   return mLocalSdp ? *mLocalSdp : emptySdp();
}

const SdpContents& InviteSession::getRemoteSdp() const
{
   return mRemoteSdp ? *mRemoteSdp : emptySdp();
}

// Before the first INFO, MESSAGE or REFER this is an empty message. Later it refers to mLastNit,
// which sendNextNit replaces with each request it sends, so do not hold on to it.
const SipMessage& InviteSession::lastSentNITRequest() const
{
   static const SipMessage none;
   return mLastNit ? *mLastNit : none;
}

// Returns a copy that the caller owns. Null has two meanings: with malformed false there is no SDP
// body, with malformed true it could not be parsed. Callers must test malformed before they treat
// null as a message without an offer.
std::unique_ptr<SdpContents> InviteSession::sdpOf(const SipMessage& msg, bool& malformed)
{
   malformed = false;
   const Contents* body = nullptr;
   try
   {
      body = msg.getContents();
   }
   catch (const BaseException&)
   {
      malformed = true;
      return nullptr;
   }
   const auto* sdp = dynamic_cast<const SdpContents*>(body);
   if (!sdp) return nullptr;
   // Parsing may be put off until a field is read, so the origin is touched inside this try: a bad
   // body then fails here and not later in the middle of an exchange.
   try
   {
      (void)sdp->session().origin();
      return std::make_unique<SdpContents>(*sdp);
   }
   catch (const BaseException&)
   {
      malformed = true;
      return nullptr;
   }
}

void InviteSession::setLocal(const SdpContents& sdp)
{
   mLocalSdp = std::make_unique<SdpContents>(sdp);
}

void InviteSession::setRemote(const SdpContents& sdp)
{
   mRemoteSdp = std::make_unique<SdpContents>(sdp);
}

// Starting a timer again replaces the one of the same type: the number in mTimerSeqs goes up, and
// dispatch ignores a timeout that carries an older one. If seq 4 is pending and 5 is started, 4
// still fires but does nothing.
void InviteSession::startTimer(int type, std::uint64_t ms)
{
   mDum.addTimerMs(DumTimeout(static_cast<DumTimeout::Type>(type), getHandledId(), ++mTimerSeqs[type]), ms);
}

void InviteSession::sendToPeer(SipMessage& msg)
{
   mDum.sendRequest(mDialogSet, msg);
}

// For a final answer that needs no ACK tracking. A 2xx to a re-INVITE goes through send2xx
// instead, which repeats it until the ACK comes.
void InviteSession::sendResponse(const SipMessage& request, int code, const Contents* body)
{
   auto response = mDialog.makeResponse(request, code);
   if (body) response->setContents(body);
   if (code < 300 && (request.method() == INVITE || request.method() == UPDATE)) decorateWithCapabilities(mDum, *response);
   mDum.getSipStack().send(std::move(response), &mDum);
}

// Keeps a copy in mLast2xx, because the message itself is handed to the stack. While mLast2xx is
// set the ACK is outstanding, and new offers from either side are held back or put off.
void InviteSession::send2xx(std::unique_ptr<SipMessage> response)
{
   decorateWithCapabilities(mDum, *response);
   mLast2xx = std::make_unique<SipMessage>(*response);
   m2xxInterval = InviteTimers::T1;
   m2xxGiveUpAt = mDum.getSipStack().nowMs() + InviteTimers::Transaction;
   mDum.getSipStack().send(std::move(response), &mDum);
   // One timer both retransmits and gives up at 64*T1: a separate give-up
   // timer would outlive every ACKed call by half a minute and come back as
   // a burst of work long after the calls it was for.
   startTimer(DumTimeout::Retransmit200, m2xxInterval);
}

// The pointer refers to the session's own copy and is null when nothing matches. Method and number
// must both agree, as a response to an older request could otherwise pick the wrong one.
SipMessage* InviteSession::requestForAuth(const SipMessage& response)
{
   // Our BYE, re-INVITE or request of the NIT queue, matched by CSeq.
   const CSeqCategory& cseq = response.header(h_CSeq);
   for (SipMessage* kept : {mByeSent.get(), mOfferRequest.get(), mLastNit.get()})
   {
      if (kept && kept->method() == cseq.method() && kept->header(h_CSeq).sequence() == cseq.sequence()) return kept;
   }
   return nullptr;
}

// A new CSeq has to be set on the kept copy itself: onReInviteResponse and onNitResponse compare
// against it, and would drop the answer to a request that went out under another number.
void InviteSession::resendAfterAuth(SipMessage& request)
{
   mDialog.seenLocalCSeq(request.header(h_CSeq).sequence());
   sendToPeer(request);
}

// The copy is stored before sending; requestForAuth finds it there, and terminate waits for a BYE
// response only if it exists.
void InviteSession::sendBye()
{
   auto bye = mDialog.makeRequest(BYE);
   mByeSent = std::make_unique<SipMessage>(*bye);
   sendToPeer(*bye);
}

// The single way into Terminated. With waitForBye and a BYE sent, the dialog is told of the end
// only when the response to that BYE arrives; otherwise it is told at once.
void InviteSession::terminate(InviteSessionHandler::TerminatedReason reason, const SipMessage* related, bool waitForBye)
{
   if (mState == Terminated) return;
   // Set before the callback, so that a call to end() from within onTerminated returns at once and
   // the end is reported a single time.
   mState = Terminated;
   // Without its entry here a timer that is still pending no longer matches in dispatch and is
   // dropped.
   mTimerSeqs.clear();
   mLast2xx.reset();
   mWaitingForByeResponse = waitForBye && mByeSent;
   StackLog(LogLevel::Info, "session " << getDialogId() << " terminated, reason " << static_cast<int>(reason));
   handler().onTerminated(getSessionHandle(), reason, related);
   // Kept as the last step, after the callback, which still needs the session and its handle.
   if (!mWaitingForByeResponse) mDialog.inviteSessionEnded();
}

// --- offer and answer -------------------------------------------------------

void InviteSession::provideOffer(const Contents& offer)
{
   const SdpContents& sdp = asSdp(offer);
   if (mState == Terminated) throw UsageUseException("session is terminated", __FILE__, __LINE__);
   if (mPeerOfferRequest && mPeerOfferless)
   {
      // The peer's re-INVITE without offer: ours goes in the 2xx.
      auto request = std::move(mPeerOfferRequest);
      mPeerOfferless = false;
      auto response = mDialog.makeResponse(*request, 200);
      response->setContents(&sdp);
      mOfferAnswer.onMessage(Side::Local, OaMsg::InviteSuccess, true);
      // Only proposed for now: onAck makes it the local description when the ACK brings the peer's
      // answer.
      mProposedLocal = std::make_unique<SdpContents>(sdp);
      send2xx(std::move(response));
      return;
   }
   // Any exchange under way, or a 2xx still without its ACK, makes the offer wait. There is one
   // slot, so a second offer replaces the first: queue A and then B, and only B is sent.
   if (mState != Connected || mOfferRequest || mPeerOfferRequest || mLast2xx || !mOfferAnswer.canOffer())
   {
      StackLog(LogLevel::Info, "session " << getDialogId() << ": offer queued");
      mQueuedOffer = std::make_unique<SdpContents>(sdp);
      return;
   }
   sendOffer(sdp);
}

// Callers have checked that the session is idle. The offer stays in mProposedLocal until it is
// answered, so a rejected one leaves mLocalSdp as it was.
void InviteSession::sendOffer(const SdpContents& offer)
{
   auto request = mDialog.makeRequest(INVITE);
   request->setContents(&offer);
   decorateWithCapabilities(mDum, *request);
   const auto r = mOfferAnswer.onMessage(Side::Local, OaMsg::Invite, true);
   // The state machine refused the offer, so nothing is sent and the offer goes back to the queue.
   if (r.verdict != Verdict::Ok)
   {
      mQueuedOffer = std::make_unique<SdpContents>(offer);
      return;
   }
   mProposedLocal = std::make_unique<SdpContents>(offer);
   // Marks our re-INVITE as pending, and is the copy that responses are matched with by CSeq.
   mOfferRequest = std::make_unique<SipMessage>(*request);
   sendToPeer(*request);
}

// Called when an exchange ends. It repeats the tests of provideOffer, because a callback in
// between may have begun another exchange; the offer then simply stays queued.
void InviteSession::sendQueuedOffer()
{
   if (!mQueuedOffer || mState != Connected || mOfferRequest || mPeerOfferRequest || mLast2xx ||
       !mOfferAnswer.canOffer())
   {
      return;
   }
   auto offer = std::move(mQueuedOffer);
   sendOffer(*offer);
}

void InviteSession::provideAnswer(const Contents& answer)
{
   const SdpContents& sdp = asSdp(answer);
   // A re-INVITE without offer is not answered here: it needs our own offer, through provideOffer.
   if (!mPeerOfferRequest || mPeerOfferless || !mProposedRemote)
   {
      throw UsageUseException("no offer to answer", __FILE__, __LINE__);
   }
   answerPeerOffer(sdp);
}

// Completes the peer's offer, for the application or for takePeerOffer. Moving mPeerOfferRequest
// out first means that a second provideAnswer throws instead of sending a second 200.
void InviteSession::answerPeerOffer(const SdpContents& answer)
{
   auto request = std::move(mPeerOfferRequest);
   auto response = mDialog.makeResponse(*request, 200);
   response->setContents(&answer);
   const bool invite = request->method() == INVITE;
   mOfferAnswer.onMessage(Side::Local, invite ? OaMsg::InviteSuccess : OaMsg::UpdateSuccess, true);
   setLocal(answer);
   if (mProposedRemote) setRemote(*mProposedRemote);
   mProposedRemote.reset();
   // An INVITE's 2xx still needs its ACK, so a queued offer waits for onAck. UPDATE has no ACK:
   // the exchange is over with the 200 and the queued offer can go now.
   if (invite)
   {
      send2xx(std::move(response));
   }
   else
   {
      decorateWithCapabilities(mDum, *response);
      mDum.getSipStack().send(std::move(response), &mDum);
      sendQueuedOffer();
   }
}

// Works for an offer as well as for a re-INVITE without one. The agreed descriptions are not
// touched, so the session goes on as before the request.
void InviteSession::reject(int statusCode)
{
   if (!mPeerOfferRequest) throw UsageUseException("no offer to reject", __FILE__, __LINE__);
   auto request = std::move(mPeerOfferRequest);
   mPeerOfferless = false;
   mProposedRemote.reset();
   mOfferAnswer.onMessage(Side::Local, request->method() == INVITE ? OaMsg::InviteFailure : OaMsg::UpdateFailure,
                          false);
   sendResponse(*request, statusCode);
   sendQueuedOffer();
}

// --- ending -----------------------------------------------------------------

void InviteSession::end()
{
   // A BYE is sent directly only in Connected. Accepted has to wait, since RFC 3261 forbids the
   // called side to send BYE before the ACK or the transaction timeout; onAck acts on the flag.
   switch (mState)
   {
      case Terminated: return;
      case Connected:
         sendBye();
         terminate(InviteSessionHandler::LocalBye, nullptr, true);
         return;
      case Accepted:
         // BYE once the ACK arrives (or never does).
         mEndWhenAcked = true;
         return;
      case Early: endEarly(); return;
   }
}

// For responses after which the session cannot go on, here 481 and 408. A BYE still goes out from
// Connected, in case the peer does hold the session; 408 is reported as Timeout, other codes as
// Error.
void InviteSession::endAfterError(const SipMessage& response)
{
   if (mState == Terminated) return;
   const int code = response.header(h_StatusLine).statusCode();
   if (mState == Connected) sendBye();
   terminate(code == 408 ? InviteSessionHandler::Timeout : InviteSessionHandler::Error, &response);
}

// --- incoming ---------------------------------------------------------------

void InviteSession::dispatch(const SipMessage& msg)
{
   if (msg.isRequest()) onRequest(msg);
   else onResponse(msg);
}

// Sorts requests by method once state and CSeq have been checked, so the methods below can rely on
// a session that is not Terminated.
void InviteSession::onRequest(const SipMessage& request)
{
   // A BYE that crosses ours still gets its 200, other requests 481. ACK gets nothing, as SIP has
   // no response to it.
   if (mState == Terminated)
   {
      if (request.method() == BYE) sendResponse(request, 200);
      else if (request.method() != ACK) sendResponse(request, 481);
      return;
   }
   if (!mDialog.acceptRemoteCSeq(request))
   {
      sendResponse(request, 500);
      return;
   }
   switch (request.method())
   {
      case ACK: onAck(request); return;
      case BYE: onBye(request); return;
      case INVITE: onReInvite(request); return;
      case UPDATE: onUpdate(request); return;
      case INFO:
      case MESSAGE: onNit(request); return;
      case REFER: onRefer(request); return;
      case OPTIONS: sendResponse(request, 200); return;
      case CANCEL:
         // The transaction layer answered it; a re-INVITE it names ends 487.
         if (mPeerOfferRequest && mPeerOfferRequest->method() == INVITE &&
             mPeerOfferRequest->getTransactionId() == request.getTransactionId())
         {
            auto invite = std::move(mPeerOfferRequest);
            mPeerOfferless = false;
            mProposedRemote.reset();
            mOfferAnswer.onMessage(Side::Remote, OaMsg::InviteFailure, false);
            sendResponse(*invite, 487);
         }
         return;
      case PRACK: sendResponse(request, 481); return;
      default: sendResponse(request, 501); return;
   }
}

void InviteSession::onAck(const SipMessage& ack)
{
   // Only the ACK for the 2xx being repeated counts. A duplicate finds mLast2xx empty and stops
   // here, so onConnected is not reported twice.
   if (!mLast2xx || mLast2xx->header(h_CSeq).sequence() != ack.header(h_CSeq).sequence()) return;
   mLast2xx.reset();
   // Disarms the pending retransmission: its timeout now carries an old number.
   ++mTimerSeqs[DumTimeout::Retransmit200];
   const bool initial = mState == Accepted;
   bool malformed = false;
   auto sdp = sdpOf(ack, malformed);
   const auto r = mOfferAnswer.onMessage(Side::Remote, OaMsg::Ack, sdp != nullptr);
   // An ACK cannot be answered with an error, so when our 2xx held an offer and the ACK has no
   // usable answer, BYE is what remains.
   if (malformed || r.verdict == Verdict::MissingAnswer)
   {
      if (initial) mState = Connected;
      sendBye();
      terminate(InviteSessionHandler::Error, &ack);
      return;
   }
   if (initial) mState = Connected;
   // Our offer went in the 2xx and this is its answer: both descriptions take effect together,
   // before any callback reads them.
   if (r.type == OfferAnswerType::Answer && sdp)
   {
      if (mProposedLocal) mLocalSdp = std::move(mProposedLocal);
      setRemote(*sdp);
   }
   if (mEndWhenAcked)
   {
      // Ended while our 2xx waited for this ACK: nothing more to report.
      sendBye();
      terminate(InviteSessionHandler::LocalBye, nullptr, true);
      return;
   }
   // The application may end the session in each of these callbacks, hence the test of mState
   // after every one.
   if (r.type == OfferAnswerType::Answer && sdp)
   {
      handler().onAnswer(getSessionHandle(), ack, *sdp);
      if (mState != Connected) return;
   }
   if (initial)
   {
      handler().onConnected(getSessionHandle(), ack);
      if (mState != Connected) return;
      handler().onConnectedConfirmed(getSessionHandle(), ack);
      if (mState != Connected) return;
   }
   sendQueuedOffer();
}

// The 200 goes out first, while the dialog is sure to be still there to build it; terminate may
// report the session as ended to the dialog.
void InviteSession::onBye(const SipMessage& bye)
{
   sendResponse(bye, 200);
   onPeerBye(bye);
   terminate(InviteSessionHandler::RemoteBye, &bye);
}

// Checks run from the cheapest to the offer/answer verdict, and nothing is stored before all have
// passed, so a refused re-INVITE leaves no trace in mPeerOfferRequest.
void InviteSession::onReInvite(const SipMessage& request)
{
   // Both sides offered at once: 491 makes the peer back off for a random time and try again.
   if (mState != Connected || mOfferRequest)
   {
      sendResponse(request, 491);
      return;
   }
   // The peer has an earlier request open or has not yet acknowledged our 2xx, which is an overlap
   // and not glare, so it gets 500 with Retry-After.
   if (mPeerOfferRequest || mLast2xx)
   {
      sendRetryLater(request);
      return;
   }
   bool malformed = false;
   auto sdp = sdpOf(request, malformed);
   if (malformed)
   {
      sendResponse(request, 400);
      return;
   }
   const auto r = mOfferAnswer.onMessage(Side::Remote, OaMsg::Invite, sdp != nullptr);
   if (r.verdict == Verdict::Glare)
   {
      sendResponse(request, 491);
      return;
   }
   if (r.verdict != Verdict::Ok)
   {
      sendRetryLater(request);
      return;
   }
   mDialog.updateRemoteTarget(request);
   // Stored before the callbacks, because the application may call provideOffer, provideAnswer or
   // reject from inside them.
   mPeerOfferRequest = std::make_unique<SipMessage>(request);
   onSessionRefreshed();
   // The flag steers the reply: provideOffer puts our offer into the 2xx, while provideAnswer
   // throws as long as it is set.
   if (!sdp)
   {
      mPeerOfferless = true;
      handler().onOfferRequired(getSessionHandle(), request);
      return;
   }
   takePeerOffer(request, std::move(sdp));
}

// Shared by re-INVITE and UPDATE. A repeated description, as in a plain session refresh, is
// answered here without asking the application.
void InviteSession::takePeerOffer(const SipMessage& request, std::unique_ptr<SdpContents> sdp)
{
   if (mRemoteSdp && mLocalSdp && sameDescription(*sdp, *mRemoteSdp))
   {
      // Nothing changed (RFC 3264 8): our last description again.
      mProposedRemote = std::move(sdp);
      // Copied because answerPeerOffer takes a reference and replaces mLocalSdp on the way.
      const SdpContents local(*mLocalSdp);
      answerPeerOffer(local);
      return;
   }
   // A second copy, since an answer given inside onOffer resets mProposedRemote while the handler
   // is still using its own argument.
   mProposedRemote = std::make_unique<SdpContents>(*sdp);
   handler().onOffer(getSessionHandle(), request, *sdp);
}

// The random wait, 0 to 10 seconds, is what RFC 3261 14.2 asks for when INVITEs overlap: a draw of
// 25 gives 25 % 11 = 3 seconds.
void InviteSession::sendRetryLater(const SipMessage& request)
{
   auto response = mDialog.makeResponse(request, 500);
   response->header(h_RetryAfter).value() = static_cast<std::uint32_t>(Random::getRandom() % 11);
   mDum.getSipStack().send(std::move(response), &mDum);
}

void InviteSession::onUpdate(const SipMessage& request)
{
   bool malformed = false;
   auto sdp = sdpOf(request, malformed);
   if (malformed)
   {
      sendResponse(request, 400);
      return;
   }
   mDialog.updateRemoteTarget(request);
   // Without SDP the UPDATE is no offer: it is answered at once and only restarts the session
   // timer, even while an offer is pending.
   if (!sdp)
   {
      sendResponse(request, 200);
      onSessionRefreshed();
      return;
   }
   if (mOfferRequest)
   {
      sendResponse(request, 491);
      return;
   }
   const auto r = mOfferAnswer.onMessage(Side::Remote, OaMsg::Update, true);
   if (r.verdict == Verdict::Glare)
   {
      sendResponse(request, 491);
      return;
   }
   if (r.verdict != Verdict::Ok || mPeerOfferRequest)
   {
      sendRetryLater(request);
      return;
   }
   mPeerOfferRequest = std::make_unique<SipMessage>(request);
   onSessionRefreshed();
   takePeerOffer(request, std::move(sdp));
}

// Queued before the callback so that the handler can answer from inside it. acceptNIT and
// rejectNIT take the oldest entry, so answers must be given in order of arrival.
void InviteSession::onNit(const SipMessage& request)
{
   mPeerNits.push_back(std::make_unique<SipMessage>(request));
   if (request.method() == INFO) handler().onInfo(getSessionHandle(), request);
   else handler().onMessage(getSessionHandle(), request);
}

void InviteSession::acceptNIT(int statusCode, const Contents* body)
{
   if (mPeerNits.empty()) throw UsageUseException("no request to answer", __FILE__, __LINE__);
   auto request = std::move(mPeerNits.front());
   mPeerNits.pop_front();
   sendResponse(*request, statusCode, body);
}

void InviteSession::rejectNIT(int statusCode)
{
   if (mPeerNits.empty()) throw UsageUseException("no request to answer", __FILE__, __LINE__);
   // Keeps a rejection from going out as a success or redirect: 200 becomes 488, 603 stays 603.
   if (statusCode < 400) statusCode = 488;
   auto request = std::move(mPeerNits.front());
   mPeerNits.pop_front();
   sendResponse(*request, statusCode);
}

// Header access can throw on a malformed value, hence the try blocks. A bad or missing Refer-To,
// or one that is not sip or sips, ends in 400 before the application hears of it.
void InviteSession::onRefer(const SipMessage& request)
{
   bool valid = false;
   try
   {
      valid = request.exists(h_ReferTo) &&
              (request.header(h_ReferTo).uri().scheme() == "sip" || request.header(h_ReferTo).uri().scheme() == "sips");
   }
   catch (const BaseException&)
   {
      valid = false;
   }
   if (!valid)
   {
      sendResponse(request, 400);
      return;
   }
   // Stays false if Refer-Sub is absent or unreadable, and the REFER then gets its subscription,
   // which is the default of RFC 3515.
   bool noSub = false;
   try
   {
      noSub = request.exists(h_ReferSub) && request.header(h_ReferSub).value() == "false";
   }
   catch (const BaseException&)
   {
   }
   if (noSub)
   {
      mPeerReferNoSub = std::make_unique<SipMessage>(request);
      handler().onReferNoSub(getSessionHandle(), request);
      return;
   }
   onReferWithSubscription(request);
}

// Gives an invalid handle when we asked for no subscription or no "refer" handler is set;
// onReferAccepted is called all the same.
ClientSubscriptionHandle InviteSession::referSubscription(const SipMessage& response)
{
   // The REFER's implicit subscription: its NOTIFYs (which may have come
   // before this 2xx) go to the "refer" client handler.
   if (!mLastNit || (mLastNit->exists(h_ReferSub) && mLastNit->header(h_ReferSub).value().isEqualNoCase("false")) ||
       !mDum.getClientSubscriptionHandler("refer"))
   {
      return ClientSubscriptionHandle::NotValid();
   }
   // The CSeq of the REFER serves as the event id, so several REFERs in one dialog keep apart:
   // CSeq 7 gives id "7". An early NOTIFY may have made the subscription already, hence the search
   // first.
   const Data id = Data::from(response.header(h_CSeq).sequence());
   ClientSubscription* sub = mDialog.findClientSubscription("refer", id);
   if (!sub) sub = &mDialog.makeClientSubscription("refer", id);
   sub->awaitNotify();
   return sub->getHandle();
}

void InviteSession::onReferWithSubscription(const SipMessage& refer)
{
   // The implicit subscription lives in this dialog; the application
   // accepts or rejects it and reports the new call's progress on it.
   ServerSubscription& sub = mDialog.makeServerSubscription(refer);
   handler().onRefer(getSessionHandle(), sub.getHandle(), refer);
}

// Answers the REFER stored by onRefer and repeats Refer-Sub: false, which tells the peer that no
// NOTIFY will follow.
void InviteSession::acceptReferNoSub(int statusCode)
{
   if (!mPeerReferNoSub) throw UsageUseException("no REFER to answer", __FILE__, __LINE__);
   auto refer = std::move(mPeerReferNoSub);
   auto response = mDialog.makeResponse(*refer, statusCode);
   response->header(h_ReferSub) = Token("false");
   mDum.getSipStack().send(std::move(response), &mDum);
}

void InviteSession::rejectReferNoSub(int statusCode)
{
   if (!mPeerReferNoSub) throw UsageUseException("no REFER to answer", __FILE__, __LINE__);
   auto refer = std::move(mPeerReferNoSub);
   sendResponse(*refer, statusCode);
}

// --- responses --------------------------------------------------------------

void InviteSession::onResponse(const SipMessage& response)
{
   switch (response.header(h_CSeq).method())
   {
      case BYE:
         // The other half of terminate with waitForBye. Clearing the flag keeps a repeated
         // response from reporting the end to the dialog again.
         if (mState == Terminated && mWaitingForByeResponse)
         {
            mWaitingForByeResponse = false;
            mDialog.inviteSessionEnded();
         }
         return;
      case INVITE: onReInviteResponse(response); return;
      case UPDATE: onUpdateResponse(response); return;
      case INFO:
      case MESSAGE:
      case REFER: onNitResponse(response); return;
      default: return;
   }
}

// Ends the exchange that sendOffer began. mOfferRequest is taken out before the callbacks, so the
// application can offer again from inside them.
void InviteSession::onReInviteResponse(const SipMessage& response)
{
   const int code = response.header(h_StatusLine).statusCode();
   const std::uint32_t seq = response.header(h_CSeq).sequence();
   if (!mOfferRequest || mOfferRequest->header(h_CSeq).sequence() != seq)
   {
      // A 2xx again: our ACK again.
      if (code >= 200 && code < 300 && mLastAck && mLastAck->header(h_CSeq).sequence() == seq)
      {
         mDum.getSipStack().send(std::make_unique<SipMessage>(*mLastAck), &mDum);
      }
      return;
   }
   if (code < 200 || mState == Terminated) return;
   auto request = std::move(mOfferRequest);
   // Read and cleared together, so the mark of a timer refresh does not carry over to the next
   // offer.
   const bool refresh = mRefreshing;
   mRefreshing = false;
   if (code < 300)
   {
      mDialog.updateRemoteTarget(response);
      bool malformed = false;
      auto sdp = sdpOf(response, malformed);
      const auto r = mOfferAnswer.onMessage(Side::Remote, OaMsg::InviteSuccess, sdp != nullptr);
      // The ACK goes out even if the answer turns out unusable, since the peer repeats its 2xx
      // until it gets one. It carries the CSeq number of the INVITE, as SIP demands, and is kept
      // for those repeats.
      auto ack = mDialog.makeRequest(ACK);
      ack->header(h_CSeq).sequence() = seq;
      mLastAck = std::make_unique<SipMessage>(*ack);
      sendToPeer(*ack);
      if (malformed || r.verdict == Verdict::MissingAnswer || !sdp)
      {
         sendBye();
         terminate(InviteSessionHandler::Error, &response);
         return;
      }
      if (mProposedLocal) mLocalSdp = std::move(mProposedLocal);
      // Worked out before setRemote overwrites the old description. After a refresh the
      // application hears of the answer only if it differs.
      const bool changed = !mRemoteSdp || !sameDescription(*mRemoteSdp, *sdp);
      setRemote(*sdp);
      if (!refresh) handler().onAnswer(getSessionHandle(), response, *sdp);
      else if (changed) handler().onRemoteSdpChanged(getSessionHandle(), response, *sdp);
      if (mState == Connected) sendQueuedOffer();
      return;
   }
   mOfferAnswer.onMessage(Side::Remote, OaMsg::InviteFailure, false);
   // Glare: the offer moves to mGlareOffer and goes out again after a random wait. With a draw of
   // 5 the caller waits 2105 ms and the called side 5 ms, so the two ranges do not overlap and one
   // side gets through first.
   if (code == 491)
   {
      // RFC 3261 14.1: the owner of the Call-ID waits 2.1-4 s, the other 0-2 s.
      const int ms = mUac ? 2100 + Random::getRandom() % 1901 : Random::getRandom() % 2001;
      if (mProposedLocal) mGlareOffer = std::make_unique<SdpContents>(*mProposedLocal);
      mProposedLocal.reset();
      startTimer(DumTimeout::Glare, static_cast<std::uint64_t>(ms));
      return;
   }
   mProposedLocal.reset();
   // The peer no longer knows the dialog, or did not answer at all; RFC 3261 has the dialog end in
   // both cases.
   if (code == 481 || code == 408)
   {
      endAfterError(response);
      return;
   }
   // A failed refresh is not reported, because the application did not make that offer.
   if (!refresh) handler().onOfferRejected(getSessionHandle(), &response);
   if (mState == Connected) sendQueuedOffer();
}

// An answer makes the proposed description the agreed one; without it the proposal is dropped and
// mLocalSdp stays.
void InviteSession::onUpdateResponse(const SipMessage& response)
{
   const int code = response.header(h_StatusLine).statusCode();
   if (!mOfferRequest || mOfferRequest->header(h_CSeq).sequence() != response.header(h_CSeq).sequence()) return;
   if (code < 200) return;
   mOfferRequest.reset();
   if (code < 300)
   {
      bool malformed = false;
      auto sdp = sdpOf(response, malformed);
      mOfferAnswer.onMessage(Side::Remote, OaMsg::UpdateSuccess, sdp != nullptr);
      if (sdp)
      {
         if (mProposedLocal) mLocalSdp = std::move(mProposedLocal);
         setRemote(*sdp);
         handler().onAnswer(getSessionHandle(), response, *sdp);
      }
      mProposedLocal.reset();
      return;
   }
   mOfferAnswer.onMessage(Side::Remote, OaMsg::UpdateFailure, false);
   mProposedLocal.reset();
   if (code == 481 || code == 408) endAfterError(response);
   else handler().onOfferRejected(getSessionHandle(), &response);
}

// --- INFO, MESSAGE, REFER ---------------------------------------------------

void InviteSession::info(const Contents& body)
{
   auto request = mDialog.makeRequest(INFO);
   request->setContents(&body);
   queueNit(std::move(request));
}

void InviteSession::message(const Contents& body)
{
   auto request = mDialog.makeRequest(MESSAGE);
   request->setContents(&body);
   queueNit(std::move(request));
}

// Only the URI of referTo is used; a display name is dropped.
void InviteSession::refer(const NameAddr& referTo, bool referSub)
{
   if (mState != Connected) throw UsageUseException("REFER needs a connected session", __FILE__, __LINE__);
   auto request = mDialog.makeRequest(REFER);
   request->header(h_ReferTo) = NameAddr(referTo.uri());
   request->header(h_ReferredBy) = NameAddr(myAddr().uri());
   if (!referSub) request->header(h_ReferSub) = Token("false");
   queueNit(std::move(request));
}

// Attended transfer: the Replaces header is embedded in the Refer-To URI, so the INVITE that the
// peer sends to the target names the call to take over. The tags swap sides, as our remote tag is
// the target's local one.
void InviteSession::refer(const NameAddr& referTo, InviteSessionHandle sessionToReplace, bool referSub)
{
   InviteSession* replaced = sessionToReplace.get();
   // RFC 3891: to-tag and from-tag as the target of the REFER sees them.
   CallId replaces(replaced->getDialogId().getCallId());
   replaces.param(p_toTag) = replaced->getDialogId().getRemoteTag();
   replaces.param(p_fromTag) = replaced->getDialogId().getLocalTag();
   NameAddr target(referTo.uri());
   target.uri().embedded().header(h_Replaces) = replaces;
   refer(target, referSub);
}

// The limit counts waiting requests, not the one already sent. If none is outstanding the request
// leaves at once.
void InviteSession::queueNit(std::unique_ptr<SipMessage> request)
{
   if (mState == Terminated) throw UsageUseException("session is terminated", __FILE__, __LINE__);
   if (mNitQueue.size() >= InviteTimers::MaxQueuedRequests)
   {
      throw UsageUseException("too many queued requests in the dialog", __FILE__, __LINE__);
   }
   mNitQueue.push_back(std::move(request));
   sendNextNit();
}

// Keeps a single INFO, MESSAGE or REFER in flight. Three calls to info() in a row send the first;
// the others follow one by one as onNitResponse sees each final response.
void InviteSession::sendNextNit()
{
   if (mNitOutstanding || mNitQueue.empty() || mState == Terminated) return;
   auto request = std::move(mNitQueue.front());
   mNitQueue.pop_front();
   // Stamped now: requests sent in between moved the CSeq on.
   request->header(h_CSeq).sequence() = ++mDialog.localCSeq();
   mLastNit = std::make_shared<SipMessage>(*request);
   mNitOutstanding = true;
   sendToPeer(*request);
}

// Provisional responses and those for an earlier CSeq are ignored, so the queue moves on only with
// the final response to mLastNit.
void InviteSession::onNitResponse(const SipMessage& response)
{
   const int code = response.header(h_StatusLine).statusCode();
   if (code < 200 || !mNitOutstanding || !mLastNit) return;
   if (mLastNit->header(h_CSeq).sequence() != response.header(h_CSeq).sequence()) return;
   // Cleared before the callback: a request made from inside it can go out directly, and
   // sendNextNit below then finds one outstanding and waits.
   mNitOutstanding = false;
   const bool ok = code < 300;
   switch (mLastNit->method())
   {
      case INFO:
         if (ok) handler().onInfoSuccess(getSessionHandle(), response);
         else handler().onInfoFailure(getSessionHandle(), response);
         break;
      case MESSAGE:
         if (ok) handler().onMessageSuccess(getSessionHandle(), response);
         else handler().onMessageFailure(getSessionHandle(), response);
         break;
      case REFER:
         if (ok) handler().onReferAccepted(getSessionHandle(), referSubscription(response), response);
         else handler().onReferRejected(getSessionHandle(), response);
         break;
      default: break;
   }
   if (code == 481 || code == 408)
   {
      endAfterError(response);
      return;
   }
   sendNextNit();
}

// --- timers -----------------------------------------------------------------

void InviteSession::dispatch(const DumTimeout& timeout)
{
   // Filters timers that were replaced, disarmed by onAck or left over from before terminate.
   const auto it = mTimerSeqs.find(timeout.type());
   if (it == mTimerSeqs.end() || it->second != timeout.seq()) return;
   switch (timeout.type())
   {
      case DumTimeout::Retransmit200:
      {
         if (!mLast2xx) return;
         const std::uint64_t now = mDum.getSipStack().nowMs();
         if (now < m2xxGiveUpAt)
         {
            mDum.getSipStack().send(std::make_unique<SipMessage>(*mLast2xx), &mDum);
            m2xxInterval = std::min<std::uint32_t>(2 * m2xxInterval, InviteTimers::T2);
            // The gap doubles up to T2 and the last one is cut to end at the deadline. With T1 500
            // ms, T2 4 s and a limit of 32 s, copies go at 0.5, 1.5, 3.5, 7.5 s and so on to 31.5
            // s, and the timer fires once more at 32 s to give up.
            startTimer(DumTimeout::Retransmit200, std::min<std::uint64_t>(m2xxInterval, m2xxGiveUpAt - now));
            return;
         }
         mLast2xx.reset();
         StackLog(LogLevel::Warning, "no ACK for our 2xx in " << getDialogId() << "; ending the session");
         if (mState == Accepted) mState = Connected;
         sendBye();
         terminate(InviteSessionHandler::Timeout, nullptr);
         return;
      }
      case DumTimeout::Glare:
      {
         if (!mGlareOffer || mState != Connected) return;
         auto offer = std::move(mGlareOffer);
         // Something else began during the wait. The offer moves to the queue, unless a newer one
         // from the application is there, which takes precedence.
         if (mOfferRequest || mPeerOfferRequest || mLast2xx || !mOfferAnswer.canOffer())
         {
            if (!mQueuedOffer) mQueuedOffer = std::move(offer);
            return;
         }
         sendOffer(*offer);
         return;
      }
      case DumTimeout::SessionRefresh:
         if (mState != Connected || !mLocalSdp) return;
         // Restarted before the checks, so a refresh skipped because of a running exchange gets
         // another try half an interval later.
         startSessionTimer();
         if (mOfferRequest || mPeerOfferRequest || mLast2xx || !mOfferAnswer.canOffer()) return;
         // Makes onReInviteResponse treat the result as our own refresh and not as an answer the
         // application waits for.
         mRefreshing = true;
         sendOffer(SdpContents(*mLocalSdp));
         return;
      case DumTimeout::SessionExpired:
         if (mState != Connected) return;
         StackLog(LogLevel::Warning, "session " << getDialogId() << " was not refreshed; ending it");
         sendBye();
         terminate(InviteSessionHandler::Timeout, nullptr);
         return;
      default: return;
   }
}

// --- session timer (RFC 4028, as UAS only) ----------------------------------

void InviteSession::applySessionTimer(const SipMessage& invite, SipMessage& response)
{
   // Only settles interval and refresher and writes them into the response; startSessionTimer arms
   // the timer. Without a usable Session-Expires the interval stays as it was, and 0 means no
   // session timer.
   if (!invite.exists(h_SessionExpires)) return;
   const std::uint32_t interval = invite.header(h_SessionExpires).value();
   if (interval == 0) return;
   bool uacSupports = false;
   if (invite.exists(h_Supporteds))
   {
      for (const Token& t : invite.header(h_Supporteds))
      {
         if (t.value() == "timer") uacSupports = true;
      }
   }
   // A caller that does not support timers cannot refresh, so we do. One that does may choose:
   // refresher=uas is kept, and a missing or unknown value becomes uac.
   Data refresher = uacSupports ? "uac" : "uas";
   if (uacSupports && invite.header(h_SessionExpires).exists(p_refresher))
   {
      refresher = invite.header(h_SessionExpires).param(p_refresher);
      if (refresher != "uac" && refresher != "uas") refresher = "uac";
   }
   response.header(h_SessionExpires).value() = interval;
   response.header(h_SessionExpires).param(p_refresher) = refresher;
   // Required only of a caller that listed the option; another would not understand the demand.
   if (uacSupports) response.header(h_Requires).push_back(Token("timer"));
   mSessionInterval = interval;
   mWeRefresh = refresher == "uas";
}

// Arms one of two timers: our next refresh, or the moment we give up on the peer's.
void InviteSession::startSessionTimer()
{
   if (mSessionInterval == 0) return;
   const std::uint64_t interval = mSessionInterval;
   if (mWeRefresh)
   {
      // Half the interval, in milliseconds: 1800 s gives 900000 ms, which leaves time for another
      // try.
      startTimer(DumTimeout::SessionRefresh, interval * 500);
   }
   else
   {
      // RFC 4028 ends the session a little early, by 32 s or a third of the interval, whichever is
      // less: 1800 s gives 1768 s, and 90 s gives 60 s.
      const std::uint64_t margin = std::min<std::uint64_t>(32, interval / 3);
      startTimer(DumTimeout::SessionExpired, (interval - margin) * 1000);
   }
}

// A re-INVITE or UPDATE from the peer pushes the expiry back. When we refresh ourselves, our own
// timer keeps its pace.
void InviteSession::onSessionRefreshed()
{
   if (mSessionInterval != 0 && !mWeRefresh) startSessionTimer();
}

// Called by onBye after the 200 and before terminate, so mState still shows the state in which the
// BYE arrived.
void InviteSession::onPeerBye(const SipMessage&)
{
}

// Adds Allow and Supported as far as the master profile advertises them. A header that is already
// present is left alone, so a caller can set its own list first and repeated calls add no
// duplicates.
void InviteSession::decorateWithCapabilities(DialogUsageManager& dum, SipMessage& msg)
{
   const auto& master = dum.getMasterProfile();
   if (!master) return;
   if (master->isAdvertisedCapability(Headers::Allow) && !msg.exists(h_Allows))
   {
      for (MethodTypes m : master->getSupportedMethods()) msg.header(h_Allows).push_back(Token(getMethodName(m)));
   }
   if (master->isAdvertisedCapability(Headers::Supported) && !msg.exists(h_Supporteds))
   {
      for (const Token& tag : master->getSupportedOptionTags()) msg.header(h_Supporteds).push_back(tag);
   }
}

} // namespace resip
