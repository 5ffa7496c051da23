#pragma once

#include "recon/UserAgent.hxx"

namespace recon
{

class ConversationManager;

// Base of every call leg: keeps the conversation manager's participant
// registry up to date for the leg's whole life. SIP processing thread only.
class Participant
{
   public:
      Participant(ParticipantHandle handle, ConversationManager& manager);
      Participant(const Participant&) = delete;
      Participant& operator=(const Participant&) = delete;
      virtual ~Participant();

      virtual void destroyParticipant() = 0;

      ParticipantHandle getParticipantHandle() const { return mHandle; }

   protected:
      // 0 once unregistered.
      ParticipantHandle mHandle;
      ConversationManager& mConversationManager;
};

} // namespace recon
