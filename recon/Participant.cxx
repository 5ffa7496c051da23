/*
 * Ties a leg's registry entry to its lifetime: the constructor registers the handle, and the
 * destructor reports the destruction before removing the entry.
 */
#include "recon/Participant.hxx"

#include "recon/ConversationManager.hxx"

namespace recon
{

Participant::Participant(ParticipantHandle handle, ConversationManager& manager)
   : mHandle(handle), mConversationManager(manager)
{
   mConversationManager.registerParticipant(mHandle, this);
}

Participant::~Participant()
{
   if (mHandle == 0) return;
   mConversationManager.onParticipantDestroyed(mHandle);
   mConversationManager.unregisterParticipant(mHandle);
   mHandle = 0;
}

} // namespace recon
