#pragma once

#include "resip/dum/ServerRequestUsage.hxx"

namespace resip
{

// A request outside any dialog for the OutOfDialogHandler registered for
// its method (OPTIONS, NOTIFY, REFER without subscription ...).
class ServerOutOfDialogReq : public ServerRequestUsage
{
   public:
      ServerOutOfDialogReq(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& request);

      ServerOutOfDialogReqHandle getHandle();
      // 200 with what the master profile supports: Allow, Accept (the INVITE
      // body types), Accept-Language and Supported.
      std::shared_ptr<SipMessage> answerOptions();
};

} // namespace resip
