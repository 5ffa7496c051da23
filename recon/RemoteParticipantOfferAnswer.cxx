// How a call leg moves SDP between its INVITE session and its media side:
// the outgoing and incoming INVITE, offers and answers in both directions,
// remote hold read from the peer's descriptions, and the host's answer to an
// incoming call (accept, alert, reject).
#include "recon/RemoteParticipant.hxx"

#include "recon/ConversationProfile.hxx"
#include "recon/RemoteParticipantDialogSet.hxx"

#include "logging/Logger.h"
#include "resip/dum/ClientInviteSession.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/InviteSession.hxx"
#include "resip/dum/ServerInviteSession.hxx"
#include "resip/rutil/BaseException.hxx"
#include "resip/stack/SdpContents.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/WarningCategory.hxx"

#include <exception>

namespace recon
{

namespace
{

// The participant that owns the session, or null (no longer there).
RemoteParticipant* participantOf(const resip::InviteSessionHandle& session)
{
   // The validity test comes before the first dereference, and the cast gives null for a dialog
   // that belongs to another type. Callers thus need a single null check for a dead session, a
   // dead dialog and a foreign one.
   if (!session.isValid()) return nullptr;
   const resip::AppDialogHandle dialog = session->getAppDialog();
   return dialog.isValid() ? dynamic_cast<RemoteParticipant*>(dialog.get()) : nullptr;
}

// Read from the peer's side: with sendonly or inactive the peer no longer takes our media. A port
// of 0 means the medium is switched off, not held, so port 4000 with sendonly counts as held while
// port 0 with inactive does not. A recvonly medium is not a hold either.
bool heldMedium(const resip::SdpContents::Session::Medium& medium)
{
   return medium.port() != 0 && (medium.exists("inactive") || medium.exists("sendonly"));
}

} // namespace

// ---------------------------------------------------------------- small helpers

resip::ServerInviteSession* RemoteParticipant::unansweredServerSession() const
{
   // The gate for everything that answers an incoming INVITE. An outgoing call also gives null,
   // because its client session fails the cast, as does a session that was already answered,
   // accepted or ended. Callers must treat null as "nothing left to answer".
   if (!mInviteSessionHandle.isValid()) return nullptr;
   auto* server = dynamic_cast<resip::ServerInviteSession*>(mInviteSessionHandle.get());
   if (!server || server->answered() || server->isAccepted() || server->isTerminated()) return nullptr;
   return server;
}

bool RemoteParticipant::upgradeModeAsk() const { return mMediaSettings.upgradeModeAsk; }

void RemoteParticipant::onVideoUpgradeAnswered(bool withVideo)
{
   // Posted as a command that carries the handle, not a pointer to this leg, so the notice does
   // not depend on the leg still existing when the command runs.
   mConversationManager.post(std::make_unique<VideoUpgradeNotifCmd>(&mConversationManager, mHandle, withVideo));
}

// accept grants video only while this flag is set. For an incoming call it must therefore be set
// from the offer before the host hears of the call.
void RemoteParticipant::setHasVideo(bool hasVideo)
{
   if (hasVideo == mHasVideo) return;
   mHasVideo = hasVideo;
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "setHasVideo handle=" << mHandle << " hasVideo:" << hasVideo);
}

// Looks for one usable video medium: a port other than 0 and at least one codec. The direction is
// not examined, so held video on port 5004 still counts as active, while a video line with port 0,
// the usual way to refuse it, does not.
bool RemoteParticipant::sdpHasActiveVideo(const resip::SdpContents& sdp)
{
   for (const auto& medium : sdp.session().media())
   {
      if (medium.name() == "video" && medium.port() != 0 && !medium.codecs().empty()) return true;
   }
   return false;
}

// Makes a new object instead of writing into the old one, so a holder of the previous description
// keeps it unchanged. onOffer later checks this copy to tell whether a peer's video offer is new
// to the call.
void RemoteParticipant::setLocalSdp(const resip::SdpContents& sdp) { mLocalSdp = std::make_shared<resip::SdpContents>(sdp); }

