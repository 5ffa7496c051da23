/*
 * Gets an incoming request's profile from the UserAgent, which must outlive the dialog set.
 */
#include "recon/DefaultDialogSet.hxx"

#include "recon/UserAgent.hxx"

namespace recon
{

std::shared_ptr<resip::UserProfile> DefaultDialogSet::selectUASUserProfile(const resip::SipMessage& msg)
{
   return mUserAgent.getIncomingConversationProfile(msg);
}

} // namespace recon
