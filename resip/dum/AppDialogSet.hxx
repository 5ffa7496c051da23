#pragma once

#include "resip/dum/Handled.hxx"
#include "resip/dum/Handles.hxx"

#include <memory>

namespace resip
{

class AppDialog;
class DialogSet;
class DialogUsageManager;
class SipMessage;
class UserProfile;

// The application's object for one request that may create dialogs (or for
// one incoming dialog-creating request). The application makes it with new
// and passes it to a make... call; once the request is sent (or the factory
// made it for an incoming request) the DUM owns it and deletes it after its
// dialog set is gone. Deletion is always deferred through the DUM queue, so
// code running inside one of its callbacks may end or destroy it safely.
class AppDialogSet : public Handled
{
   public:
      explicit AppDialogSet(DialogUsageManager& dum);

      // Bound: ends every usage of the set. Not bound: schedules deletion.
      virtual void end();
      // Schedules deletion (and ends the usages of a bound set silently).
      virtual void destroy();

      AppDialogSetHandle getHandle();
      // The profile of the request that made the set; null before.
      virtual std::shared_ptr<UserProfile> getUserProfile();

      // Called when a dialog of this set is created; the DUM owns the result.
      virtual AppDialog* createAppDialog(const SipMessage& msg);
      // For a set made for an incoming request: the profile to answer with.
      // Default: the master profile.
      virtual std::shared_ptr<UserProfile> selectUASUserProfile(const SipMessage& msg);

      // The first 2xx of the set arrives on the dialog of `answering`: the
      // application dialog that should hold that dialog from now on. The DUM
      // then swaps the two dialogs' application dialogs (the caller updates
      // what it kept about them here). Null or `answering`: no swap.
      virtual AppDialog* answeringForkAppDialog(AppDialog* answering, const SipMessage& response);

      // The set's request has been sent (or received): the DUM owns it.
      bool isAttached() const { return mAttached; }

   protected:
      // Only the DUM deletes a set (through its queue).
      ~AppDialogSet() override;

      DialogUsageManager& mDum;

   private:
      friend class DialogSet;
      friend class DialogUsageManager;
      friend struct AppDialogSetDeleter;

      DialogSet* mDialogSet = nullptr;
      std::shared_ptr<UserProfile> mUserProfile;
      bool mAttached = false;
      bool mDestroyScheduled = false;
      // The REFER subscription that hears how the set's INVITE goes.
      ServerSubscriptionHandle mReferProgress;
};

// Makes the AppDialogSet for an incoming dialog-creating request.
class AppDialogSetFactory
{
   public:
      virtual ~AppDialogSetFactory() = default;
      // The DUM owns the result.
      virtual AppDialogSet* createAppDialogSet(DialogUsageManager& dum, const SipMessage& msg);
};

} // namespace resip