void RemoteParticipant::setRemoteSdp(const resip::SdpContents& sdp)
{
   // Handing the stored description back in needs no work; a copy of itself would change nothing.
   if (mRemoteSdp.get() == &sdp) return;
   mRemoteSdp = std::make_shared<resip::SdpContents>(sdp);
}

// Works out both hold flags afresh from a whole description. An audio medium marked sendonly
// beside a plain video medium gives audio held and video not held.
void RemoteParticipant::setRemoteHold(const resip::SdpContents& sdp)
{
   bool audio = false;
   bool video = false;
   bool hasAudio = false;
   for (const auto& medium : sdp.session().media())
   {
      if (medium.name() == "audio")
      {
         hasAudio = true;
         audio = heldMedium(medium);
      }
      else
      {
         video = heldMedium(medium);
      }
   }
   // Stored ahead of the early return below, because an audio medium can appear or vanish while
   // both hold flags stay the same.
   mRemoteHasAudio = hasAudio;
   if (audio == mRemoteHoldAudio && video == mRemoteHoldVideo) return;
   mRemoteHoldAudio = audio;
   mRemoteHoldVideo = video;
   ORVN_STACK_LOG(Orvane::LogLevel::Info,
                  "setRemoteHold handle=" << mHandle << " audio:" << audio << " video:" << video);
}

// Runs on the leg being taken over, with the new leg as the argument. onNewSession destroys this
// leg straight afterwards, so whatever the new one should inherit has to be passed on here.
void RemoteParticipant::replaceWithParticipant(const resip::SipMessage& msg, RemoteParticipant& replacing)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "replaceWithParticipant, mHandle=" << mHandle << " replacingHandle="
                                                                             << replacing.mHandle);
   // Our own hold belongs to the call and not to the dialog: a call we held stays marked as held
   // on the leg that takes over.
   replacing.mLocalHoldAudio = mLocalHoldAudio;
   replacing.mLocalHoldVideo = mLocalHoldVideo;
   // The new leg's handle goes first, the handle of the leg being replaced second.
   mConversationManager.onRelatedConversation(msg, replacing.mHandle, mHandle);
}

// ---------------------------------------------------------------- outgoing INVITE

void RemoteParticipant::initiateRemoteCall(const resip::NameAddr& destination, bool withVideo,
                                           std::shared_ptr<ConversationProfile> profile, HeaderList extraHeaders,
                                           std::string displayName)
{
   // The caller may leave the profile out; the dialog set then supplies its own.
   if (!profile)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Detail, "initiateRemoteCall: no callingProfile supplied, calling "
                                               "mDialogSet.getConversationProfile()");
      profile = mDialogSet.getConversationProfile();
   }
   // Kept in members because the INVITE is built later, in sendOutgoingInvite, which reads the
   // profile, the headers and the display name from here. That may be after this call has
   // returned.
   mMediaSettings.videoRequested = withVideo;
   mMediaSettings.extraHeaders = std::move(extraHeaders);
   mMediaSettings.displayName = std::move(displayName);
   mMediaSettings.applyProfileSettings(profile);
   setHasVideo(withVideo);
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "invite handle:" << mHandle << " withVideo:" << withVideo
                                                               << " prefLocalIP:" << mMediaSettings.preferredLocalIp);
   // Without an offer there is nothing to wait for, so the INVITE goes out at once. The null offer
   // also keeps sendOutgoingInvite from marking a local offer as pending.
   if (profile && profile->offerlessInvite())
   {
      // No body at all: the peer's 2xx then carries the offer.
      sendOutgoingInvite(true, nullptr, destination);
      return;
   }
   // Both are copied out so that the callback can check whether the participant still exists
   // without first reading one of its members.
   const ParticipantHandle handle = mHandle;
   ConversationManager& manager = mConversationManager;
   // Looking up the handle alone is not enough: the result is also compared with this, so another
   // participant found under the same handle does not pass. Members may be used only after that
   // test.
   buildSdpOffer([this, handle, &manager, destination](bool ok, const resip::SdpContents& offer) {
      // The participant may be gone by the time the offer is ready.
      if (handle == 0 || manager.getParticipant(handle) != static_cast<Participant*>(this))
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "handle no longer valid");
         return;
      }
      sendOutgoingInvite(ok, &offer, destination);
   });
}

