/*
 * Writes the one-line form that encode also uses; text fields pass through Log::escapeCrLf, the A1
 * shows only as set or empty.
 */
#include "resip/dum/UserAuthInfo.hxx"

#include "resip/rutil/Log.hxx"

#include <ostream>

namespace resip
{

std::ostream& UserAuthInfo::encodeBrief(std::ostream& os) const
{
   return os << "UserAuthInfo user=" << Log::escapeCrLf(mUser) << " realm=" << Log::escapeCrLf(mRealm)
             << " tid=" << Log::escapeCrLf(mTransactionId) << " a1=" << (mA1.empty() ? "empty" : "set");
}

} // namespace resip
