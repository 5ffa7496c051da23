/*
 * Keeps one address-of-record registered by reusing a single REGISTER message with a rising CSeq.
 * Responses enter through dispatch() and lead to onSuccessResponse() or onFailureResponse(), which
 * set mState and schedule a refresh or a retry; timers come back through the other dispatch().
 * Contacts are rebuilt from mMyContacts for refreshes, timed retries and removal. Ending sends a
 * REGISTER with expiry 0, held back while another request is unanswered. finish() is the common
 * exit: it sets mDone, which callers check after callbacks because a handler may have stopped the
 * usage.
 */
#include "resip/dum/ClientRegistration.hxx"

#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/ClientAuthManager.hxx"
#include "resip/dum/ClientRegistrationHandler.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/DumTimeout.hxx"
#include "resip/dum/KeepAliveManager.hxx"
#include "resip/dum/ReadOr.hxx"
#include "resip/dum/UserProfile.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"

#include <algorithm>
#include <ostream>
#include <utility>
#include <vector>

namespace resip
{

namespace
{

// Used when the application has set no handler, so handler() can return a reference in either
// case.
ClientRegistrationHandler& defaultRegistrationHandler()
{
   static ClientRegistrationHandler handler;
   return handler;
}

// The expiry the registrar granted our binding: our Contact's (by rinstance,
// then URI, then a sole contact), else the Expires header, else `requested`.
// Contacts that do not parse are left out.
std::uint32_t grantedExpiry(const SipMessage& response, const NameAddr& ours, std::uint32_t requested)
{
   if (response.exists(h_Contacts))
   {
      std::vector<const NameAddr*> contacts;
      forEachReadable(response.header(h_Contacts), "Contact", [&](const NameAddr& c) { contacts.push_back(&c); });
      const NameAddr* match = nullptr;
      // rinstance goes first because it does not depend on the host and port, which may differ
      // from those we hold.
      if (ours.uri().exists(p_rinstance))
      {
         for (const NameAddr* c : contacts)
         {
            if (c->uri().exists(p_rinstance) && c->uri().param(p_rinstance) == ours.uri().param(p_rinstance))
            {
               match = c;
               break;
            }
         }
      }
      if (!match)
      {
         for (const NameAddr* c : contacts)
         {
            if (c->uri().user() == ours.uri().user() && Uri::sameHost(c->uri().host(), ours.uri().host()) &&
                c->uri().port() == ours.uri().port())
            {
               match = c;
               break;
            }
         }
      }
      // Both counts must be one: if a second Contact was left out as unreadable, the remaining one
      // may not be ours.
      if (!match && contacts.size() == 1 && response.header(h_Contacts).size() == 1) match = contacts.front();
      if (match && match->exists(p_expires))
      {
         // A match without its own expires parameter falls through to the Expires header below.
         return readOr("Contact expires", MalformedExpiry, [&] { return match->param(p_expires); });
      }
   }
   if (response.exists(h_Expires))
   {
      return readOr("Expires", MalformedExpiry, [&] { return response.header(h_Expires).value(); });
   }
   return requested;
}

// Retry-After seconds; 0 when absent or unreadable.
std::uint32_t retryAfterOf(const SipMessage& response)
{
   if (!response.exists(h_RetryAfter)) return 0;
   return readOr("Retry-After", 0u, [&] { return response.header(h_RetryAfter).value(); });
}

} // namespace

ClientRegistration::ClientRegistration(DialogUsageManager& dum, DialogSet& dialogSet,
                                       std::shared_ptr<SipMessage> request)
   : NonDialogUsage(dum, dialogSet), mLastRequest(std::move(request))
{
   mAor = mLastRequest->header(h_To).uri().getAor();
   if (mLastRequest->exists(h_Contacts))
   {
      for (const NameAddr& c : mLastRequest->header(h_Contacts)) mMyContacts.push_back(c);
   }
   // Without an Expires header an hour is asked for; 423 responses and requestRefresh() can change
   // this later.
   mExpires = mLastRequest->exists(h_Expires) ? mLastRequest->header(h_Expires).value() : 3600;
}

ClientRegistration::~ClientRegistration()
{
   dropFlow();
}

ClientRegistrationHandle ClientRegistration::getHandle()
{
   return ClientRegistrationHandle(mDum, getHandledId());
}

ClientRegistrationHandler& ClientRegistration::handler()
{
   ClientRegistrationHandler* h = mDum.getClientRegistrationHandler();
   return h ? *h : defaultRegistrationHandler();
}

void ClientRegistration::send()
{
   // mFlow is unset until a first success, and after clearNetworkAssociation(); a null pointer
   // then names no particular flow.
   mDum.sendRequest(mDialogSet, *mLastRequest, mFlow ? &*mFlow : nullptr);
}

// Turns the last request into the next one. The higher CSeq makes dispatch() ignore late responses
// to the previous one, and the new branch makes it a new transaction. Callers set state, contacts
// and expiry before this, as it sends at once.
void ClientRegistration::nextRequest()
{
   mLastRequest->header(h_CSeq).sequence()++;
   mLastRequest->header(h_Vias).front().param(p_branch) = MessageFactory::computeBranch();
   if (ClientAuthManager* auth = mDum.getClientAuthManager()) auth->addAuthentication(*mLastRequest);
   send();
}

// Rebuilding the list also drops bindings that removeStaleBindings() had added with expiry 0,
// which is why its flag is cleared here too.
void ClientRegistration::setContactsOnRequest(std::uint32_t expires)
{
   mRemovingStale = false;
   mLastRequest->remove(h_Contacts);
   for (const NameAddr& c : mMyContacts) mLastRequest->header(h_Contacts).push_back(c);
   mLastRequest->header(h_Expires).value() = expires;
}

void ClientRegistration::scheduleTimer(int type, std::uint64_t ms)
{
   // The new number outdates any timer still running, since dispatch() accepts only the latest. At
   // most one timer therefore counts at a time.
   ++mTimerSeq;
   mDum.addTimerMs(DumTimeout(static_cast<DumTimeout::Type>(type), getHandledId(), mTimerSeq), ms);
}

void ClientRegistration::dispatch(const SipMessage& msg)
{
   if (!msg.isResponse() || mDone) return;
   // Only the answer to our latest request counts.
   if (msg.header(h_CSeq).sequence() != mLastRequest->header(h_CSeq).sequence()) return;
   const int code = msg.header(h_StatusLine).statusCode();
   if (code < 200) return;
   try
   {
      // Done before the response is handled, because the expiry lookup and the stale check compare
      // against the contacts as they went out.
      noteContactsAsSent(msg);
      if (code < 300) onSuccessResponse(msg);
      else onFailureResponse(msg);
   }
   catch (const ParseException& e)
   {
      // Never silence: what cannot be read is a failure, retried as one.
      StackLog(LogLevel::Warning, *this << ": unreadable answer " << msg.brief() << ": " << e);
      if (mDone) return;
      handler().onFailure(getHandle(), msg);
      if (mDone) return;
      // Takes the same path as a rejected request, so a response that cannot be read still leads
      // to a retry or to the end of the usage.
      retryAfterFailure(msg);
   }
}

void ClientRegistration::noteContactsAsSent(const SipMessage& response)
{
   // The stack fills an empty Contact host and port as it fills the Via's
   // sent-by, on its own copy; the answer's Via is ours, so it tells.
   if (!response.exists(h_Vias) || response.header(h_Vias).empty()) return;
   const Via& via = response.header(h_Vias).front();
   if (via.sentHost().empty()) return;
   mSentContacts = mMyContacts;
   for (NameAddr& contact : mSentContacts)
   {
      if (contact.isAllContacts() || !contact.uri().isSip() || !contact.uri().host().empty()) continue;
      contact.uri().setHost(via.sentHost());
      // A port given in the Contact is kept; only 0, meaning none, is filled in from the Via.
      if (contact.uri().port() == 0) contact.uri().setPort(via.sentPort());
   }
}

void ClientRegistration::onSuccessResponse(const SipMessage& response)
{
   // Checked first: once we are removing, a success means the binding is gone, and no new refresh
   // may be scheduled.
   if (mState == Removing)
   {
      handler().onRemoved(getHandle(), response);
      finish();
      return;
   }
   mAllContacts.clear();
   if (response.exists(h_Contacts))
   {
      forEachReadable(response.header(h_Contacts), "Contact", [this](const NameAddr& c) { mAllContacts.push_back(c); });
   }
   if (mEndPending)
   {
      // end() came while this request was out: remove the binding now.
      unregister();
      return;
   }
   const std::uint32_t requested = mExpires;
   const Contacts& ours = contactsAsSent();
   // The granted time only sets the refresh timer. mExpires keeps what we ask for, so a shorter
   // grant does not shrink the next request.
   const std::uint32_t granted = ours.empty() ? requested : grantedExpiry(response, ours.front(), requested);
   mState = Registered;

   // The registrar's address becomes our flow, kept open when asked to.
   mFlow = response.getSource();
   const auto& profile = mDialogSet.getUserProfile();
   if (KeepAliveManager* keepAlive = mDum.getKeepAliveManager(); keepAlive && profile && !mKeepAliveAdded)
   {
      // Streams and datagrams have separate intervals in the profile; zero or less means no
      // keepalive.
      const bool stream = mFlow->getType() != UDP;
      const int interval = stream ? profile->getKeepAliveTimeForStream() : profile->getKeepAliveTimeForDatagram();
      if (interval > 0)
      {
         keepAlive->add(*mFlow, interval, stream);
         mKeepAliveAdded = true;
      }
   }

   if (granted > 0)
   {
      // Refreshes a tenth of the lifetime early, but at least 5 s. Granted 3600 gives a margin of
      // 360 and a refresh after 3240 s; 30 gives 5 and 25 s. When the margin would use up the
      // whole time, half is taken: 4 gives 2 s, and 1 is held at 1 s.
      const std::uint64_t margin = std::max<std::uint64_t>(5, granted / 10);
      const std::uint64_t delay = granted > margin ? granted - margin : std::max<std::uint64_t>(1, granted / 2);
      scheduleTimer(DumTimeout::Registration, delay * 1000);
   }
   // Read and cleared before the handler runs, since a refresh started from there would clear the
   // flag and lose the answer.
   const bool removedStale = std::exchange(mRemovingStale, false);
   // The refresh timer is already set here, so a handler that ends the registration also cancels
   // it. The checks below cover what the handler may have done.
   handler().onSuccess(getHandle(), response);
   // Once per answer that lists them, so a registrar that keeps them anyway
   // is not asked again and again.
   if (!removedStale && !mDone && !mEnding && !mEndPending && mState == Registered) removeStaleBindings();
}

void ClientRegistration::removeStaleBindings()
{
   // Our rinstance at another address: a binding a refresh from a new
   // network left behind, which would keep drawing requests to an address
   // we no longer have until it expires.
   const Contacts& ours = contactsAsSent();
   if (ours.empty() || !ours.front().uri().exists(p_rinstance)) return;
   // Without the address the stack wrote, ours cannot be told apart.
   if (std::any_of(ours.begin(), ours.end(), [](const NameAddr& o) { return o.uri().host().empty(); })) return;
   const Data& rinstance = ours.front().uri().param(p_rinstance);
   Contacts stale;
   for (const NameAddr& c : mAllContacts)
   {
      // A binding with another rinstance, or with none, is not known to be ours and is left alone.
      if (!c.uri().exists(p_rinstance) || c.uri().param(p_rinstance) != rinstance) continue;
      const bool current = std::any_of(ours.begin(), ours.end(), [&](const NameAddr& o) {
         return Uri::sameHost(o.uri().host(), c.uri().host()) && o.uri().port() == c.uri().port();
      });
      if (!current) stale.push_back(c);
   }
   if (stale.empty()) return;
   StackLog(LogLevel::Info, "removing " << stale.size() << " stale binding(s) of " << *this);
   // This request refreshes our own binding as well, so the timer just scheduled is not needed;
   // the next success sets a new one.
   cancelTimer();
   mState = Refreshing;
   setContactsOnRequest(mExpires);
   for (NameAddr& c : stale)
   {
      // Expiry 0 on the single Contact removes that binding, while our own contacts in the same
      // request go by the Expires header.
      c.param(p_expires) = 0;
      mLastRequest->header(h_Contacts).push_back(c);
   }
   // Has to follow setContactsOnRequest(), which clears it.
   mRemovingStale = true;
   nextRequest();
}

void ClientRegistration::onFailureResponse(const SipMessage& response)
{
   const int code = response.header(h_StatusLine).statusCode();
   if (code == 423 && response.exists(h_MinExpires) && mState != Removing)
   {
      // Unreadable: no better interval to ask for, a plain failure.
      const std::uint32_t minExpires =
         readOr("Min-Expires", 0u, [&] { return response.header(h_MinExpires).value(); });
      // Only a larger value is worth another try, which also stops a loop: from 60, a minimum of
      // 300 raises mExpires to 300, and a second 423 with 300 is handled as a plain failure.
      if (minExpires > mExpires)
      {
         StackLog(LogLevel::Info, "registrar wants at least " << minExpires << " s for " << mAor);
         mExpires = minExpires;
         mLastRequest->header(h_Expires).value() = mExpires;
         nextRequest();
         return;
      }
   }
   // Applies to a 408 or 503 that did not come from the network. The application decides: 0
   // retries now, a positive number retries after that many seconds, and a negative one continues
   // as an ordinary failure.
   if ((code == 408 || code == 503) && !response.isFromWire() && mState != Removing)
   {
      // The header value is unsigned 32-bit and the callback takes an int, so larger values are
      // capped at the largest int.
      const int retryAfter = static_cast<int>(std::min<std::uint32_t>(retryAfterOf(response), 0x7fffffff));
      const int answer = handler().onRequestRetry(getHandle(), retryAfter, response);
      if (mDone) return;
      if (answer == 0)
      {
         nextRequest();
         return;
      }
      if (answer > 0)
      {
         // Remembers whether the binding was being added or refreshed, so the timer can return to
         // the matching state.
         mState = mState == Adding || mState == RetryAdding ? RetryAdding : RetryRefreshing;
         scheduleTimer(DumTimeout::RegistrationRetry, static_cast<std::uint64_t>(answer) * 1000);
         return;
      }
   }
   handler().onFailure(getHandle(), response);
   if (mDone) return;
   retryAfterFailure(response);
}

void ClientRegistration::retryAfterFailure(const SipMessage& response)
{
   if (handler().isAppInBackground(getHandle()))
   {
      StackLog(LogLevel::Info, "app in backgroud skip retry registration");
      return;
   }
   const auto& profile = mDialogSet.getUserProfile();
   int interval = profile ? profile->getDefaultRegistrationRetryTime() : 0;
   // A Retry-After that is present and not 0 replaces the profile's interval, whether longer or
   // shorter: with 60 in the profile and 120 in the response, the retry comes after 120 s.
   if (const std::uint32_t retryAfter = retryAfterOf(response); retryAfter != 0)
   {
      interval = static_cast<int>(std::min<std::uint32_t>(retryAfter, 0x7fffffff));
   }
   const bool ending = mEnding || mEndPending || mState == Removing;
   if (interval <= 0 || ending || (mState != Adding && mState != Refreshing))
   {
      // A failed removal is also reported as removed, because the usage ends here and no further
      // attempt follows.
      if (ending) handler().onRemoved(getHandle(), response);
      finish();
      return;
   }
   mState = mState == Adding ? RetryAdding : RetryRefreshing;
   StackLog(LogLevel::Info, "retrying " << *this << " in " << interval << " s");
   scheduleTimer(DumTimeout::RegistrationRetry, static_cast<std::uint64_t>(interval) * 1000);
}

void ClientRegistration::dispatch(const DumTimeout& timeout)
{
   // Cancelled or replaced timers may still arrive; their older number gives them away.
   if (mDone || timeout.seq() != mTimerSeq) return;
   if (timeout.type() == DumTimeout::Registration)
   {
      if (mState == Registered) requestRefresh();
      return;
   }
   if (timeout.type() == DumTimeout::RegistrationRetry && (mState == RetryAdding || mState == RetryRefreshing))
   {
      mState = mState == RetryAdding ? Adding : Refreshing;
      // The contacts are set afresh, so a retry does not repeat expiry-0 entries from a failed
      // removal of stale bindings.
      setContactsOnRequest(mExpires);
      nextRequest();
   }
}

// Serves both the refresh timer and direct calls. A waiting retry is replaced by this request,
// while one already in progress makes the call a no-op.
void ClientRegistration::requestRefresh(int expires)
{
   if (mDone || mEnding) return;
   const bool retryScheduled = mState == RetryAdding || mState == RetryRefreshing;
   if (retryScheduled)
   {
      cancelTimer();
   }
   else if (mState != Registered)
   {
      StackLog(LogLevel::Info, "a request is already in progress, no need to refresh " << *this);
      return;
   }
   // The application can refuse; the registration is then ended, not merely left to expire.
   if (!handler().onRefreshRequired(getHandle(), *mLastRequest))
   {
      StackLog(LogLevel::Info, "application doesn't want to refresh " << *this);
      end();
      return;
   }
   if (handler().isAppInBackground(getHandle()))
   {
      StackLog(LogLevel::Info, "app in backgroud skip refresh registration");
      return;
   }
   StackLog(LogLevel::Info, "requesting refresh of " << *this);
   cancelTimer();
   mState = Refreshing;
   // Zero or a negative number keeps the interval used so far; a positive one also holds for later
   // refreshes.
   if (expires > 0) mExpires = static_cast<std::uint32_t>(expires);
   setContactsOnRequest(mExpires);
   nextRequest();
}

void ClientRegistration::end()
{
   if (mDone || mEnding) return;
   if (mState == Adding || mState == Refreshing)
   {
      // Wait for the answer, then remove what it bound.
      mEndPending = true;
      return;
   }
   unregister();
}

// Sends our contacts with Expires 0. mEnding turns away further refreshes and calls to end(), and
// the Removing state makes a success lead to onRemoved().
void ClientRegistration::unregister()
{
   mEnding = true;
   mEndPending = false;
   cancelTimer();
   mState = Removing;
   StackLog(LogLevel::Info, "removing " << *this);
   setContactsOnRequest(0);
   nextRequest();
}

// Ends the usage locally without a REGISTER, so the registrar keeps the binding until it expires.
void ClientRegistration::stopRegistering()
{
   if (mDone) return;
   StackLog(LogLevel::Info, "stop registering " << mAor);
   finish();
}

void ClientRegistration::finish()
{
   if (mDone) return;
   // Set before the clean-up, so a second call, or a message or timer arriving later, does
   // nothing.
   mDone = true;
   cancelTimer();
   dropFlow();
   mDialogSet.removeUsage(this);
}

void ClientRegistration::dropFlow()
{
   // Removes a keepalive only if this usage added one, so each add is paired with a single remove.
   if (mKeepAliveAdded && mFlow)
   {
      if (KeepAliveManager* keepAlive = mDum.getKeepAliveManager()) keepAlive->remove(*mFlow);
   }
   mKeepAliveAdded = false;
}

void ClientRegistration::clearNetworkAssociation()
{
   // Comes before the reset, as the keepalive can only be removed while mFlow still names it.
   dropFlow();
   mFlow.reset();
}

void ClientRegistration::refreshWithOverrideHost()
{
   if (mDone || mEnding) return;
   const auto& profile = mDialogSet.getUserProfile();
   if (!profile || !profile->hasOverrideHostAndPort() || mMyContacts.empty()) return;
   const Uri& o = profile->getOverrideHostAndPort();
   // Changes the last of our stored contacts and not just the request, so later refreshes and the
   // final removal use the new address too.
   Uri& uri = mMyContacts.back().uri();
   uri.setHost(o.host());
   uri.setPort(o.port());
   // Without a transport in the override, the old one is removed so that it is not combined with
   // the new host and port.
   if (o.exists(p_transport)) uri.param(p_transport) = o.param(p_transport);
   else uri.remove(p_transport);
   cancelTimer();
   mState = Refreshing;
   setContactsOnRequest(mExpires);
   nextRequest();
}

std::ostream& operator<<(std::ostream& os, ClientRegistration::State state)
{
   switch (state)
   {
      case ClientRegistration::Adding: return os << "Adding";
      case ClientRegistration::Refreshing: return os << "Refreshing";
      case ClientRegistration::Registered: return os << "Registered";
      case ClientRegistration::Removing: return os << "Removing";
      case ClientRegistration::RetryAdding: return os << "RetryAdding";
      case ClientRegistration::RetryRefreshing: return os << "RetryRefreshing";
   }
   // Reached only for a value outside the enumeration.
   return os << "?";
}

std::ostream& operator<<(std::ostream& os, const ClientRegistration& reg)
{
   // Line breaks in the address are escaped, so it cannot split a log line.
   return os << "ClientRegistration " << Log::escapeCrLf(reg.getAor()) << " " << reg.getState();
}

} // namespace resip