// Sends the INVITE or ends the participant; no failed call is left waiting. A null offer with ok
// set is the valid offerless case, whereas ok unset means that the media side could not build a
// description.
void RemoteParticipant::sendOutgoingInvite(bool ok, const resip::SdpContents* offer,
                                           const resip::NameAddr& destination)
{
   if (!ok)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "failed to create offer, aborting");
      const ParticipantHandle handle = mHandle;
      // The host is told before the participant is destroyed, and both steps use the local copy of
      // the handle. A participant with handle 0 is not known to the host and is not reported.
      if (handle != 0) mConversationManager.onParticipantTerminated(handle, 500);
      mConversationManager.destroyParticipant(handle);
      return;
   }
   std::shared_ptr<resip::SipMessage> invite;
   try
   {
      // Passing the dialog set ties the session to it, so that the dialogs which answers create,
      // one for each fork, are handed to participants there.
      invite = mDum.makeInviteSession(destination, mMediaSettings.profile, offer, &mDialogSet);
      // Extra headers and the display name have to be in place before sendInvite. An empty display
      // name leaves the From header as the stack made it.
      for (const auto& [name, value] : mMediaSettings.extraHeaders) invite->addHeader(name, value);
      if (!mMediaSettings.displayName.empty())
         invite->header(resip::h_From).displayName() = resip::Data(mMediaSettings.displayName);
      mDialogSet.sendInvite(invite);
   }
   catch (const resip::BaseException& e)
   {
      // Building and sending share this handler, and the call ends in the same way as after a
      // failed offer: a 500 to the host, then destruction.
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "INVITE of handle=" << mHandle << " not sent: " << e);
      const ParticipantHandle handle = mHandle;
      if (handle != 0) mConversationManager.onParticipantTerminated(handle, 500);
      mConversationManager.destroyParticipant(handle);
      return;
   }
   // Taken from the message once it was sent without an exception. The Call-ID matters later:
   // onInboundAuthMessage uses it to recognise challenges that belong to this leg.
   mInviteTransactionId = invite->getTransactionId();
   mCallId = invite->header(resip::h_CallId).value();
   // A hold or unhold that was asked for before the call went out is dropped; other pending
   // requests stay. accept does the same for incoming calls.
   if (mPendingRequest == PendingHold || mPendingRequest == PendingUnhold) mPendingRequest = PendingNone;
   // Only an INVITE with a body leaves an offer of ours open. onAnswer or onRemoteSdpChanged
   // closes it again.
   if (offer) setLocalOfferPending(true);
}

// ---------------------------------------------------------------- incoming INVITE

