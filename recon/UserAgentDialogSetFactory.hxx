#pragma once

#include "resip/dum/AppDialogSet.hxx"

namespace recon
{

class ConversationManager;
class UserAgent;

// Picks the application dialog set of an incoming dialog-creating request:
// a call dialog set for an INVITE, a DefaultDialogSet for anything else.
// Owned by the dialog-usage manager; SIP processing thread only.
class UserAgentDialogSetFactory : public resip::AppDialogSetFactory
{
   public:
      // `conversationManager` may be null (a user agent without calls).
      UserAgentDialogSetFactory(UserAgent& userAgent, ConversationManager* conversationManager)
         : mUserAgent(userAgent), mConversationManager(conversationManager)
      {
      }

      resip::AppDialogSet* createAppDialogSet(resip::DialogUsageManager& dum, const resip::SipMessage& msg) override;

   private:
      // The call dialog set of an incoming INVITE; null while calls cannot
      // take one.
      resip::AppDialogSet* createCallDialogSet();

      UserAgent& mUserAgent;
      ConversationManager* mConversationManager;
};

} // namespace recon
