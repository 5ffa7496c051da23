/*
 * Carries requests to the conversation manager across threads as small objects. A command takes
 * its arguments at construction and calls back into the manager from executeCommand; in between it
 * holds a participant handle and no pointer to the participant, so the handle is looked up again
 * at run time. When the handle no longer resolves, several user actions log it, the renegotiation
 * timer and the upgrade requests do nothing, and the getters built on ResultCmd answer with a
 * fixed value, so that a waiting caller gets on. The manager is held as a plain pointer and has to
 * outlive every command still queued.
 */
#pragma once

#include "recon/ConversationManager.hxx"
#include "recon/ResultCmd.hxx"
#include "resip/dum/DumCommandAdapter.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/stack/Contents.hxx"
#include "resip/stack/NameAddr.hxx"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

// The conversation manager's commands: built by its posting operations on any
// thread, run once on the SIP processing thread. The timers, the DTMF-by-INFO
// steps and the participant destruction are posted with a delay, so they copy
// themselves; the others are only ever posted at once.
namespace recon
{

// Level 3, for a handle the command cannot act on.
void logInvalidHandle(const char* what, ParticipantHandle handle);

// The handle is fixed before posting, so the poster can already know it while the participant does
// not exist yet. Commands that use this handle must run after this one, or their lookup finds
// nothing.
class CreateRemoteParticipantCmd : public resip::DumCommandAdapter
{
   public:
      // Address, headers and display name are taken by value and moved into the members. The
      // command owns them from then on, so the poster's own variables may go away before the SIP
      // processing thread gets to it.
      CreateRemoteParticipantCmd(ConversationManager* manager, ParticipantHandle handle, resip::NameAddr destination,
                                 ConversationProfileHandle account, bool withVideo, std::int32_t forkMode,
                                 HeaderList extraHeaders, std::string displayName)
         : mManager(manager), mHandle(handle), mDestination(std::move(destination)), mAccount(account),
           mWithVideo(withVideo), mForkMode(forkMode), mExtraHeaders(std::move(extraHeaders)),
           mDisplayName(std::move(displayName))
      {
      }
      void executeCommand() override;
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " CreateRemoteParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
      resip::NameAddr mDestination;
      ConversationProfileHandle mAccount;
      bool mWithVideo;
      std::int32_t mForkMode;
      HeaderList mExtraHeaders;
      std::string mDisplayName;
};

// Holds the handle alone, so whatever else the switch depends on is read on the processing thread
// when the command runs, not when it was posted.
class SwitchToCallCmd : public resip::DumCommandAdapter
{
   public:
      SwitchToCallCmd(ConversationManager* manager, ParticipantHandle handle) : mManager(manager), mHandle(handle) {}
      void executeCommand() override;
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " SwitchToCallCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
};

// Names no participants. The set of calls to join is therefore not frozen at posting time: a call
// that ends while this command waits in the queue is already gone when it runs.
class MakeConferenceCmd : public resip::DumCommandAdapter
{
   public:
      explicit MakeConferenceCmd(ConversationManager* manager) : mManager(manager) {}
      void executeCommand() override;
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " MakeConferenceCmd: "; }

   private:
      ConversationManager* mManager;
};

// Can be posted at once or with a delay, and by the time it runs another path may have destroyed
// the participant already, so a missing one is normal and is not logged.
class DestroyParticipantCmd : public resip::DumCommandAdapter
{
   public:
      DestroyParticipantCmd(ConversationManager* manager, ParticipantHandle handle) : mManager(manager), mHandle(handle)
      {
      }
      void executeCommand() override
      {
         // The test is getParticipant and not hasRemoteParticipant as in the call commands, so the
         // destruction is not tied to the remote-participant check. Two destroy commands queued
         // for one handle are harmless: once the first has removed the participant, the second
         // finds null and stops here.
         if (mManager->getParticipant(mHandle)) mManager->legDestroy(mHandle);
      }
      // A copy is complete in itself because the members are a pointer and a handle; the copy does
      // not keep the participant alive.
      std::unique_ptr<resip::Message> clone() const override { return std::make_unique<DestroyParticipantCmd>(*this); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " DestroyParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
};

// Sends DTMF in the media stream of a call. The other route, by SIP INFO, has a command of its own
// because it proceeds in delayed steps.
class InsertDtmfAsRtpCmd : public resip::DumCommandAdapter
{
   public:
      // The DTMF record comes before the handle here, the other way round from the remaining
      // commands. The record is moved in, so it stays intact until the command runs even if the
      // poster reuses its own.
      InsertDtmfAsRtpCmd(ConversationManager* manager, DtmfRecord dtmf, ParticipantHandle handle)
         : mManager(manager), mDtmf(std::move(dtmf)), mHandle(handle)
      {
      }
      void executeCommand() override
      {
         // The call may have ended between posting and running. Checking here, on the thread that
         // runs the commands, keeps legSendDtmfAsRtp from being called with a handle that has no
         // remote participant. Returning the void call is just a short way to log and leave.
         if (!mManager->hasRemoteParticipant(mHandle)) return logInvalidHandle("InsertDtmfAsRtpCmd", mHandle);
         mManager->legSendDtmfAsRtp(mHandle, mDtmf);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " InsertDtmfAsRtpCmd: "; }