void RemoteParticipant::onNewSession(resip::ServerInviteSessionHandle h, OfferAnswerType, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onNewSession(Server): handle=" << mHandle << ", " << msg.brief());
   mInviteSessionHandle = h->getSessionHandle();
   mDialogId = h->getDialogId();
   mCallId = msg.header(resip::h_CallId).value();
   // Null when the user profile is not a ConversationProfile. The takeover path below can live
   // with that, but an ordinary new call is refused.
   auto profile = std::dynamic_pointer_cast<ConversationProfile>(h->getUserProfile());

   // A Replaces header has three outcomes: a 486 refusal, the takeover of an existing leg, or,
   // when it leads to no usable leg, handling as an ordinary new call further down.
   if (msg.exists(resip::h_Replaces))
   {
      // The stack finds only a dialog that may be taken over: confirmed, or
      // early with us as the caller.
      std::pair<resip::InviteSessionHandle, int> found(resip::InviteSessionHandle::NotValid(), 481);
      try
      {
         // If the header cannot be parsed, found keeps its initial invalid session and 481. The
         // code then carries on as for a new call, without sending that 481.
         found = mDum.findInviteSession(msg.header(resip::h_Replaces));
      }
      catch (const resip::BaseException& e)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onNewSession(Server): unreadable Replaces: " << e);
      }
      if (found.second == 486)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onNewSession(Server): handle="
                                                      << mHandle << ", early-only Replaces of a confirmed call, "
                                                      << "answering 486");
         h->reject(486);
         return;
      }
      RemoteParticipant* replaced = nullptr;
      if (found.first.isValid())
      {
         try
         {
            // A failure here leaves replaced null, so a session without a participant ends up as a
            // new call and not as an error.
            replaced = dynamic_cast<RemoteParticipant*>(found.first->getAppDialog().get());
         }
         catch (const resip::BaseException& e)
         {
            ORVN_STACK_LOG(Orvane::LogLevel::Warning,
                           "onNewSession(Server): replaced session has no participant: " << e);
         }
      }
      // The second test keeps a leg from replacing, and then destroying, itself.
      if (replaced && replaced != this)
      {
         if (profile && mMediaSettings.profile != profile) mMediaSettings.applyProfileSettings(profile);
         // The call taken over says nothing of this one's video: the offer does.
         try
         {
            const auto* offer = dynamic_cast<const resip::SdpContents*>(msg.getContents());
            // An INVITE without SDP counts as possibly having video, since the descriptions are
            // still to be exchanged. If the body cannot be read, the flag keeps its earlier value.
            setHasVideo(!offer || sdpHasActiveVideo(*offer));
         }
         catch (const resip::BaseException& e)
         {
            ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onNewSession(Server): unreadable offer: " << e);
         }
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "onNewSession(Server): handle="
                                                   << mHandle << ", to replace handle="
                                                   << replaced->getParticipantHandle() << ", " << msg.brief());
         // The order matters: the old leg must pass on its hold state and have the manager link
         // the two handles before it is destroyed.
         replaced->replaceWithParticipant(msg, *this);
         replaced->destroyParticipant();
         // Replacing stands in for the host's accept. When the offer arrives, onOffer passes
         // accept as true and the 200 goes out without asking; onOfferRequired does the same for
         // an INVITE that had no offer.
         stateTransition(Replacing);
         return;
      }
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "onNewSession(Server): handle="
                                                << mHandle << ", Replaces names no call to take over; a new call");
   }

   // Refused before the manager is told, so the host never sees a call for which there is no
   // profile.
   if (!profile)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "profile is null!");
      resip::WarningCategory warning;
      warning.setCode(399);
      warning.text() = "profile not found";
      h->reject(403, &warning);
      return;
   }
   // The account chosen for the INVITE; its settings when it is not the one
   // the call was made with.
   if (mMediaSettings.profile != profile) mMediaSettings.applyProfileSettings(profile);
   const resip::SdpContents* sdp = nullptr;
   try
   {
      sdp = dynamic_cast<const resip::SdpContents*>(msg.getContents());
      // Same rule as for a takeover: no SDP leaves video possible, and an unreadable body leaves
      // the flag alone.
      setHasVideo(!sdp || sdpHasActiveVideo(*sdp));
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onNewSession(Server): unreadable body: " << e);
   }
   // Comes last because the host may react to the notice; the profile settings and the video flag
   // that accept relies on are set by then.
   if (mHandle != 0) mConversationManager.onIncomingParticipant(mHandle, msg, false, profile);
}

// ---------------------------------------------------------------- the host's answer

