/*
 * Keeps the application's side of a dialog set and routes its ending: while a DialogSet is bound,
 * end and destroy go to it, otherwise the manager is asked to delete the object. Construction and
 * destruction keep the manager's count of living sets in step, and the other virtuals give
 * defaults to override.
 */
#include "resip/dum/AppDialogSet.hxx"

#include "resip/dum/AppDialog.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/MasterProfile.hxx"

namespace resip
{

AppDialogSet::AppDialogSet(DialogUsageManager& dum) : Handled(dum), mDum(dum)
{
   ++mDum.mAppDialogSetCount;
}

AppDialogSet::~AppDialogSet()
{
   --mDum.mAppDialogSetCount;
}

void AppDialogSet::end()
{
   // With no set bound there is no usage to end, so the virtual destroy takes over.
   if (mDialogSet) mDialogSet->end();
   else destroy();
}

void AppDialogSet::destroy()
{
   if (mDialogSet)
   {
      // The set lets go of us when it dies; that schedules our deletion.
      mDialogSet->destroyAll();
      return;
   }
   mDum.destroyAppDialogSet(this);
}

AppDialogSetHandle AppDialogSet::getHandle()
{
   return AppDialogSetHandle(mDum, getHandledId());
}

std::shared_ptr<UserProfile> AppDialogSet::getUserProfile()
{
   return mUserProfile;
}

AppDialog* AppDialogSet::answeringForkAppDialog(AppDialog*, const SipMessage&)
{
   return nullptr;
}

AppDialog* AppDialogSet::createAppDialog(const SipMessage&)
{
   return new AppDialog(mDum);
}

std::shared_ptr<UserProfile> AppDialogSet::selectUASUserProfile(const SipMessage&)
{
   return mDum.getMasterProfile();
}

AppDialogSet* AppDialogSetFactory::createAppDialogSet(DialogUsageManager& dum, const SipMessage&)
{
   return new AppDialogSet(dum);
}

} // namespace resip
