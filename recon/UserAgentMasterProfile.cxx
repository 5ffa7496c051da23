/*
 * Defines the defaulted constructor and destructor; settings start from their in-class values.
 */
#include "recon/UserAgentMasterProfile.hxx"

namespace recon
{

UserAgentMasterProfile::UserAgentMasterProfile() = default;
UserAgentMasterProfile::~UserAgentMasterProfile() = default;

} // namespace recon
