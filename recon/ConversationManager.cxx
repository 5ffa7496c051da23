#include "recon/ConversationManager.hxx"
#include "recon/ConversationManagerCmds.hxx"

#include "logging/Logger.h"
#include "resip/dum/ClientPagerMessage.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/rutil/BaseException.hxx"
#include "resip/stack/PlainContents.hxx"
#include "resip/stack/SdpContents.hxx"
#include "resip/stack/SipMessage.hxx"

#include <chrono>

namespace recon
{

namespace
{
// How often a waiting query looks whether the user agent is still there to
// answer it.
constexpr auto AwaitSlice = std::chrono::milliseconds(5);

const char* toneName(int kind)
{
   if (kind == ConversationManager::DialTone) return "dial";
   if (kind == ConversationManager::RingTone) return "ring";
   return "wait";
}
} // namespace

void logInvalidHandle(const char* what, ParticipantHandle handle)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, what << ": invalid remote participant handle: " << handle);
}

ConversationManager::ConversationManager()
   : resip::InviteSessionHandler(false), mSipMessageLoggingHandler(std::make_shared<SipMessageLoggingHandler>(*this))
{
}

ConversationManager::~ConversationManager() = default;

void ConversationManager::setUserAgent(UserAgent* userAgent) { mUserAgent = userAgent; }

void ConversationManager::setMediaStackAdapter(std::unique_ptr<MediaStackAdapter> adapter)
{
   mMediaStackAdapter = std::move(adapter);
}

// ---------------------------------------------------------------- posting

void ConversationManager::post(std::unique_ptr<resip::DumCommand> command) { postNow(std::move(command)); }

void ConversationManager::postNow(std::unique_ptr<resip::DumCommand> command)
{
   // Without a user agent the command goes unrun; a waiter gets its neutral
   // answer from the command's destructor.
   if (!mUserAgent) return;
   mUserAgent->getDialogUsageManager().post(std::move(command));
}

void ConversationManager::postLater(const resip::DumCommand& command, double seconds)
{
   if (!mUserAgent) return;
   mUserAgent->post(command, seconds);
}

ParticipantHandle ConversationManager::newParticipantHandle()
{
   return mUserAgent ? mUserAgent->newParticipantHandle() : 0;
}

bool ConversationManager::onProcessingThread() const { return mUserAgent && mUserAgent->isProcessingThread(); }

template <class T>
T ConversationManager::await(std::future<T> answer, T neutral)
{
   // No time limit while the SIP processing thread can still run the
   // command; once the user agent has shut down nobody will, and the answer
   // is the neutral one.
   for (;;)
   {
      if (answer.wait_for(AwaitSlice) == std::future_status::ready) return answer.get();
      if (!mUserAgent || mUserAgent->isShutDown())
      {
         if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return answer.get();
         return neutral;
      }
   }
}

// ---------------------------------------------------------------- public operations

ParticipantHandle ConversationManager::createRemoteParticipant(const resip::NameAddr& destination, bool withVideo,
                                                               ConversationProfileHandle account,
                                                               HeaderList extraHeaders, std::string displayName,
                                                               std::int32_t forkMode)
{
   if (isShuttingDown() || !mUserAgent) return 0;
   const ParticipantHandle handle = newParticipantHandle();
   postNow(std::make_unique<CreateRemoteParticipantCmd>(this, handle, destination, account, withVideo, forkMode,
                                                        std::move(extraHeaders), std::move(displayName)));
   return handle;
}

std::uint32_t ConversationManager::playAudioFile(ParticipantHandle callHandle, std::string path, bool loop)
{
   if (isShuttingDown() || !mUserAgent) return 0;
   const std::uint32_t playerId = newParticipantHandle();
   ORVN_STACK_LOG(Orvane::LogLevel::Detail, "Play audio file:" << playerId << " to call:" << callHandle);
   if (mMediaStackAdapter) mMediaStackAdapter->playAudioFile(playerId, callHandle, path, loop);
   return playerId;
}

void ConversationManager::stopAudioFile(std::uint32_t playerId)
{
   if (mMediaStackAdapter) mMediaStackAdapter->stopAudioFile(playerId);
}