   private:
      ConversationManager* mManager;
      DtmfRecord mDtmf;
      ParticipantHandle mHandle;
};

// One step of sending DTMF by INFO. It carries no digits, only the handle, so what to send next
// has to come from state the manager keeps for that handle.
class InsertDtmfAsInfoCmd : public resip::DumCommandAdapter
{
   public:
      InsertDtmfAsInfoCmd(ConversationManager* manager, ParticipantHandle handle) : mManager(manager), mHandle(handle)
      {
      }
      // No handle check at this point: doInsertDtmfAsInfo is called even if the call ended during
      // the delay, and has to cope with a handle that no longer resolves.
      void executeCommand() override { mManager->doInsertDtmfAsInfo(mHandle); }
      // Needed because the steps are posted with a delay. The copy repeats the handle and nothing
      // of the progress made, so a copy cannot carry an outdated digit.
      std::unique_ptr<resip::Message> clone() const override { return std::make_unique<InsertDtmfAsInfoCmd>(*this); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " InsertDtmfAsInfoCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
};

// Fires some time after an INVITE and is not withdrawn here when the call is answered first. The
// receiver must therefore expect it for calls that are connected or gone.
class InviteTimeoutTimerCmd : public resip::DumCommandAdapter
{
   public:
      InviteTimeoutTimerCmd(ConversationManager* manager, ParticipantHandle handle) : mManager(manager), mHandle(handle)
      {
      }
      // Whether or not the call still exists: the receiver decides.
      void executeCommand() override { mManager->onInviteTimeout(mHandle); }
      // make_unique with *this uses the implicit copy constructor. A member added to this class
      // later must be copyable, or this line stops compiling.
      std::unique_ptr<resip::Message> clone() const override { return std::make_unique<InviteTimeoutTimerCmd>(*this); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " InviteTimeoutTimerCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
};

// One tick for the whole manager, hence no participant handle.
class VuMeterTimerCmd : public resip::DumCommandAdapter
{
   public:
      explicit VuMeterTimerCmd(ConversationManager* manager) : mManager(manager) {}
      // Runs a single tick and schedules nothing itself. For the metering to go on, the next
      // command has to be posted from the manager's side.
      void executeCommand() override { mManager->doVuMeterTick(); }
      std::unique_ptr<resip::Message> clone() const override { return std::make_unique<VuMeterTimerCmd>(*this); }
      // Ten a second: kept out of the log on purpose.
      std::ostream& encodeBrief(std::ostream& os) const override { return os; }

   private:
      ConversationManager* mManager;
};

// The nonce of a 401 or 407 answer, from the stack thread to the call that
// sent the request.
class InboundAuthMessageCmd : public resip::DumCommandAdapter
{
   public:
      // The call is named by its Call-ID and not by a participant handle, since that is what a SIP
      // message offers. Both strings are moved into the command, so it needs nothing from the SIP
      // message once it is built.
      InboundAuthMessageCmd(ConversationManager* manager, resip::Data callId, resip::Data nonce)
         : mManager(manager), mCallId(std::move(callId)), mNonce(std::move(nonce))
      {
      }
      // Passed on without a check: matching the Call-ID to a call, and coping with none, is left
      // to doInboundAuthMessage.
      void executeCommand() override { mManager->doInboundAuthMessage(mCallId, mNonce); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " InboundAuthMessageCmd: "; }

