/*
 * Turns a 3xx to an INVITE into the next request to send, rewriting the caller's request in place.
 * Both lists last across calls: new Contacts join the targets left from earlier answers, and a
 * target moves to mTried when its turn comes, so a later 3xx cannot bring it back.
 */
#include "resip/dum/RedirectManager.hxx"

#include "resip/dum/InviteTimers.hxx"
#include "resip/dum/ReadOr.hxx"
#include "resip/dum/RedirectHandler.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"

#include <algorithm>
#include <cstdlib>

namespace resip
{

namespace
{
double qOf(const NameAddr& contact)
{
   // Without a q the Contact ranks highest, as 1.0.
   if (!contact.exists(p_q)) return 1.0;
   const Data& text = contact.param(p_q);
   char* end = nullptr;
   const double q = std::strtod(text.c_str(), &end);
   if (end == text.c_str() || q < 0 || q > 1) return 1.0;
   return q;
}
} // namespace

bool RedirectManager::known(const Uri& uri) const
{
   const auto same = [&](const Uri& u) { return u == uri; };
   return std::any_of(mTried.begin(), mTried.end(), same) ||
          std::any_of(mTargets.begin(), mTargets.end(), [&](const Target& t) { return t.uri == uri; });
}

bool RedirectManager::handle(AppDialogSetHandle set, SipMessage& request, const SipMessage& response,
                             RedirectHandler* handler)
{
   // The first 3xx records the original target before the Request-URI is overwritten below.
   if (mTried.empty()) mTried.push_back(request.header(h_RequestLine).uri());
   if (handler) handler->onRedirectReceived(set, response);
   if (response.exists(h_Contacts))
   {
      forEachReadable(response.header(h_Contacts), "Contact", [&](const NameAddr& contact) {
         if (contact.isAllContacts() || known(contact.uri())) return;
         // Tried and waiting targets count together, so the limit holds over the whole chain of
         // redirects, not per answer.
         if (mTried.size() + mTargets.size() >= InviteTimers::MaxRedirectTargets) return;
         mTargets.push_back(Target{contact.uri(), qOf(contact)});
      });
      // Stable, so q 0.5, 1.0, 0.5 becomes 1.0 and then the two 0.5 in arrival order.
      std::stable_sort(mTargets.begin(), mTargets.end(), [](const Target& a, const Target& b) { return a.q > b.q; });
   }
   while (!mTargets.empty())
   {
      Target next = mTargets.front();
      mTargets.erase(mTargets.begin());
      mTried.push_back(next.uri);
      request.header(h_RequestLine).uri() = next.uri;
      request.header(h_CSeq).sequence() += 1;
      request.header(h_Vias).front().param(p_branch) = MessageFactory::computeBranch();
      // The handler sees the request already rewritten, so a skipped target still uses up a CSeq:
      // from 1, one skip means the next goes out with 3.
      if (!handler || handler->onTryingNextTarget(set, request)) return true;
      StackLog(LogLevel::Info, "redirect target " << next.uri << " skipped by the application");
   }
   return false;
}

} // namespace resip