std::uint32_t ConversationManager::playLocalAudioFile(std::string path)
{
   return playAudioFile(0, std::move(path), false);
}

void ConversationManager::switchToCall(ParticipantHandle handle)
{
   if (isShuttingDown()) return;
   postNow(std::make_unique<SwitchToCallCmd>(this, handle));
}

void ConversationManager::makeConference()
{
   if (isShuttingDown()) return;
   postNow(std::make_unique<MakeConferenceCmd>(this));
}

bool ConversationManager::onPlayingInternalTone(int, bool) { return true; }

void ConversationManager::alertParticipant(ParticipantHandle handle, bool earlyMedia)
{
   postNow(std::make_unique<AlertParticipantCmd>(this, handle, earlyMedia));
}

bool ConversationManager::canAcceptCall(ParticipantHandle handle)
{
   auto command = std::make_unique<CanAcceptCallCmd>(this, handle);
   std::future<bool> answer = command->getFuture();
   // Waiting for our own thread would never end: answer in place.
   if (onProcessingThread())
   {
      command->executeCommand();
      return answer.get();
   }
   postNow(std::move(command));
   return await(std::move(answer), false);
}

void ConversationManager::sendDtmf(ParticipantHandle handle, DtmfRecord dtmf, bool viaInfo)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "sendDtmf '" << dtmf.digits << "' to call: " << handle
                                                       << " duration:" << dtmf.durationMs << "/" << dtmf.gapMs);
   if (!viaInfo)
   {
      postNow(std::make_unique<InsertDtmfAsRtpCmd>(this, std::move(dtmf), handle));
      return;
   }
   if (dtmf.digits.empty() || !mUserAgent) return;
   const std::int32_t gapMs = dtmf.gapMs;
   {
      std::lock_guard<std::mutex> lock(mDtmfMutex);
      mDtmfInfoQueues[handle].push_back(std::move(dtmf));
   }
   postLater(InsertDtmfAsInfoCmd(this, handle), gapMs / 1000.0);
}

void ConversationManager::muteParticipant(ParticipantHandle handle, bool mute, bool microphone)
{
   postNow(std::make_unique<MuteParticipantCmd>(this, handle, mute, microphone));
}

void ConversationManager::setExternalRenderer(ParticipantHandle handle, IRtcRenderer* renderer, bool window,
                                              bool wait)
{
   auto command = std::make_unique<SetExternalRendererCmd>(this, handle, renderer, window);
   if (!wait)
   {
      postNow(std::move(command));
      return;
   }
   std::future<bool> answer = command->getFuture();
   if (onProcessingThread())
   {
      command->executeCommand();
      return;
   }
   postNow(std::move(command));
   await(std::move(answer), true);
}

void ConversationManager::startRecording(ParticipantHandle handle, std::string path)
{
   postNow(std::make_unique<RecordParticipantCmd>(this, handle, std::move(path)));
}

void ConversationManager::stopRecording(ParticipantHandle handle)
{
   postNow(std::make_unique<RecordParticipantCmd>(this, handle, std::string()));
}

void ConversationManager::answerParticipant(ParticipantHandle handle, bool withVideo)
{
   postNow(std::make_unique<AnswerParticipantCmd>(this, handle, withVideo));
}

void ConversationManager::rejectParticipant(ParticipantHandle handle, std::int32_t statusCode)
{
   postNow(std::make_unique<RejectParticipantCmd>(this, handle, statusCode));
}

void ConversationManager::redirectParticipant(ParticipantHandle handle, const resip::NameAddr& destination,
                                              std::int32_t statusCode, std::int32_t transferMode)
{
   postNow(std::make_unique<RedirectParticipantCmd>(this, handle, destination, statusCode, transferMode));
}

void ConversationManager::redirectToParticipant(ParticipantHandle handle, ParticipantHandle destinationHandle,
                                                std::int32_t transferMode)
{
   postNow(std::make_unique<RedirectToParticipantCmd>(this, handle, destinationHandle, transferMode));
}

void ConversationManager::holdParticipant(ParticipantHandle handle, bool hold)
{
   postNow(std::make_unique<HoldParticipantCmd>(this, handle, hold));
}