   private:
      ConversationManager* mManager;
      resip::Data mCallId;
      resip::Data mNonce;
};

// A per-call timer that may come due after the call has ended, which is why it treats a missing
// call as nothing to do.
class CallRenegotiateTimerCmd : public resip::DumCommandAdapter
{
   public:
      CallRenegotiateTimerCmd(ConversationManager* manager, ParticipantHandle handle)
         : mManager(manager), mHandle(handle)
      {
      }
      void executeCommand() override
      {
         // Unlike the user commands there is no log line for a stale handle. Nobody asked for this
         // tick, and a timer outliving its call is ordinary, so a warning would only mislead.
         if (mManager->hasRemoteParticipant(mHandle)) mManager->legRenegotiateTimerTick(mHandle);
      }
      // The delayed copy keeps the handle as it was at posting time, so the check in
      // executeCommand has to be made again for each run of a copy.
      std::unique_ptr<resip::Message> clone() const override
      {
         return std::make_unique<CallRenegotiateTimerCmd>(*this);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " CallRenegotiateTimerCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
};

// Asks a call for its state on the processing thread, where the call is changed, instead of
// reading it from the caller's thread. The false given to the base equals the answer for a call
// that does not exist.
class GetCallVideoStateCmd : public ResultCmd<bool>
{
   public:
      GetCallVideoStateCmd(ConversationManager* manager, ParticipantHandle handle)
         : ResultCmd<bool>(false), mManager(manager), mHandle(handle)
      {
      }
      void executeCommand() override
      {
         // The order of the operands matters: && stops at a missing participant, so legHasVideo is
         // asked only about one that exists. Either way answer is called once, since skipping it
         // for a stale handle would leave a waiting caller without its result.
         answer(mManager->hasRemoteParticipant(mHandle) && mManager->legHasVideo(mHandle));
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " GetCallVideoStateCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
};

// Reads back what InboundAuthMessageCmd delivers. An authentication command posted earlier but not
// yet run is not reflected, so the result depends on the order in the queue.
class GetCallNonceCmd : public ResultCmd<std::string>
{
   public:
      GetCallNonceCmd(ConversationManager* manager, ParticipantHandle handle)
         : ResultCmd<std::string>({}), mManager(manager), mHandle(handle)
      {
      }
      void executeCommand() override
      {
         // A missing call answers with an empty string and not with an error, so a caller cannot
         // take an empty result as proof that the call exists.
         answer(mManager->hasRemoteParticipant(mHandle) ? mManager->legNonce(mHandle) : std::string());
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " GetCallNonceCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
};

// The statistics are gathered when the command runs and returned as one string, so the caller
// holds a snapshot and no reference into the call.
class GetCallStatsCmd : public ResultCmd<std::string>
{
   public:
      GetCallStatsCmd(ConversationManager* manager, ParticipantHandle handle)
         : ResultCmd<std::string>({}), mManager(manager), mHandle(handle)
      {
      }
      void executeCommand() override
      {
         // As with the nonce, the existence check comes first and a missing call gives an empty
         // string. Both branches reach answer, which is what ends the wait.
         answer(mManager->hasRemoteParticipant(mHandle) ? mManager->legCallStats(mHandle) : std::string());
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " GetCallStatsCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
};

// The answer is valid for the moment the command runs. The call can still end before a following
// AnswerParticipantCmd, which for that reason makes its own check.
class CanAcceptCallCmd : public ResultCmd<bool>
{
   public:
      CanAcceptCallCmd(ConversationManager* manager, ParticipantHandle handle)
         : ResultCmd<bool>(false), mManager(manager), mHandle(handle)
      {
      }
      void executeCommand() override
      {
         // False covers two cases that the caller cannot tell apart: no such remote participant,
         // and a participant that refuses to be accepted now.
         answer(mManager->hasRemoteParticipant(mHandle) && mManager->legCanAcceptCall(mHandle));
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " CanAcceptCallCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
};

// The waiter, when there is one, is released with true on every path: the
// renderer is handed over or has no call to go to.
class SetExternalRendererCmd : public ResultCmd<bool>
{
   public:
      // The true given to the base is not a success flag: it says that the command is done with
      // the renderer, not that a call took it.
      SetExternalRendererCmd(ConversationManager* manager, ParticipantHandle handle, IRtcRenderer* renderer,
                             bool window)
         : ResultCmd<bool>(true), mManager(manager), mHandle(handle), mRenderer(renderer), mWindow(window)
      {
      }
      void executeCommand() override;
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " SetExternalRendererCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
      // Borrowed, so the command neither copies nor deletes it. The host has to keep it alive at
      // least until this command has run.
      IRtcRenderer* mRenderer;  // the host's
      bool mWindow;
};

// One class for muting and unmuting; the direction is in the mMute flag, so two queued commands
// take effect in the order in which they were posted.
class MuteParticipantCmd : public resip::DumCommandAdapter
{
   public:
      // Two bools stand side by side and the compiler will not notice a swap. The order is mute,
      // then microphone, and legMute takes them in the same order: (true, false) arrives as mute
      // true, microphone false.
      MuteParticipantCmd(ConversationManager* manager, ParticipantHandle handle, bool mute, bool microphone)
         : mManager(manager), mHandle(handle), mMute(mute), mMicrophone(microphone)
      {
      }
      void executeCommand() override
      {
         if (!mManager->hasRemoteParticipant(mHandle)) return logInvalidHandle("MuteParticipantCmd", mHandle);
         mManager->legMute(mHandle, mMute, mMicrophone);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " MuteParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
      bool mMute;
      bool mMicrophone;
};

// Starts or stops a recording depending on the path alone. There is no separate stop command, so
// an empty path must not be used to mean a default file.
class RecordParticipantCmd : public resip::DumCommandAdapter
{
   public:
      RecordParticipantCmd(ConversationManager* manager, ParticipantHandle handle, std::string path)
         : mManager(manager), mHandle(handle), mPath(std::move(path))
      {
      }
      void executeCommand() override;
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " RecordParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
      std::string mPath;  // empty: stop
};

// Acts on an incoming call before it is answered, so it has to be queued ahead of
// AnswerParticipantCmd for the same handle.
class AlertParticipantCmd : public resip::DumCommandAdapter
{
   public:
      AlertParticipantCmd(ConversationManager* manager, ParticipantHandle handle, bool earlyMedia)
         : mManager(manager), mHandle(handle), mEarlyMedia(earlyMedia)
      {
      }
      void executeCommand() override
      {
         // Logged, not skipped silently: here the application asked for something on a particular
         // call, and the line tells why nothing happened.
         if (!mManager->hasRemoteParticipant(mHandle)) return logInvalidHandle("AlertParticipantCmd", mHandle);
         mManager->legAlert(mHandle, mEarlyMedia);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " AlertParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
      bool mEarlyMedia;
};

// Answers one call; the video choice is part of the command, so it cannot change between posting
// and running.
class AnswerParticipantCmd : public resip::DumCommandAdapter
{
   public:
      AnswerParticipantCmd(ConversationManager* manager, ParticipantHandle handle, bool withVideo)
         : mManager(manager), mHandle(handle), mWithVideo(withVideo)
      {
      }
      void executeCommand() override
      {
         // A caller who hangs up while this command is queued leads here. Answering then ends in a
         // log line, and legAccept is not reached.
         if (!mManager->hasRemoteParticipant(mHandle)) return logInvalidHandle("AnswerParticipantCmd", mHandle);
         mManager->legAccept(mHandle, mWithVideo);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " AnswerParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
      bool mWithVideo;
};

// Declines a call with a SIP status chosen by the poster.
class RejectParticipantCmd : public resip::DumCommandAdapter
{
   public:
      RejectParticipantCmd(ConversationManager* manager, ParticipantHandle handle, std::int32_t statusCode)
         : mManager(manager), mHandle(handle), mStatusCode(statusCode)
      {
      }
      void executeCommand() override
      {
         if (!mManager->hasRemoteParticipant(mHandle)) return logInvalidHandle("RejectParticipantCmd", mHandle);
         // The code goes through unchanged, so 486 given to the constructor arrives as
         // legReject(handle, 486).
         mManager->legReject(mHandle, mStatusCode);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " RejectParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
      std::int32_t mStatusCode;
};

// Sends a call to an address. To send it to another participant known by handle,
// RedirectToParticipantCmd is used instead.
class RedirectParticipantCmd : public resip::DumCommandAdapter
{
   public:
      // The status code and the transfer mode are neighbours of the same type, so a swapped pair
      // compiles. Status comes first, both here and in legRedirect.
      RedirectParticipantCmd(ConversationManager* manager, ParticipantHandle handle, resip::NameAddr destination,
                             std::int32_t statusCode, std::int32_t transferMode)
         : mManager(manager), mHandle(handle), mDestination(std::move(destination)), mStatusCode(statusCode),
           mTransferMode(transferMode)
      {
      }
      void executeCommand() override
      {
         if (!mManager->hasRemoteParticipant(mHandle)) return logInvalidHandle("RedirectParticipantCmd", mHandle);
         // The destination is passed as a member and not moved out, as the single run leaves no
         // need to save the copy.
         mManager->legRedirect(mHandle, mDestination, mStatusCode, mTransferMode);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " RedirectParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
      resip::NameAddr mDestination;
      std::int32_t mStatusCode;
      std::int32_t mTransferMode;
};

// Involves two participants, and either of them can disappear while the command is queued, so one
// valid handle says nothing about the other.
class RedirectToParticipantCmd : public resip::DumCommandAdapter
{
   public:
      // Both handles have the same type: the first is the call to be moved, the second the one it
      // is to be connected to. Exchanging them compiles and transfers the wrong party.
      RedirectToParticipantCmd(ConversationManager* manager, ParticipantHandle handle,
                               ParticipantHandle destinationHandle, std::int32_t transferMode)
         : mManager(manager), mHandle(handle), mDestinationHandle(destinationHandle), mTransferMode(transferMode)
      {
      }
      void executeCommand() override;
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " RedirectToParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
      ParticipantHandle mDestinationHandle;
      std::int32_t mTransferMode;
};

// Holds and resumes with the same class. The flag is the state wanted, not a toggle, so posting
// hold twice asks for the same state twice.
class HoldParticipantCmd : public resip::DumCommandAdapter
{
   public:
      HoldParticipantCmd(ConversationManager* manager, ParticipantHandle handle, bool hold)
         : mManager(manager), mHandle(handle), mHold(hold)
      {
      }
      void executeCommand() override
      {
         if (!mManager->hasRemoteParticipant(mHandle)) return logInvalidHandle("HoldParticipantCmd", mHandle);
         // The flag concerns the hold set from this side, as the called method says; a hold set by
         // the far end is a different matter.
         mManager->legSetLocalHold(mHandle, mHold);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " HoldParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
      bool mHold;
};

// Applies to the media stack as a whole and not to one call, hence no participant handle and no
// handle check.
class SetVideoParamsCmd : public resip::DumCommandAdapter
{
   public:
      // Five signed integers follow one another, so their order has to be watched at the call:
      // device, width, height, frame rate, bitrate in kbit/s. For instance (0, 640, 480, 15, 512)
      // means device 0, 640 by 480, 15 frames and 512 kbit/s.
      SetVideoParamsCmd(ConversationManager* manager, std::int32_t deviceIndex, std::int32_t width,
                        std::int32_t height, std::int32_t frameRate, std::int32_t bitrateKbps, std::uint32_t rotation,
                        std::string noCameraImagePath)
         : mManager(manager), mDeviceIndex(deviceIndex), mWidth(width), mHeight(height), mFrameRate(frameRate),
           mBitrateKbps(bitrateKbps), mRotation(rotation), mNoCameraImagePath(std::move(noCameraImagePath))
      {
      }
      void executeCommand() override
      {
         // Without an adapter the settings are dropped, not kept for later. Note the argument
         // order of the call: the adapter takes the image path before the rotation, the
         // constructor above the other way round.
         if (MediaStackAdapter* adapter = mManager->getMediaStackAdapter())
            adapter->setVideoParams(mDeviceIndex, mWidth, mHeight, mFrameRate, mBitrateKbps, mNoCameraImagePath,
                                    mRotation);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " SetVideoParamsCmd: "; }

