#pragma once

#include "recon/CallDialogSetHandler.hxx"
#include "recon/UserAgent.hxx"

#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/DialogId.hxx"

#include <cstdint>
#include <map>
#include <memory>

namespace resip
{
class SipMessage;
} // namespace resip

namespace recon
{

class ConversationManager;
class ConversationProfile;
class RemoteParticipant;

// The application dialog set of one call attempt. Hands each SIP dialog of
// the attempt to a participant, lets the first answering fork of an outgoing
// call win, and reports provisional answers that make no dialog. SIP
// processing thread only; no locks.
class RemoteParticipantDialogSet : public resip::AppDialogSet, public CallDialogSetHandler
{
   public:
      // forkMode 0 (incoming) and 2 end stale forks once a fork answers; 2
      // also ends every leg together when an unanswered call is dropped.
      RemoteParticipantDialogSet(ConversationManager& manager, resip::DialogUsageManager& dum, std::uint32_t forkMode,
                                 std::shared_ptr<ConversationProfile> profile);

      virtual RemoteParticipant* createUACOriginalRemoteParticipant(ParticipantHandle handle);
      virtual void endWithRelatedParticipants(ParticipantHandle asking);
      virtual void setUACConnected(const resip::DialogId& id);
      virtual bool hasConnectedLeg() const;
      virtual bool isStaleFork(const resip::DialogId& id) const;
      void onTrying(const resip::SipMessage& response) override;
      void onNonDialogCreatingProvisional(const resip::SipMessage& response) override;

      resip::AppDialog* createAppDialog(const resip::SipMessage& msg) override;
      std::shared_ptr<resip::UserProfile> selectUASUserProfile(const resip::SipMessage& msg) override;

      std::shared_ptr<ConversationProfile> getConversationProfile();
      void sendInvite(std::shared_ptr<resip::SipMessage> invite);
      // From a participant's destructor.
      void removeDialog(const resip::DialogId& id);

      std::uint32_t getForkMode() const { return mForkMode; }
      std::uint32_t getDialogCount() const { return mDialogCount; }

   protected:
      // Only the dialog-usage manager deletes a set (through its queue).
      ~RemoteParticipantDialogSet() override;

   private:
      RemoteParticipant* createParticipant(ParticipantHandle handle, bool outgoing);

      std::map<resip::DialogId, RemoteParticipant*> mDialogs;
      ConversationManager& mConversationManager;
      // Owned until its first dialog takes it (the stack owns it then).
      RemoteParticipant* mInitialParticipant = nullptr;
      std::uint32_t mForkMode;
      std::shared_ptr<ConversationProfile> mUacProfile;
      resip::DialogId mConnectedDialogId;
      std::uint32_t mDialogCount = 0;
};

} // namespace recon
