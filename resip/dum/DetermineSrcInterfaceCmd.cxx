#include "resip/dum/DetermineSrcInterfaceCmd.hxx"

#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/UserProfile.hxx"
#include "resip/stack/SipMessage.hxx"

namespace resip
{

namespace
{

Uri targetOf(const UserProfile* profile)
{
   if (!profile) return Uri();
   if (profile->hasOutboundProxy()) return profile->getOutboundProxy();
   return profile->getDefaultFrom().uri();
}

} // namespace

// Target and key are read here, on the thread that owns the profile: the
// stack thread asks for them later, while the profile may be changing.
DetermineSrcInterfaceCmd::DetermineSrcInterfaceCmd(DialogUsageManager& dum, std::shared_ptr<UserProfile> profile)
   : mDum(dum), mMessage(std::make_shared<SipMessage>()), mProfile(std::move(profile)),
     mTarget(targetOf(mProfile.get())),
     mTransportKey(mProfile ? static_cast<unsigned int>(mProfile->getTransportId()) : 0)
{
}

void DetermineSrcInterfaceCmd::complete(std::unique_ptr<SourceInterfaceQuery> self)
{
   // `self` is this command: it goes into its DUM's queue, which owns it.
   std::unique_ptr<Message> cmd(static_cast<DetermineSrcInterfaceCmd*>(self.release()));
   mDum.post(std::move(cmd));
}

} // namespace resip