void ConversationManager::sendIMToParticipant(ParticipantHandle handle, std::unique_ptr<resip::Contents> body)
{
   postNow(std::make_unique<SendIMToParticipantCmd>(this, handle, std::move(body)));
}

void ConversationManager::acceptUpgradeParticipant(ParticipantHandle handle, bool withVideo)
{
   postNow(std::make_unique<AcceptUpgradeParticipantCmd>(this, handle, withVideo));
}

void ConversationManager::upgradeParticipant(ParticipantHandle handle, bool withVideo)
{
   postNow(std::make_unique<UpgradeParticipantCmd>(this, handle, withVideo));
}

void ConversationManager::renegotiateParticipant(ParticipantHandle handle)
{
   postNow(std::make_unique<RenegotiateParticipantCmd>(this, handle));
}

void ConversationManager::destroyParticipant(ParticipantHandle handle)
{
   postNow(std::make_unique<DestroyParticipantCmd>(this, handle));
}

void ConversationManager::setVideoParams(std::int32_t deviceIndex, std::int32_t width, std::int32_t height,
                                         std::int32_t frameRate, std::int32_t bitrateKbps,
                                         const char* noCameraImagePath, std::uint32_t rotation)
{
   postNow(std::make_unique<SetVideoParamsCmd>(this, deviceIndex, width, height, frameRate, bitrateKbps, rotation,
                                               noCameraImagePath ? std::string(noCameraImagePath) : std::string()));
}

std::future<bool> ConversationManager::getCallVideoState(ParticipantHandle handle)
{
   auto command = std::make_unique<GetCallVideoStateCmd>(this, handle);
   std::future<bool> answer = command->getFuture();
   postNow(std::move(command));
   return answer;
}

std::future<std::string> ConversationManager::getCallNonce(ParticipantHandle handle)
{
   auto command = std::make_unique<GetCallNonceCmd>(this, handle);
   std::future<std::string> answer = command->getFuture();
   postNow(std::move(command));
   return answer;
}

std::future<std::string> ConversationManager::getCallStats(ParticipantHandle handle)
{
   auto command = std::make_unique<GetCallStatsCmd>(this, handle);
   std::future<std::string> answer = command->getFuture();
   postNow(std::move(command));
   return answer;
}

PagerMessageHandle ConversationManager::createPagerMessage(const resip::NameAddr& destination,
                                                           ConversationProfileHandle account, const resip::Data& body,
                                                           HeaderList extraHeaders)
{
   if (isShuttingDown() || !mUserAgent) return 0;
   const PagerMessageHandle messageId = mUserAgent->newMessageHandle();
   postNow(std::make_unique<CreatePagerMessageCmd>(this, messageId, destination, body, account,
                                                   std::move(extraHeaders)));
   return messageId;
}

// ---------------------------------------------------------------- registry

Participant* ConversationManager::getParticipant(ParticipantHandle handle) const
{
   const auto it = mParticipants.find(handle);
   return it == mParticipants.end() ? nullptr : it->second;
}

std::vector<ParticipantHandle> ConversationManager::participantHandles() const
{
   std::vector<ParticipantHandle> handles;
   handles.reserve(mParticipants.size());
   for (const auto& [handle, participant] : mParticipants) handles.push_back(handle);
   return handles;
}

bool ConversationManager::hasParticipantsOfAccount(ConversationProfileHandle account) const
{
   for (const auto& [handle, participant] : mParticipants)
   {
      if (hasRemoteParticipant(handle) && legAccount(handle) == account && account != 0) return true;
   }
   return false;
}

void ConversationManager::registerParticipant(ParticipantHandle handle, Participant* participant)
{
   mParticipants[handle] = participant;
   startVuMeterTimer();
}

void ConversationManager::unregisterParticipant(ParticipantHandle handle)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "participant unregistered, handle=" << handle);
   mParticipants.erase(handle);
}

// ---------------------------------------------------------------- timers

void ConversationManager::startInviteTimeoutTimer(ParticipantHandle handle, std::uint32_t seconds)
{
   postLater(InviteTimeoutTimerCmd(this, handle), static_cast<double>(seconds));
}

void ConversationManager::startCallRenegotiateTimer(ParticipantHandle handle, std::uint32_t milliseconds)
{
   postLater(CallRenegotiateTimerCmd(this, handle), milliseconds / 1000.0);
}

