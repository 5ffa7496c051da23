#pragma once

#include "resip/dum/Handled.hxx"
#include "resip/dum/Handles.hxx"

namespace resip
{

class DialogUsageManager;

// The application's object for one dialog. Made by
// AppDialogSet::createAppDialog and deleted with its dialog.
class AppDialog : public Handled
{
   public:
      explicit AppDialog(DialogUsageManager& dum);
      ~AppDialog() override;

      AppDialogHandle getHandle();

   protected:
      DialogUsageManager& mDum;
};

} // namespace resip
