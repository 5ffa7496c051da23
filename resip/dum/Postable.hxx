#pragma once

#include "resip/stack/Message.hxx"

#include <memory>

namespace resip
{

// Something messages can be handed to (a connection listener of the DUM).
class Postable
{
   public:
      virtual ~Postable() = default;
      // Takes ownership.
      virtual void post(std::unique_ptr<Message> msg) = 0;
};

} // namespace resip