   private:
      ConversationManager* mManager;
      std::int32_t mDeviceIndex;
      std::int32_t mWidth;
      std::int32_t mHeight;
      std::int32_t mFrameRate;
      std::int32_t mBitrateKbps;
      std::uint32_t mRotation;
      std::string mNoCameraImagePath;
};

// Asks for a change of media on a running call from this side; AcceptUpgradeParticipantCmd is the
// reply to such a request from the far end.
class UpgradeParticipantCmd : public resip::DumCommandAdapter
{
   public:
      UpgradeParticipantCmd(ConversationManager* manager, ParticipantHandle handle, bool withVideo)
         : mManager(manager), mHandle(handle), mWithVideo(withVideo)
      {
      }
      void executeCommand() override
      {
         // A call that has ended in the meantime has nothing left to upgrade, so the command ends
         // without a log line.
         if (mManager->hasRemoteParticipant(mHandle)) mManager->legUpgrade(mHandle, mWithVideo);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " UpgradeParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
      bool mWithVideo;
};

// Replies to the far end's request. mWithVideo carries the decision, so the command is also the
// way to go on without video.
class AcceptUpgradeParticipantCmd : public resip::DumCommandAdapter
{
   public:
      AcceptUpgradeParticipantCmd(ConversationManager* manager, ParticipantHandle handle, bool withVideo)
         : mManager(manager), mHandle(handle), mWithVideo(withVideo)
      {
      }
      void executeCommand() override
      {
         // The request may have lapsed with its call, hence the check and the quiet exit.
         if (mManager->hasRemoteParticipant(mHandle)) mManager->legAcceptVideoUpgrade(mHandle, mWithVideo);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " AcceptUpgradeParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
      bool mWithVideo;
};

// Triggers a renegotiation on demand, where CallRenegotiateTimerCmd is the timed one. The two
// reach different methods of the leg.
class RenegotiateParticipantCmd : public resip::DumCommandAdapter
{
   public:
      RenegotiateParticipantCmd(ConversationManager* manager, ParticipantHandle handle)
         : mManager(manager), mHandle(handle)
      {
      }
      void executeCommand() override
      {
         if (mManager->hasRemoteParticipant(mHandle)) mManager->legReIce(mHandle);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " RenegotiateParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
};

// Sends a message outside any call, so it is identified by its own message handle and needs no
// participant.
class CreatePagerMessageCmd : public resip::DumCommandAdapter
{
   public:
      CreatePagerMessageCmd(ConversationManager* manager, PagerMessageHandle messageId, resip::NameAddr destination,
                            resip::Data body, ConversationProfileHandle account, HeaderList extraHeaders)
         : mManager(manager), mMessageId(messageId), mDestination(std::move(destination)), mBody(std::move(body)),
           mAccount(account), mExtraHeaders(std::move(extraHeaders))
      {
      }
      void executeCommand() override
      {
         // The headers are moved out, which the single run of a command permits; a second run
         // would no longer have them. Address and body are passed without a move.
         mManager->doCreatePagerMessage(mMessageId, mDestination, mAccount, mBody, std::move(mExtraHeaders));
      }
      std::ostream& encodeBrief(std::ostream& os) const override
      {
         // The destination is still intact here even after the command has run, because
         // executeCommand does not move it. The body is left out of the log line.
         return os << " CreatePagerMessageCmd dest:" << mDestination;
      }

