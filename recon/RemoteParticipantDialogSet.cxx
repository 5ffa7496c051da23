/*
 * Groups the dialogs that one INVITE can produce and maps each dialog id to the call leg that
 * handles it. An outgoing call starts with one initial participant; the first dialog adopts it,
 * and each further fork gets a leg with a new handle. Once a leg connects, its id decides which
 * other dialogs count as stale, and the fork mode decides whether they are ended. Provisional
 * responses that arrive without a dialog are reported to the conversation manager under the
 * initial participant's handle.
 */
#include "recon/RemoteParticipantDialogSet.hxx"

#include "recon/ConversationManager.hxx"
#include "recon/ConversationProfile.hxx"
#include "recon/RemoteParticipant.hxx"

#include "logging/Logger.h"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/stack/SipMessage.hxx"

#include <vector>

namespace recon
{

// The profile may be null; getConversationProfile then falls back to the user agent's default.
RemoteParticipantDialogSet::RemoteParticipantDialogSet(ConversationManager& manager, resip::DialogUsageManager& dum,
                                                       std::uint32_t forkMode,
                                                       std::shared_ptr<ConversationProfile> profile)
   : resip::AppDialogSet(dum), mConversationManager(manager), mForkMode(forkMode), mUacProfile(std::move(profile))
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "RemoteParticipantDialogSet created.");
}

RemoteParticipantDialogSet::~RemoteParticipantDialogSet()
{
   // A participant that never got a dialog is still ours.
   if (mDialogCount == 0 && mInitialParticipant)
   {
      RemoteParticipant* participant = mInitialParticipant;
      // Cleared before the delete, so code reached from the participant's destructor no longer
      // finds it here.
      mInitialParticipant = nullptr;
      delete participant;
   }
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "RemoteParticipantDialogSet destroyed");
}

RemoteParticipant* RemoteParticipantDialogSet::createParticipant(ParticipantHandle handle, bool outgoing)
{
   return mConversationManager.createRemoteParticipantInstance(handle, mDum, *this, outgoing);
}

RemoteParticipant* RemoteParticipantDialogSet::createUACOriginalRemoteParticipant(ParticipantHandle handle)
{
   // Has to run before the first dialog is created, because createAppDialog hands this participant
   // only to dialog number 1.
   mInitialParticipant = createParticipant(handle, true);
   return mInitialParticipant;
}

resip::AppDialog* RemoteParticipantDialogSet::createAppDialog(const resip::SipMessage& msg)
{
   ++mDialogCount;
   const resip::DialogId id(msg);
   RemoteParticipant* participant = nullptr;
   // With two forks, the first makes the count 1 and takes the initial participant, while the
   // second makes it 2 and gets a leg of its own. An incoming call has no initial participant, so
   // even its first dialog takes the other branch.
   if (mInitialParticipant && mDialogCount == 1)
   {
      participant = mInitialParticipant;
   }
   else
   {
      const ParticipantHandle handle = mConversationManager.newParticipantHandle();
      participant = createParticipant(handle, false);
      if (mInitialParticipant)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "Forking occurred for original UAC participant handle="
                                                   << mInitialParticipant->getParticipantHandle()
                                                   << " this is leg number " << mDialogCount << " new handle=" << handle);
      }
   }
   // Without a participant (no call legs can be made) the stack still needs
   // an application dialog; a plain one ends with the dialog.
   if (!participant)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "no participant for dialog " << id << "; dialog left without a call leg");
      return resip::AppDialogSet::createAppDialog(msg);
   }
   // Only dialogs with a participant are entered, so the plain fallback dialog above is never seen
   // by the walks over this map.
   mDialogs[id] = participant;
   return participant;
}

std::shared_ptr<resip::UserProfile> RemoteParticipantDialogSet::selectUASUserProfile(const resip::SipMessage& msg)
{
   UserAgent* ua = mConversationManager.getUserAgent();
   return ua ? ua->getIncomingConversationProfile(msg) : nullptr;
}

std::shared_ptr<ConversationProfile> RemoteParticipantDialogSet::getConversationProfile()
{
   // The cast gives null both when no profile is bound and when the bound one is not a
   // ConversationProfile; either way the lookup moves on to the stored profile, then to the
   // default.
   if (auto bound = std::dynamic_pointer_cast<ConversationProfile>(getUserProfile())) return bound;
   if (mUacProfile)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Detail,
                     "RemoteParticipantDialogSet::getConversationProfile: using locally stored ConversationProfile for UAC");
      return mUacProfile;
   }
   ORVN_STACK_LOG(Orvane::LogLevel::Detail, "RemoteParticipantDialogSet::getConversationProfile: no locally stored "
                                            "ConversationProfile, falling back to default for UAC");
   UserAgent* ua = mConversationManager.getUserAgent();
   return ua ? ua->getDefaultOutgoingConversationProfile() : nullptr;
}

