#include "resip/dum/DetermineSrcInterfaceCmd.hxx"

#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/UserProfile.hxx"
#include "resip/stack/SipMessage.hxx"

namespace resip
{

DetermineSrcInterfaceCmd::DetermineSrcInterfaceCmd(DialogUsageManager& dum, std::shared_ptr<UserProfile> profile)
   : mDum(dum), mMessage(std::make_shared<SipMessage>()), mProfile(std::move(profile))
{
}

Uri DetermineSrcInterfaceCmd::queryTarget() const
{
   if (!mProfile) return Uri();
   if (mProfile->hasOutboundProxy()) return mProfile->getOutboundProxy();
   return mProfile->getDefaultFrom().uri();
}

unsigned int DetermineSrcInterfaceCmd::queryTransportKey() const
{
   return mProfile ? static_cast<unsigned int>(mProfile->getTransportId()) : 0;
}

void DetermineSrcInterfaceCmd::complete(std::unique_ptr<SourceInterfaceQuery> self)
{
   // `self` is this command: it goes into its DUM's queue, which owns it.
   std::unique_ptr<Message> cmd(static_cast<DetermineSrcInterfaceCmd*>(self.release()));
   mDum.post(std::move(cmd));
}

} // namespace resip
