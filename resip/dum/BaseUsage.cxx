/*
 * Holds what usages share: references to the manager and the dialog set, and digest defaults under
 * which a usage offers no request to retry.
 */
#include "resip/dum/BaseUsage.hxx"

#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/dum/DialogUsageManager.hxx"

namespace resip
{

BaseUsage::BaseUsage(DialogUsageManager& dum, DialogSet& dialogSet) : Handled(dum), mDum(dum), mDialogSet(dialogSet) {}

BaseUsage::~BaseUsage() = default;

SipMessage* BaseUsage::requestForAuth(const SipMessage&)
{
   return nullptr;
}

void BaseUsage::resendAfterAuth(SipMessage&)
{
}

AppDialogSetHandle BaseUsage::getAppDialogSet()
{
   AppDialogSet* set = mDialogSet.getAppDialogSet();
   // The dialog set may have no application set.
   return set ? set->getHandle() : AppDialogSetHandle::NotValid();
}

} // namespace resip