void RemoteParticipantDialogSet::sendInvite(std::shared_ptr<resip::SipMessage> invite) { mDum.send(std::move(invite)); }

void RemoteParticipantDialogSet::removeDialog(const resip::DialogId& id)
{
   const auto it = mDialogs.find(id);
   if (it != mDialogs.end())
   {
      // Drops the alias along with the map entry, so later provisional responses don't reach for a
      // leg that has left the set.
      if (it->second == mInitialParticipant) mInitialParticipant = nullptr;
      mDialogs.erase(it);
   }
   // With early forks A and B, removing A leaves the set running and removing B ends it. After a
   // connect this never ends the set, even when the map is empty. An unknown id still gets this
   // test.
   if (mDialogs.empty() && !hasConnectedLeg()) end();
}

bool RemoteParticipantDialogSet::hasConnectedLeg() const { return !mConnectedDialogId.getCallId().empty(); }

bool RemoteParticipantDialogSet::isStaleFork(const resip::DialogId& id) const
{
   // False for every id until a leg connects.
   return hasConnectedLeg() && id != mConnectedDialogId;
}

void RemoteParticipantDialogSet::setUACConnected(const resip::DialogId& id)
{
   // Stored before the other forks are ended: isStaleFork already holds for them while they go
   // down, and a removeDialog called on the way cannot end the whole set.
   mConnectedDialogId = id;
   // In other modes the remaining forks stay up; only the connected id is recorded.
   if (mForkMode != 0 && mForkMode != 2) return;
   // Destroying a fork ends its dialog, which may come back into this map;
   // walk a copy of the ids and look each one up again.
   std::vector<resip::DialogId> stale;
   for (const auto& [dialog, participant] : mDialogs)
      if (dialog != id) stale.push_back(dialog);
   for (const auto& dialog : stale)
   {
      const auto it = mDialogs.find(dialog);
      // If ending fork A also took fork C out of the map, C is skipped here instead of being
      // reached through a stale pointer.
      if (it == mDialogs.end()) continue;
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "Connected to forked leg " << id << " - stale dialog " << dialog
                                                                        << " and related conversation(s) will be ended.");
      it->second->destroyParticipant();
   }
}

void RemoteParticipantDialogSet::endWithRelatedParticipants(ParticipantHandle asking)
{
   end();
   std::vector<resip::DialogId> ids;
   for (const auto& [dialog, participant] : mDialogs) ids.push_back(dialog);
   // Walks copied ids, since onDialogSetEnded may lead back to removeDialog and change the map.
   // The asking leg is notified as well; its handle only keeps it out of the log line.
   for (const auto& dialog : ids)
   {
      const auto it = mDialogs.find(dialog);
      if (it == mDialogs.end()) continue;
      RemoteParticipant* participant = it->second;
      participant->onDialogSetEnded();
      if (participant->getParticipantHandle() != asking)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "Ending Participant=" << asking
                                                   << " with related dialogs, ending conversations for related participant="
                                                   << participant->getParticipantHandle());
      }
   }
}

void RemoteParticipantDialogSet::onTrying(const resip::SipMessage& response)
{
   // Nothing is reported once a leg is connected or when there is no initial participant, as with
   // an incoming call.
   if (hasConnectedLeg() || !mInitialParticipant) return;
   const ParticipantHandle handle = mInitialParticipant->getParticipantHandle();
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onTrying: handle=" << handle << ", " << response.brief());
   if (handle != 0) mConversationManager.onParticipantProceeding(handle, response);
}

void RemoteParticipantDialogSet::onNonDialogCreatingProvisional(const resip::SipMessage& response)
{
   if (hasConnectedLeg() || !mInitialParticipant) return;
   const ParticipantHandle handle = mInitialParticipant->getParticipantHandle();
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onNonDialogCreatingProvisional: handle=" << handle << ", " << response.brief());
   // Handle 0 is not passed on to the manager.
   if (handle != 0) mConversationManager.onParticipantAlerting(handle, response);
}

} // namespace recon