void RemoteParticipant::accept(bool withVideo)
{
   // Video needs both sides. If the peer offered audio only, withVideo set to true still gives
   // false here, and a video offer accepted with withVideo unset is taken as audio.
   mMediaSettings.videoRequested = mHasVideo && withVideo;
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "accept handle:" << mHandle
                                                               << " withVideo:" << mMediaSettings.videoRequested
                                                               << " prefLocalIP:" << mMediaSettings.preferredLocalIp);
   try
   {
      if (mState == Connecting && mInviteSessionHandle.isValid())
      {
         resip::ServerInviteSession* server = unansweredServerSession();
         // A second accept, or one after the call has ended, stops here without a log line or an
         // error.
         if (!server) return;
         if (mPendingRequest == PendingHold || mPendingRequest == PendingUnhold) mPendingRequest = PendingNone;
         // Three ways to a 200. An INVITE without an offer gets ours in it; a kept offer is
         // answered in it; otherwise the SDP was settled before, as when alert with early media
         // has answered the offer and cleared it, and a bare 200 is enough.
         if (mOfferRequired)
         {
            provideOffer(true);
         }
         else if (mPendingRemoteOffer)
         {
            // provideAnswer copies the offer before anything releases it.
            provideAnswer(*mPendingRemoteOffer, true, false);
         }
         else
         {
            server->accept(200);
            stateTransition(Accepted);
         }
      }
      else if (mState == PendingOODRefer)
      {
         acceptPendingOODRefer();
      }
      else
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::accept called in invalid state: " << mState);
      }
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::accept exception: " << e);
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::accept unknown exception");
   }
}

void RemoteParticipant::alert(bool earlyMedia)
{
   try
   {
      // Alerting makes sense only for an incoming call that still waits for its final answer. An
      // outgoing leg in Connecting passes this test but gets null from the session check and
      // returns.
      if (mState == Connecting && mInviteSessionHandle.isValid())
      {
         resip::ServerInviteSession* server = unansweredServerSession();
         if (!server) return;
         // With early media the kept offer is answered now and the answer travels in the 180. That
         // clears the offer, so a later accept sends a plain 200. With no offer kept, only the 180
         // is sent, with the early flag passed on.
         if (earlyMedia && mPendingRemoteOffer) provideAnswer(*mPendingRemoteOffer, false, true);
         else server->provisional(180, earlyMedia);
         return;
      }
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::alert called in invalid state: " << mState);
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::alert exception: " << e);
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::alert unknown exception");
   }
}

void RemoteParticipant::reject(std::uint32_t code)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "reject handle=" << mHandle);
   try
   {
      if (mState == Connecting && mInviteSessionHandle.isValid())
      {
         // A call that was already answered or has ended is left alone; reject is not a way to
         // hang up.
         if (resip::ServerInviteSession* server = unansweredServerSession())
            server->reject(static_cast<int>(code), nullptr);
         return;
      }
      if (mState == PendingOODRefer)
      {
         rejectPendingOODRefer(code);
         return;
      }
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::reject called in invalid state: " << mState);
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::reject exception: " << e);
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::reject unknown exception");
   }
}

bool RemoteParticipant::canAcceptCall()
{
   try
   {
      // Only a kept offer can be tested. With none, for example when the INVITE had no SDP, the
      // result is true, and so it is when the check throws.
      if (mState == Connecting && unansweredServerSession() && mPendingRemoteOffer)
         return canAcceptSdp(*mPendingRemoteOffer);
   }
   catch (...)
   {
      // The answer road still refuses an offer it cannot answer.
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::canAcceptIncomingCall unknown exception");
   }
   return true;
}

// ---------------------------------------------------------------- local offers and answers

