/*
 * Normalises the two numeric account modes as they are set, so that their getters can return known
 * enum values without checking.
 */
#include "recon/ConversationProfile.hxx"

#include <utility>

namespace recon
{

ConversationProfile::ConversationProfile(std::shared_ptr<resip::Profile> baseProfile)
   : resip::UserProfile(std::move(baseProfile))
{
}

ConversationProfile::~ConversationProfile() = default;

void ConversationProfile::setSecureMediaMode(int mode)
{
   const int low = mode & 0xff;
   mConversation.secureMediaMode = (low == SrtpSdes || low == SrtpDtls) ? low : NoSecureMedia;
}

void ConversationProfile::setUpgradeToVideoMode(int mode)
{
   const int low = mode & 0xff;
   const bool kept = low == AcceptWithCamera || low == RefuseVideo || low == AskHost;
   mConversation.upgradeToVideoMode = kept ? low : AcceptCameraMuted;
}

} // namespace recon
