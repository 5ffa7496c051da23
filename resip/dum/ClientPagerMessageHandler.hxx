#pragma once

#include "resip/dum/Handles.hxx"

#include <memory>

namespace resip
{

class Contents;
class SipMessage;

// Results of MESSAGEs sent outside dialogs.
class ClientPagerMessageHandler
{
   public:
      virtual ~ClientPagerMessageHandler() = default;

      virtual void onSuccess(ClientPagerMessageHandle, const SipMessage&) {}
      // `unsent`: the body of the failed MESSAGE.
      virtual void onFailure(ClientPagerMessageHandle, const SipMessage&, std::unique_ptr<Contents> /*unsent*/) {}
};

} // namespace resip