void RemoteParticipant::provideOffer(bool accept)
{
   // Same guard as in initiateRemoteCall: the callback proves by handle and pointer that the
   // participant still exists before it uses a member.
   const ParticipantHandle handle = mHandle;
   ConversationManager& manager = mConversationManager;
   buildSdpOffer([this, handle, &manager, accept](bool ok, const resip::SdpContents& offer) {
      if (handle == 0 || manager.getParticipant(handle) != static_cast<Participant*>(this))
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "handle no longer valid");
         return;
      }
      if (ok)
      {
         // The session is read when the offer is ready, not when it was requested. mOfferRequired
         // is cleared after that, so it stays set while the media side is still working.
         provideLocalSdp(true, offer, mInviteSessionHandle, accept, false);
         mOfferRequired = false;
         return;
      }
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "buildSdpOffer failed");
      // Failing to make our own offer ends the whole participant. A failed answer is milder:
      // provideAnswer refuses the offer with 488 and does not destroy the participant itself.
      manager.onParticipantTerminated(handle, 500);
      manager.destroyParticipant(handle);
   });
}

void RemoteParticipant::provideAnswer(const resip::SdpContents& remoteOffer, bool accept, bool alert)
{
   // A private copy, because the directions are edited below and the caller may pass the kept
   // offer, which the callback releases.
   resip::SdpContents offer(remoteOffer);
   // Must read the offer before the loop below edits it. Once sendonly has been turned into
   // recvonly, the peer's hold could no longer be seen.
   setRemoteHold(offer);
   // In other states the peer's direction stands, so a hold placed on a running call is answered
   // as a hold. Connecting also covers an established call that is waiting for the host's word on
   // a video upgrade.
   if (mState == Connecting)
   {
      // A call answered while the peer holds it still gets media both ways
      // once the peer resumes: answer as if it offered to send.
      for (auto& medium : offer.session().media())
      {
         // A medium that is switched off stays so; its direction has no meaning.
         if (medium.port() == 0) continue;
         const char* held = medium.exists("inactive") ? "inactive" : medium.exists("sendonly") ? "sendonly" : nullptr;
         if (!held) continue;
         medium.clearAttribute(held);
         medium.addAttribute("recvonly");
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "Convert inactive stream to sendrecv");
      }
   }
   // This stores the edited copy. mRemoteSdp can therefore show recvonly for a medium that the
   // hold flags report as held; use the flags to ask about hold.
   setRemoteSdp(offer);
   // The callback captures the session handle and not this, then finds the participant again
   // through it. If the session or its dialog has gone in the meantime, the answer is dropped.
   const resip::InviteSessionHandle session = mInviteSessionHandle;
   buildSdpAnswer(offer, [session, accept, alert](bool ok, const resip::SdpContents& answer) {
      RemoteParticipant* self = participantOf(session);
      if (!self)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "handle no longer valid");
         return;
      }
      if (ok)
      {
         self->provideLocalSdp(false, answer, session, accept, alert);
         // provideLocalSdp moves only a Connecting leg to Accepted, so a takeover is still
         // Replacing after its 200 and goes to Connecting here. Doing this before the call would
         // change which transition provideLocalSdp makes.
         if (accept && self->mState == Replacing) self->stateTransition(Connecting);
      }
      else
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Error, "buildSdpAnswer failed");
         try
         {
            // 488 refuses the offered media. The handle can still be valid for a session that is
            // already terminated, which must not be answered again.
            if (!session->isTerminated()) session->reject(488);
         }
         catch (const resip::BaseException& e)
         {
            ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::provideAnswer exception: " << e);
         }
      }
      // Cleared on success and on failure alike, so that accept, alert and canAcceptCall do not
      // work with an offer that has been dealt with.
      self->mPendingRemoteOffer.reset();
   });
}

