/*
 * Gives an INVITE the call dialog set the conversation manager supplies; an INVITE left without
 * one falls through to the DefaultDialogSet, like other requests.
 */
#include "recon/UserAgentDialogSetFactory.hxx"

#include "recon/DefaultDialogSet.hxx"
#include "resip/stack/SipMessage.hxx"

namespace recon
{

resip::AppDialogSet* UserAgentDialogSetFactory::createAppDialogSet(resip::DialogUsageManager& dum,
                                                                   const resip::SipMessage& msg)
{
   if (msg.method() == resip::INVITE)
   {
      if (resip::AppDialogSet* call = createCallDialogSet()) return call;
   }
   return new DefaultDialogSet(dum, mUserAgent);
}

} // namespace recon
