/*
 * Wraps a request received outside a dialog and can build an OPTIONS-style answer from the master
 * profile. Answering, expiry and removal are left to ServerRequestUsage.
 */
#include "resip/dum/ServerOutOfDialogReq.hxx"

#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/MasterProfile.hxx"
#include "resip/stack/SipMessage.hxx"

namespace resip
{

ServerOutOfDialogReq::ServerOutOfDialogReq(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& request)
   : ServerRequestUsage(dum, dialogSet, request)
{
}

ServerOutOfDialogReqHandle ServerOutOfDialogReq::getHandle()
{
   return ServerOutOfDialogReqHandle(mDum, getHandledId());
}

// Only builds the response: the caller may still change it and must pass it to send(), or the
// request stays unanswered.
std::shared_ptr<SipMessage> ServerOutOfDialogReq::answerOptions()
{
   auto response = accept(200);
   const auto& master = mDum.getMasterProfile();
   // Without a master profile the answer is a plain 200 with no capability headers added here.
   if (!master) return response;
   for (MethodTypes m : master->getSupportedMethods()) response->header(h_Allows).push_back(Token(getMethodName(m)));
   for (const Mime& type : master->getSupportedMimeTypes(INVITE)) response->header(h_Accepts).push_back(type);
   for (const Token& language : master->getSupportedLanguages()) response->header(h_AcceptLanguages).push_back(language);
   for (const Token& tag : master->getSupportedOptionTags()) response->header(h_Supporteds).push_back(tag);
   return response;
}

} // namespace resip