// The common exit for local descriptions. The SDP goes to the session first, and the 180 or 200
// follows, so that the response can carry it. If the stack refuses the SDP, the exception skips
// the pending flag, the state changes and the responses together.
void RemoteParticipant::provideLocalSdp(bool isOffer, const resip::SdpContents& sdp,
                                        resip::InviteSessionHandle session, bool accept, bool alert)
{
   if (!session.isValid() || session->isTerminated()) return;
   // The session may no longer take it (a second accept, an offer while
   // ours is out): the stack refuses, the call goes on.
   try
   {
      if (isOffer) session->provideOffer(sdp);
      else session->provideAnswer(sdp);
      RemoteParticipant* leg = participantOf(session);
      // Sending an offer opens the exchange, sending an answer closes it; isOffer is thus the new
      // value of the flag.
      if (leg) leg->setLocalOfferPending(isOffer);
      // An answer to a re-offer of an established call (a video upgrade the
      // host was asked about) ends the wait: queued requests may run again.
      if (!isOffer && leg && leg->mState == Connecting && session->isConnected()) leg->stateTransition(Connected);
      auto* server = dynamic_cast<resip::ServerInviteSession*>(session.get());
      // Stops here for an outgoing call, and for an incoming one that was already answered: a
      // re-offer's answer needs neither a 180 nor a new 200 from this method.
      if (!server || server->answered()) return;
      // The two flags are independent. With alert alone the call keeps ringing with early media;
      // with both unset the session merely holds the answer until accept sends its 200.
      if (alert) server->provisional(180, true);
      if (accept)
      {
         server->accept(200);
         if (leg && leg->mState == Connecting) leg->stateTransition(Accepted);
      }
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::provideLocalSdp exception: " << e);
   }
}

// ---------------------------------------------------------------- the peer's offers and answers

void RemoteParticipant::onOffer(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents& offer)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onOffer: handle=" << mHandle);
   // The host is asked only if the offer adds video to a call that has none. On an audio call, an
   // offer with video on port 5004 is kept and the host decides; if our last description already
   // had video, the same offer is answered at once. A first offer, with no local description yet,
   // also skips this.
   if (upgradeModeAsk() && sdpHasActiveVideo(offer) && mLocalSdp && !sdpHasActiveVideo(*mLocalSdp) &&
       mInviteSessionHandle.isValid())
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "RemoteParticipant::onUpgradeToVideoRequested");
      mPendingRemoteOffer = std::make_unique<resip::SdpContents>(offer);
      // Leaving Connected also makes info refuse to send while the host decides. provideLocalSdp
      // restores Connected once the answer is out.
      stateTransition(Connecting);
      if (mHandle != 0) mConversationManager.onUpgradeToVideoRequested(mHandle);
      return;
   }
   if (mState == Connecting && unansweredServerSession())
   {
      // Answered by accept or alert.
      mPendingRemoteOffer = std::make_unique<resip::SdpContents>(offer);
      return;
   }
   // Must be read first: provideAnswer updates the hold flags before it even asks for the answer.
   const bool wasHeld = remoteHold();
   // Accept is true only for a takeover, where no host decision is awaited. For a re-offer on a
   // running call the answer alone is enough.
   provideAnswer(offer, mState == Replacing, false);
   // The host hears of changes only; a re-offer that leaves the hold as it was causes no notice.
   if (mHandle != 0 && remoteHold() != wasHeld)
      mConversationManager.onHoldStateChanged(mHandle, localHold(), remoteHold(), 0);
}

void RemoteParticipant::onAnswer(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents& answer)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onAnswer: handle=" << mHandle);
   // Reports the outcome of our video upgrade once: the flag is cleared before the notice is
   // posted. An answer whose video port is 0 gives false, meaning the peer declined.
   if (mVideoOfferSent)
   {
      const bool video = sdpHasActiveVideo(answer);
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "RemoteParticipant::upgrade received answer:" << video);
      mVideoOfferSent = false;
      onVideoUpgradeAnswered(video);
   }
   // When another fork has won the call, this fork's answer must not reach the media side or
   // replace the stored description.
   if (!mDialogSet.isStaleFork(mDialogId))
   {
      setRemoteSdp(answer);
      setRemoteHold(answer);
      // handleAnswer takes no arguments, so the description and the hold flags have to be stored
      // before it runs.
      handleAnswer();
      setLocalOfferPending(false);
      // The media side ended a call whose answer it could not use.
      if (mState == Terminating) return;
   }
   // Has to come before the transition below, which overwrites the Holding or Unholding state that
   // shows a hold request was under way.
   if ((mState == Holding || mState == Unholding) && mHandle != 0)
      mConversationManager.onHoldStateChanged(mHandle, localHold(), remoteHold(), 0);
   stateTransition(Connected);
}

