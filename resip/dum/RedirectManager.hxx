#pragma once

#include "resip/dum/Handles.hxx"
#include "resip/stack/Uri.hxx"

#include <vector>

namespace resip
{

class RedirectHandler;
class SipMessage;

// The targets of one INVITE's 3xx answers: Contacts are tried in
// descending q (in arrival order among equals), each at most once, the
// original target included, and no more than InviteTimers::MaxRedirectTargets.
class RedirectManager
{
   public:
      // A 3xx to `request`. True: `request` now goes to the next target
      // (CSeq + 1, new branch) and should be sent; false: no target left.
      bool handle(AppDialogSetHandle set, SipMessage& request, const SipMessage& response, RedirectHandler* handler);

   private:
      struct Target
      {
            Uri uri;
            double q = 1.0;
      };
      bool known(const Uri& uri) const;

      std::vector<Uri> mTried;
      std::vector<Target> mTargets;
};

} // namespace resip