   private:
      ConversationManager* mManager;
      PagerMessageHandle mMessageId;
      resip::NameAddr mDestination;
      resip::Data mBody;
      ConversationProfileHandle mAccount;
      HeaderList mExtraHeaders;
};

// A body still held when the command goes is freed with it.
class SendIMToParticipantCmd : public resip::DumCommandAdapter
{
   public:
      // Takes ownership of the body. The unique_ptr member makes the class non-copyable, so it
      // cannot be given a copying clone like the delayed commands and has to be posted at once.
      SendIMToParticipantCmd(ConversationManager* manager, ParticipantHandle handle,
                             std::unique_ptr<resip::Contents> body)
         : mManager(manager), mHandle(handle), mBody(std::move(body))
      {
      }
      void executeCommand() override
      {
         // The test differs from that of the call commands, as messages go to participants that
         // support them. It comes before the move, so on a stale handle the body is still owned by
         // the command.
         if (!mManager->hasInstantMessageParticipant(mHandle))
            return logInvalidHandle("SendIMToParticipantCmd", mHandle);
         // Ownership passes to the manager here and mBody is null afterwards, so a second run
         // would hand over a null body.
         mManager->legSendInstantMessage(mHandle, std::move(mBody));
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " SendIMToParticipantCmd: "; }

   private:
      ConversationManager* mManager;
      ParticipantHandle mHandle;
      std::unique_ptr<resip::Contents> mBody;
};

} // namespace recon