void ConversationManager::startVuMeterTimer()
{
   // One tick armed at a time, however many participants registered: the
   // host hears the levels every 0.1 s, not once per call.
   if (mVuTickArmed || !mUserAgent || mParticipants.empty() || !vuMeterEnabled()) return;
   mVuTickArmed = true;
   postLater(VuMeterTimerCmd(this), 0.1);
}

void ConversationManager::doVuMeterTick()
{
   mVuTickArmed = false;
   onVuMeterTimer();
}

// ---------------------------------------------------------------- tones

void ConversationManager::switchInternalTone(int toneKind, std::uint32_t& toneId, bool start, std::string path)
{
   if (isShuttingDown()) return;
   if (start)
   {
      if (toneId != 0) return;
      ORVN_STACK_LOG(Orvane::LogLevel::Detail, "Start internal tone: " << toneName(toneKind));
      toneId = toneKind == DialTone ? DialToneId : toneKind == RingTone ? RingToneId : WaitToneId;
      if (onPlayingInternalTone(toneKind, true) && mMediaStackAdapter)
         mMediaStackAdapter->startInternalTone(toneKind, toneId, std::move(path));
      return;
   }
   if (toneId == 0) return;
   ORVN_STACK_LOG(Orvane::LogLevel::Detail, "Stop internal tone: " << toneName(toneKind));
   if (onPlayingInternalTone(toneKind, false) && mMediaStackAdapter) mMediaStackAdapter->stopInternalTone(toneId);
   toneId = 0;
}

void ConversationManager::doRenegotiateCallsAfterPreferredAddrResolved(ConversationProfileHandle account)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Trace, "doRenegotiateCallsAfterPreferredAddrResolved");
   for (const ParticipantHandle handle : participantHandles())
   {
      if (hasRemoteParticipant(handle)) legRenegotiateCall(handle, account);
   }
}

// ---------------------------------------------------------------- DTMF by INFO

void ConversationManager::doInsertDtmfAsInfo(ParticipantHandle handle)
{
   if (isShuttingDown()) return;
   char digit = 0;
   std::int32_t durationMs = 0;
   bool more = false;
   std::int32_t nextGapMs = 0;
   {
      std::lock_guard<std::mutex> lock(mDtmfMutex);
      const auto it = mDtmfInfoQueues.find(handle);
      if (it == mDtmfInfoQueues.end()) return;
      std::deque<DtmfRecord>& queue = it->second;
      while (!queue.empty() && queue.front().digits.empty()) queue.pop_front();
      if (queue.empty())
      {
         mDtmfInfoQueues.erase(it);
         return;
      }
      DtmfRecord& front = queue.front();
      digit = front.digits.front();
      durationMs = front.durationMs;
      front.digits.erase(0, 1);
      if (front.digits.empty()) queue.pop_front();
      if (queue.empty())
      {
         mDtmfInfoQueues.erase(it);
      }
      else
      {
         more = true;
         nextGapMs = queue.front().gapMs;
      }
   }
   // A call that has gone loses its digits quietly, one per gap.
   if (hasRemoteParticipant(handle)) legSendDtmfAsInfo(handle, digit, durationMs);
   if (more) postLater(InsertDtmfAsInfoCmd(this, handle), nextGapMs / 1000.0);
}

std::size_t ConversationManager::dtmfInfoQueueCount() const
{
   std::lock_guard<std::mutex> lock(mDtmfMutex);
   return mDtmfInfoQueues.size();
}

// ---------------------------------------------------------------- MESSAGE

void ConversationManager::doCreatePagerMessage(PagerMessageHandle messageId, const resip::NameAddr& destination,
                                               ConversationProfileHandle account, const resip::Data& body,
                                               HeaderList extraHeaders)
{
   std::shared_ptr<ConversationProfile> profile = mUserAgent ? mUserAgent->getConversationProfile(account) : nullptr;
   // The account may have been deleted after the host asked.
   if (!profile)
   {
      onPagerMessageSentState(messageId, false, "0 Account not found");
      return;
   }
   resip::ClientPagerMessageHandle usage = mUserAgent->getDialogUsageManager().makePagerMessage(destination, profile);
   for (const auto& [name, value] : extraHeaders) usage->getMessageRequest().addHeader(name, value);
   mPendingPagerMessages[usage] = messageId;
   usage->page(std::make_unique<resip::PlainContents>(body));
}

