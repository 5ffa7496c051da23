#pragma once

#include "resip/dum/DumCommand.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/stack/SourceInterfaceQuery.hxx"

#include <memory>

namespace resip
{

class DialogUsageManager;
class SipMessage;
class UserProfile;

// Asks the stack for the local address towards the profile's outbound
// proxy (else its default From's host), through
// SipStack::determineSourceInterface. On success it comes back through the
// DUM's queue with getResult() set; the call layer's subclass does the work
// in executeCommand(). A target that cannot be reached never comes back.
class DetermineSrcInterfaceCmd : public DumCommand, public SourceInterfaceQuery
{
   public:
      DetermineSrcInterfaceCmd(DialogUsageManager& dum, std::shared_ptr<UserProfile> profile);

      void executeCommand() override {}
      std::unique_ptr<Message> clone() const override { return nullptr; }
      std::ostream& encode(std::ostream& os) const override { return os; }
      std::ostream& encodeBrief(std::ostream& os) const override { return os; }

      DialogUsageManager& getDum() const { return mDum; }
      const std::shared_ptr<SipMessage>& getMessage() const { return mMessage; }
      const std::shared_ptr<UserProfile>& getProfile() const { return mProfile; }
      const Data& getResult() const { return mResult; }

      // As the profile stood when the command was made.
      Uri queryTarget() const override { return mTarget; }
      unsigned int queryTransportKey() const override { return mTransportKey; }
      void setQueryResult(const Data& source) override { mResult = source; }
      void complete(std::unique_ptr<SourceInterfaceQuery> self) override;

   private:
      DialogUsageManager& mDum;
      std::shared_ptr<SipMessage> mMessage;
      std::shared_ptr<UserProfile> mProfile;
      Uri mTarget;
      unsigned int mTransportKey;
      Data mResult;
};

} // namespace resip
