#pragma once

#include <memory>

namespace resip
{
class Contents;
} // namespace resip

namespace recon
{

// A participant that can carry an instant message to its peer.
class IMParticipantBase
{
   public:
      virtual ~IMParticipantBase() = default;
      // Takes the body in every case, sent or not.
      virtual void sendInstantMessage(std::unique_ptr<resip::Contents> body) = 0;
};

} // namespace recon
