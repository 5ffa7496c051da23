/*
 * Carries the events of one client subscription from the dialog-usage manager to the UserAgent,
 * which knows it by a numeric handle. The object enters itself in the UserAgent's table when built
 * and leaves it when destroyed. Pending, active and extension updates share one path: screen a
 * dialog-info body, answer the NOTIFY, then hand on a body that differs from the last one. After
 * end(), updates are still answered but no longer reported, while the termination is reported in
 * either case.
 */
#include "recon/UserAgentClientSubscription.hxx"

#include "logging/Logger.h"
#include "resip/dum/ClientSubscription.hxx"
#include "resip/stack/SipMessage.hxx"

#include <algorithm>
#include <cctype>
#include <vector>

namespace recon
{

namespace
{

bool isDialogInfoType(const resip::SipMessage& msg)
{
   // Without a Content-Type the message counts as another type, so its body is never screened.
   if (!msg.exists(resip::h_ContentType)) return false;
   const resip::Mime& type = msg.header(resip::h_ContentType);
   return type.type().isEqualNoCase("application") && type.subType().isEqualNoCase("dialog-info+xml");
}

bool isNameChar(char c)
{
   // The cast matters because isalnum is undefined for negative char values, which bytes above 127
   // can be. The colon counts, so a prefix stays part of the name.
   return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':';
}

bool isBlank(char c)
{
   return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

UserAgentClientSubscription::UserAgentClientSubscription(UserAgent& userAgent, resip::DialogUsageManager& dum,
                                                         SubscriptionHandle handle)
   : resip::AppDialogSet(dum), mUserAgent(userAgent), mHandle(handle)
{
   // The table keeps a bare pointer, so the destructor has to take the entry out again.
   mUserAgent.registerSubscription(mHandle, this);
}

UserAgentClientSubscription::~UserAgentClientSubscription()
{
   mUserAgent.unregisterSubscription(mHandle);
}

void UserAgentClientSubscription::end()
{
   if (mEnded) return;
   // Set before the base class call, so a callback arriving during it already sees the
   // subscription as ended.
   mEnded = true;
   resip::AppDialogSet::end();
}

void UserAgentClientSubscription::onNewSubscription(resip::ClientSubscriptionHandle, const resip::SipMessage& notify)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info,
                  "onNewSubscription(ClientSubscriptionHandle): handle=" << mHandle << ", " << notify.brief());
   // Once ended, only the termination is reported.
   if (mEnded) return;
   mUserAgent.onSubscriptionCreated(mHandle, notify);
}

void UserAgentClientSubscription::onUpdatePending(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify,
                                                  bool)
{
   onUpdate("onUpdatePending(ClientSubscriptionHandle): handle=", h, notify);
}

void UserAgentClientSubscription::onUpdateActive(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify,
                                                 bool)
{
   onUpdate("onUpdateActive(ClientSubscriptionHandle): handle=", h, notify);
}

void UserAgentClientSubscription::onUpdateExtension(resip::ClientSubscriptionHandle h,
                                                    const resip::SipMessage& notify, bool)
{
   onUpdate("onUpdateExtension(ClientSubscriptionHandle): handle=", h, notify);
}

void UserAgentClientSubscription::onUpdate(const char* what, resip::ClientSubscriptionHandle h,
                                           const resip::SipMessage& notify)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, what << mHandle << ", " << notify.brief());
   // An empty body declared as dialog-info is refused too, since it has no root element. After
   // end() the check is skipped and the NOTIFY is accepted.
   if (!mEnded && isDialogInfoType(notify) && !isDialogInfoDocument(notify.getRawBody().view()))
   {
      // The subscription goes on; the notifier hears that this state was
      // not taken.
      ORVN_STACK_LOG(Orvane::LogLevel::Warning,
                     "subscription " << mHandle << ": NOTIFY with a malformed dialog-info body refused");
      h->rejectUpdate(400, "Malformed dialog-info body");
      return;
   }
   h->acceptUpdate();
   if (mEnded)
   {
      h->end();
      return;
   }
   reportBody(notify);
}

void UserAgentClientSubscription::reportBody(const resip::SipMessage& notify)
{
   const resip::Data body = notify.getRawBody();
   if (body.empty()) return;
   const std::uint64_t hash = body.hash();
   // Only the latest body is remembered: A, A, B, A is reported as A, B, A. An empty body leaves
   // the stored hash as it was.
   if (hash == mLastBodyHash) return;
   mLastBodyHash = hash;
   mUserAgent.onSubscriptionNotify(mHandle, body);
}

