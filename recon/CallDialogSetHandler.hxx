#pragma once

namespace resip
{
class SipMessage;
} // namespace resip

namespace recon
{

// The call dialog set's share of the dialog-set notifications: provisional
// answers to its INVITE that make no dialog.
class CallDialogSetHandler
{
   public:
      virtual ~CallDialogSetHandler() = default;
      virtual void onTrying(const resip::SipMessage& response) = 0;
      virtual void onNonDialogCreatingProvisional(const resip::SipMessage& response) = 0;
};

} // namespace recon