void RemoteParticipant::onEarlyMedia(resip::ClientInviteSessionHandle, const resip::SipMessage& msg,
                                     const resip::SdpContents& sdp)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onEarlyMedia: handle=" << mHandle << ", " << msg.brief());
   if (mDialogSet.isStaleFork(mDialogId)) return;
   setRemoteSdp(sdp);
   setRemoteHold(sdp);
   // The flag is up only during handleAnswer, which has no parameter to tell early media from a
   // final answer. Unlike onAnswer, this changes no state and leaves our offer pending, because
   // the final answer is still to come.
   mEarlyAnswer = true;
   handleAnswer();
   mEarlyAnswer = false;
}

void RemoteParticipant::onOfferRequired(resip::InviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onOfferRequired: handle=" << mHandle << ", " << msg.brief());
   if (mState == Connecting && unansweredServerSession())
   {
      // accept sends the offer in its 200.
      mOfferRequired = true;
      return;
   }
   // Read once, so that the offer and the transition below go by the same state whatever
   // provideOffer does in between. Only a takeover accepts along with its offer; on a running call
   // the offer is sent alone.
   const bool replacing = mState == Replacing;
   provideOffer(replacing);
   if (replacing) stateTransition(Connecting);
}

void RemoteParticipant::onOfferRejected(resip::InviteSessionHandle, const resip::SipMessage* msg)
{
   if (msg)
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "onOfferRejected: handle=" << mHandle << ", " << msg->brief());
   else
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "onOfferRejected: handle=" << mHandle);
   if (mHandle == 0) return;
   // A refusal that came without a response has no status code: a 488 response gives 488, while a
   // null message or a request gives -1.
   const std::int32_t status = msg && msg->isResponse() ? msg->header(resip::h_StatusLine).statusCode() : -1;
   // Tested before the states below, so while we hold the call any refused re-offer is reported as
   // still held, along with the status. Only a leg in Holding needs its state put back.
   if (localHold())
   {
      mConversationManager.onHoldStateChanged(mHandle, true, remoteHold(), status);
      if (mState == Holding) stateTransition(Connected);
      return;
   }
   // Our own re-offer refused: the call goes on as it was, so later hold,
   // transfer and INFO requests are not queued for ever.
   if (mState == Unholding)
   {
      mConversationManager.onHoldStateChanged(mHandle, false, remoteHold(), status);
      stateTransition(Connected);
      return;
   }
   // isConnected separates a refused re-offer on a running call from a refused first INVITE, for
   // which nothing is done here.
   if (mState == Connecting && mInviteSessionHandle.isValid() && mInviteSessionHandle->isConnected())
   {
      if (mVideoOfferSent)
      {
         // A refusal counts as an answer without video, so the host is not left waiting for its
         // upgrade.
         mVideoOfferSent = false;
         onVideoUpgradeAnswered(false);
      }
      stateTransition(Connected);
   }
}

void RemoteParticipant::onRemoteSdpChanged(resip::InviteSessionHandle, const resip::SipMessage& msg,
                                           const resip::SdpContents& sdp)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onRemoteSdpChanged: handle=" << mHandle << ", " << msg.brief());
   // Only the record is updated: unlike onAnswer, this neither reads the hold flags nor calls
   // handleAnswer, and the state stays as it is.
   setRemoteSdp(sdp);
   setLocalOfferPending(false);
}

} // namespace recon