void UserAgentClientSubscription::onTerminated(resip::ClientSubscriptionHandle, const resip::SipMessage* msg)
{
   // Reported status: 408 when there is no message, the response's own code and reason when there
   // is one (403 stays 403), and 0 with "Terminated" for a request.
   unsigned int status = 408;
   resip::Data reason = "Terminated";
   if (msg)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info,
                     "onTerminated(ClientSubscriptionHandle): handle=" << mHandle << ", " << msg->brief());
      if (msg->isResponse())
      {
         status = static_cast<unsigned int>(msg->header(resip::h_StatusLine).statusCode());
         reason = msg->header(resip::h_StatusLine).reason();
      }
      else
      {
         // The last body goes out before the termination, even after end(). A malformed
         // dialog-info body is left out, but the termination is still reported.
         if (!isDialogInfoType(*msg) || isDialogInfoDocument(msg->getRawBody().view())) reportBody(*msg);
         status = 0;
      }
   }
   else
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "onTerminated(ClientSubscriptionHandle): handle=" << mHandle);
   }
   mUserAgent.onSubscriptionTerminated(mHandle, status, reason);
}

int UserAgentClientSubscription::onRequestRetry(resip::ClientSubscriptionHandle, int retrySeconds,
                                                const resip::SipMessage& response)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info,
                  "onRequestRetry(ClientSubscriptionHandle): handle=" << mHandle << ", " << response.brief());
   // Any negative wait becomes -1 instead of going through the cap. With an interval of 60, a wait
   // of 300 becomes 60 and 20 stays 20.
   if (retrySeconds < 0) return -1;
   return std::min(retrySeconds, mUserAgent.getMasterProfile()->subscriptionRetryInterval());
}

bool UserAgentClientSubscription::isDialogInfoDocument(std::string_view body)
{
   // Enough XML to know the document is whole: nesting, quoting, one root
   // named dialog-info (any prefix). Declarations other than the XML one
   // have no place in it.
   constexpr std::size_t MaxDepth = 64;
   // Names of the elements still open, innermost last; they are views into `body`.
   std::vector<std::string_view> open;
   bool rootSeen = false;
   std::size_t i = 0;
   while (i < body.size())
   {
      if (body[i] != '<')
      {
         // Outside the root only blanks may stand, so even a leading byte-order mark is refused.
         if (open.empty() && !isBlank(body[i])) return false;
         ++i;
         continue;
      }
      const std::string_view rest = body.substr(i);
      // Gives the index just past `end`, or npos when it is missing. Callers start the search
      // behind the opening mark, so its characters cannot also count towards the closing one.
      const auto skipTo = [&](std::string_view end, std::size_t from) {
         const std::size_t at = body.find(end, from);
         return at == std::string_view::npos ? at : at + end.size();
      };
      std::size_t next = std::string_view::npos;
      if (rest.starts_with("<?")) next = skipTo("?>", i + 2);
      else if (rest.starts_with("<!--")) next = skipTo("-->", i + 4);
      else if (rest.starts_with("<![CDATA["))
      {
         if (open.empty()) return false;
         next = skipTo("]]>", i + 9);
      }
      else if (rest.starts_with("<!")) return false;
      if (rest.starts_with("<?") || rest.starts_with("<!"))
      {
         if (next == std::string_view::npos) return false;
         i = next;
         continue;
      }

      const bool closing = rest.starts_with("</");
      std::size_t j = i + (closing ? 2 : 1);
      const std::size_t nameStart = j;
      while (j < body.size() && isNameChar(body[j])) ++j;
      if (j == nameStart) return false;
      const std::string_view name = body.substr(nameStart, j - nameStart);
      char quote = 0;
      // Looks for the end of the tag. A '>' inside quotes does not count, and only the same quote
      // character closes a quoted value.
      for (; j < body.size(); ++j)
      {
         const char c = body[j];
         if (quote)
         {
            if (c == quote) quote = 0;
         }
         else if (c == '"' || c == '\'') quote = c;
         else if (c == '<') return false;
         else if (c == '>') break;
      }
      if (j >= body.size()) return false;
      const bool selfClosing = !closing && body[j - 1] == '/';
      i = j + 1;
      if (closing)
      {
         // Names are compared with their prefix, so p:state cannot be closed by plain state.
         if (open.empty() || open.back() != name) return false;
         open.pop_back();
         continue;
      }
      if (open.empty())
      {
         if (rootSeen) return false;
         rootSeen = true;
         // For p:dialog-info the colon is at 1 and the comparison starts at 2; without a colon it
         // starts at 0.
         const std::size_t colon = name.rfind(':');
         if (name.substr(colon == std::string_view::npos ? 0 : colon + 1) != "dialog-info") return false;
      }
      // A self-closing element is never pushed, so it passes even with 64 elements open; a
      // self-closing root makes a complete document.
      if (selfClosing) continue;
      if (open.size() >= MaxDepth) return false;
      open.push_back(name);
   }
   // False for a body with only blanks or comments, and for one that stops with elements still
   // open.
   return rootSeen && open.empty();
}

} // namespace recon