// ---------------------------------------------------------------- shutdown

void ConversationManager::shutdown()
{
   mShuttingDown.store(true, std::memory_order_release);
   // By handle: destroying one participant may destroy others, so each is
   // looked up again before it is used.
   for (const ParticipantHandle handle : participantHandles())
   {
      if (!getParticipant(handle)) continue;
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "Destroying participant: " << handle);
      legDestroy(handle);
   }
   std::vector<resip::ClientPagerMessageHandle> usages;
   for (const auto& [usage, id] : mPendingPagerMessages) usages.push_back(usage);
   for (const auto& usage : usages) endPagerUsage(usage);
}

void ConversationManager::endPagerUsage(const resip::ClientPagerMessageHandle& usage)
{
   if (usage.isValid()) usage->end();
}

// ---------------------------------------------------------------- SDP

bool ConversationManager::sdpOfferHasVideo(const resip::SipMessage& msg)
{
   try
   {
      const auto* sdp = dynamic_cast<const resip::SdpContents*>(msg.getContents());
      if (!sdp) return false;
      for (const auto& medium : sdp->session().media())
      {
         if (medium.name() == "video" && medium.port() != 0) return true;
      }
   }
   catch (const resip::BaseException& e)
   {
      // A body that does not parse offers nothing.
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "unreadable SDP body: " << e);
   }
   return false;
}

// ---------------------------------------------------------------- commands

void CreateRemoteParticipantCmd::executeCommand()
{
   UserAgent* ua = mManager->getUserAgent();
   const std::shared_ptr<ConversationProfile> profile = ua ? ua->getConversationProfile(mAccount) : nullptr;
   if (!mManager->legCreateOutgoing(mHandle, mDestination, mWithVideo, profile, mForkMode, std::move(mExtraHeaders),
                                    std::move(mDisplayName)))
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "CreateRemoteParticipantCmd: error creating UACOriginalRemoteParticipant.");
      mManager->onParticipantDestroyed(mHandle);
   }
}

void SwitchToCallCmd::executeCommand()
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "Switch to call: " << mHandle);
   if (MediaStackAdapter* adapter = mManager->getMediaStackAdapter())
      adapter->switchToCall(mHandle, mManager->getParticipant(mHandle) != nullptr);
   mManager->onCallSwitched(mHandle);
}

void MakeConferenceCmd::executeCommand()
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "doMakeConference");
   if (mManager->participantCount() > 1)
   {
      if (MediaStackAdapter* adapter = mManager->getMediaStackAdapter()) adapter->makeConference();
   }
}

void SetExternalRendererCmd::executeCommand()
{
   if (mHandle != 0)
   {
      if (mManager->hasRemoteParticipant(mHandle))
         mManager->legSetExternalRenderer(mHandle, mRenderer, mWindow);
      else
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "SetExternalRendererCmd: invalid remote handle: " << mHandle);
   }
   else if (MediaStackAdapter* adapter = mManager->getMediaStackAdapter())
   {
      adapter->setLocalVideoRenderer(mRenderer);
   }
   answer(true);
}

void RecordParticipantCmd::executeCommand()
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "rec call: " << mHandle << " path: " << mPath);
   // Also for a call that has gone: a recording must still be stoppable.
   if (MediaStackAdapter* adapter = mManager->getMediaStackAdapter()) adapter->recordCall(mHandle, mPath);
}

void RedirectToParticipantCmd::executeCommand()
{
   const bool found = mManager->hasRemoteParticipant(mHandle);
   const bool destinationFound = mManager->hasRemoteParticipant(mDestinationHandle);
   if (found && destinationFound)
   {
      mManager->legRedirectToParticipant(mHandle, mDestinationHandle, mTransferMode);
      return;
   }
   if (!found) logInvalidHandle("RedirectToParticipantCmd", mHandle);
   if (!destinationFound)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning,
                     "RedirectToParticipantCmd: invalid destination remote participant handle: " << mDestinationHandle);
   }
}

} // namespace recon
