/*
 * Ties an application dialog to its manager and builds handles from the manager and its id.
 */
#include "resip/dum/AppDialog.hxx"

#include "resip/dum/DialogUsageManager.hxx"

namespace resip
{

AppDialog::AppDialog(DialogUsageManager& dum) : Handled(dum), mDum(dum) {}

AppDialog::~AppDialog() = default;

AppDialogHandle AppDialog::getHandle()
{
   return AppDialogHandle(mDum, getHandledId());
}

} // namespace resip
