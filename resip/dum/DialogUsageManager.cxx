/*
 * Sits between the application and the SIP stack: makes and sends requests, and hands each
 * incoming message to the dialog set it belongs to. A request made for send() waits as a pending
 * entry, which send() turns into a DialogSet in mDialogSets. Incoming work arrives through mFifo:
 * process() takes one message, dispatch() sorts it by type, and reap() then deletes finished
 * usages and empty sets, so that objects in use during a step outlive it. A plain shutdown waits
 * for mDialogSets to drain before the stack is asked to remove the DUM.
 */
#include "resip/dum/DialogUsageManager.hxx"

#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/ClientAuthManager.hxx"
#include "resip/dum/ClientPagerMessage.hxx"
#include "resip/dum/ClientInviteSession.hxx"
#include "resip/dum/DialogId.hxx"
#include "resip/dum/InviteSessionHandler.hxx"
#include "resip/dum/ServerInviteSession.hxx"
#include "resip/dum/ClientRegistration.hxx"
#include "resip/dum/ClientRegistrationHandler.hxx"
#include "resip/dum/Dialog.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/dum/DumCommandAdapter.hxx"
#include "resip/dum/DumShutdownHandler.hxx"
#include "resip/dum/DumTimeout.hxx"
#include "resip/dum/KeepAliveManager.hxx"
#include "resip/dum/MasterProfile.hxx"
#include "resip/dum/OutOfDialogHandler.hxx"
#include "resip/dum/Postable.hxx"
#include "resip/dum/ServerAuthManager.hxx"
#include "resip/dum/ServerOutOfDialogReq.hxx"
#include "resip/dum/ServerPagerMessage.hxx"
#include "resip/dum/ServerPagerMessageHandler.hxx"
#include "resip/dum/ServerSubscription.hxx"
#include "resip/dum/ServerSubscriptionHandler.hxx"
#include "resip/dum/UserAuthInfo.hxx"
#include "resip/dum/UsageUseException.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/rutil/Random.hxx"
#include "resip/stack/ConnectionCorrupted.hxx"
#include "resip/stack/ConnectionTerminated.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SdpContents.hxx"
#include "resip/stack/SipGrammar.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"
#include "resip/stack/TransactionUserMessage.hxx"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

namespace resip
{

namespace
{

// Runs the deferred deletion of an AppDialogSet on the SIP processing thread.
class DestroyAppDialogSetCommand : public DumCommandAdapter
{
   public:
      DestroyAppDialogSetCommand(HandleManager::Id id, std::map<HandleManager::Id, AppDialogSet*>& doomed)
         : mId(id), mDoomed(doomed)
      {
      }
      void executeCommand() override;
      std::ostream& encodeBrief(std::ostream& os) const override { return os << "DestroyAppDialogSet " << mId; }

   private:
      HandleManager::Id mId;
      // The DUM's own map, held by reference, so the command must not run once the DUM is gone.
      std::map<HandleManager::Id, AppDialogSet*>& mDoomed;
};

} // namespace

namespace
{
// The profile's credential for a challenge's realm.
ClientAuthManager::CredentialLookup credentialsOf(const std::shared_ptr<UserProfile>& profile)
{
   // The lambda keeps its own shared_ptr, so the profile lives as long as the lookup does. Without
   // a profile the realm is ignored and an untouched Credential comes back.
   return [profile](const Data& realm) {
      ClientAuthManager::Credential c;
      if (!profile) return c;
      const UserProfile::DigestCredential& d = profile->getDigestCredential(realm);
      c.realm = d.realm;
      c.user = d.user;
      c.password = d.password;
      c.isA1 = d.isPasswordA1Hash;
      return c;
   };
}
} // namespace

// Friend access goes through the DUM, so the deletion lives there.
struct AppDialogSetDeleter
{
      static void destroy(AppDialogSet* set) { delete set; }
};

// The entry leaves the map before the object is deleted, so whatever the deletion sets off no
// longer finds it there. A missing entry makes the command do nothing.
void DestroyAppDialogSetCommand::executeCommand()
{
   const auto it = mDoomed.find(mId);
   if (it == mDoomed.end()) return;
   AppDialogSet* set = it->second;
   mDoomed.erase(it);
   AppDialogSetDeleter::destroy(set);
}

// A default factory is in place from the start, and setAppDialogSetFactory() puts one back when
// given null, so the code for incoming requests calls mAppDialogSetFactory without a null check.
DialogUsageManager::DialogUsageManager(SipStack& stack, bool createDefaultFeatures)
   : mStack(stack), mAppDialogSetFactory(std::make_unique<AppDialogSetFactory>())
{
   if (createDefaultFeatures) StackLog(LogLevel::Warning, "default DUM features are not available; none created");
   mStack.registerTransactionUser(*this);
}

DialogUsageManager::~DialogUsageManager()
{
   // Usages and dialog sets first: they hand their application objects over.
   for (auto& [id, set] : mDialogSets) set->destroyAll();
   // Dead usages refer to their dialog set, so they go before the sets do. Destroying sets can add
   // to mDoomedAppDialogSets, which is why that map is emptied last; its queued delete commands
   // will not run any more.
   mDeadUsages.clear();
   mDialogSets.clear();
   for (Pending& p : mPending)
   {
      // An AppDialogSet that came from the caller stays the caller's while its request is unsent;
      // the ones made by addPending() are ours.
      if (p.ownsAppDialogSet) AppDialogSetDeleter::destroy(p.appDialogSet);
   }
   mPending.clear();
   auto doomed = std::move(mDoomedAppDialogSets);
   for (auto& [id, set] : doomed) AppDialogSetDeleter::destroy(set);
}

const Data& DialogUsageManager::name() const
{
   static const Data n("DialogUsageManager");
   return n;
}

void DialogUsageManager::setMasterProfile(const std::shared_ptr<MasterProfile>& profile)
{
   mMasterProfile = profile;
}

std::shared_ptr<MasterProfile>& DialogUsageManager::getMasterProfile()
{
   return mMasterProfile;
}

void DialogUsageManager::setClientAuthManager(std::unique_ptr<ClientAuthManager> manager)
{
   mClientAuthManager = std::move(manager);
}

void DialogUsageManager::setKeepAliveManager(std::unique_ptr<KeepAliveManager> manager)
{
   mKeepAliveManager = std::move(manager);
   if (mKeepAliveManager) mKeepAliveManager->setDialogUsageManager(this);
}

void DialogUsageManager::setAppDialogSetFactory(std::unique_ptr<AppDialogSetFactory> factory)
{
   mAppDialogSetFactory = factory ? std::move(factory) : std::make_unique<AppDialogSetFactory>();
}

// The pointer is stored and not owned, so the handler must stay alive while it is registered. A
// second call for the same method replaces the first, and registering null has the same effect as
// no handler.
void DialogUsageManager::addOutOfDialogHandler(MethodTypes method, OutOfDialogHandler* handler)
{
   mOutOfDialogHandlers[method] = handler;
}

OutOfDialogHandler* DialogUsageManager::getOutOfDialogHandler(MethodTypes method) const
{
   const auto it = mOutOfDialogHandlers.find(method);
   return it == mOutOfDialogHandlers.end() ? nullptr : it->second;
}

void DialogUsageManager::addClientSubscriptionHandler(const Data& eventType, ClientSubscriptionHandler* handler)
{
   mClientSubscriptionHandlers[eventType] = handler;
}

ClientSubscriptionHandler* DialogUsageManager::getClientSubscriptionHandler(const Data& eventType) const
{
   const auto it = mClientSubscriptionHandlers.find(eventType);
   return it == mClientSubscriptionHandlers.end() ? nullptr : it->second;
}

// SUBSCRIBE is matched by its Event value and REFER by the fixed key "refer", so a handler for
// REFER has to be registered under that name.
void DialogUsageManager::addServerSubscriptionHandler(const Data& eventType, ServerSubscriptionHandler* handler)
{
   mServerSubscriptionHandlers[eventType] = handler;
}

ServerSubscriptionHandler* DialogUsageManager::getServerSubscriptionHandler(const Data& eventType) const
{
   const auto it = mServerSubscriptionHandlers.find(eventType);
   return it == mServerSubscriptionHandlers.end() ? nullptr : it->second;
}

std::shared_ptr<UserProfile> DialogUsageManager::profileOrMaster(const std::shared_ptr<UserProfile>& profile)
{
   if (profile) return profile;
   if (!mMasterProfile) throw UsageUseException("no master profile set", __FILE__, __LINE__);
   return mMasterProfile;
}

std::shared_ptr<SipMessage> DialogUsageManager::makeRegistration(const NameAddr& target, AppDialogSet* appDialogSet)
{
   return makeRegistration(target, nullptr, appDialogSet);
}

// Builds the REGISTER without sending it: the AOR serves as both To and From, and the result waits
// in mPending until the application passes it to send().
std::shared_ptr<SipMessage> DialogUsageManager::makeRegistration(const NameAddr& target,
                                                                 const std::shared_ptr<UserProfile>& givenProfile,
                                                                 AppDialogSet* appDialogSet)
{
   const std::shared_ptr<UserProfile> profile = profileOrMaster(givenProfile);

   // Request-URI: the registrar's domain (the AOR without its user).
   NameAddr aor(target.uri());
   Uri requestUri = target.uri();
   requestUri.setUser(Data::Empty);
   requestUri.setPassword(Data::Empty);

   // Contact: our user at the host the transport fills in, unless an
   // override address is configured.
   Uri contactUri;
   contactUri.setScheme(target.uri().scheme().empty() ? Data("sip") : target.uri().scheme());
   contactUri.setUser(profile->hasDefaultFrom() ? profile->getDefaultFrom().uri().user() : target.uri().user());
   if (profile->hasOverrideHostAndPort())
   {
      const Uri& o = profile->getOverrideHostAndPort();
      contactUri.setHost(o.host());
      if (o.port() != 0) contactUri.setPort(o.port());
      if (o.exists(p_transport)) contactUri.param(p_transport) = o.param(p_transport);
   }
   // Our transport is the one the registrar's URI asks for.
   if (!contactUri.exists(p_transport) && target.uri().exists(p_transport))
   {
      contactUri.param(p_transport) = target.uri().param(p_transport);
   }
   NameAddr contact(contactUri);
   // A random rinstance for each REGISTER made here tells this Contact URI from another with the
   // same user and host. It goes on the URI, whereas instance id and reg-id are parameters of the
   // Contact header itself.
   if (profile->getRinstanceEnabled()) contact.uri().param(p_rinstance) = Random::getRandomHex(8);
   if (!profile->getInstanceId().empty()) contact.param(p_instance) = profile->getInstanceId();
   if (profile->getRegId() != 0) contact.param(p_regid) = static_cast<std::uint32_t>(profile->getRegId());

   std::unique_ptr<SipMessage> req = MessageFactory::makeRequest(aor, aor, contact, REGISTER);
   req->header(h_RequestLine).uri() = requestUri;
   req->header(h_Expires).value() = profile->getDefaultRegistrationTime();

   // The account's extra Contact-URI parameters, then its extra headers.
   NameAddr& c = req->header(h_Contacts).front();
   for (const auto& [paramName, value] : profile->getXContactUriParams())
   {
      // The name is written into the Contact as it stands, so one with a space or a semicolon
      // would break the header's syntax. Such a parameter is skipped and the rest are still added.
      if (!SipGrammar::isToken(paramName))
      {
         StackLog(LogLevel::Warning, "REGISTER: contact parameter name '" << Log::escapeCrLf(paramName)
                                                          << "' is not a token; left out");
         continue;
      }
      c.uri().param(ExtensionParameter(paramName)) = value;
   }
   for (const auto& [headerName, value] : profile->getXHeaders()) req->addHeader(headerName, value);
   if (profile->hasUserAgent()) req->header(h_UserAgent).setValue(profile->getUserAgent());
   addAdvertisedCapabilities(*req);
   return addPending(std::move(req), profile, appDialogSet);
}

// Handles three kinds of request: one fresh from a make method gets its dialog set here, one of an
// existing set is sent with that set's profile, and a stray one goes straight to the stack.
void DialogUsageManager::send(std::shared_ptr<SipMessage> request)
{
   if (!request) return;
   // Forget made requests that were dropped unsent.
   for (auto it = mPending.begin(); it != mPending.end();)
   {
      // mPending holds weak references, so an expired one means the application let go of the
      // request. An AppDialogSet made by addPending() goes with the entry.
      if (it->request.expired())
      {
         if (it->ownsAppDialogSet) AppDialogSetDeleter::destroy(it->appDialogSet);
         it = mPending.erase(it);
      }
      else
      {
         ++it;
      }
   }
   // Matches by identity and not by content: the application must pass the very object the make
   // method returned, since a copy would be taken for a request of an existing set or a stray.
   const auto it = std::find_if(mPending.begin(), mPending.end(),
                                [&](const Pending& p) { return p.request.lock() == request; });
   if (it == mPending.end())
   {
      // A request of an existing set (or a stray one): just send it.
      if (DialogSet* set = findDialogSet(DialogSetKey::of(*request)))
      {
         sendRequest(*set, *request);
      }
      else
      {
         mStack.send(std::make_unique<SipMessage>(*request), this);
      }
      return;
   }
   // Taken out of the list first, as destroyAppDialogSet() below also erases from mPending, and so
   // that a second send() of this request goes down the path for existing sets.
   Pending pending = std::move(*it);
   mPending.erase(it);
   if (mShuttingDown)
   {
      StackLog(LogLevel::Warning, "DUM shutting down; " << request->brief() << " not sent");
      // The call takes over the AppDialogSet even though nothing is sent. One supplied by the
      // application is deleted through a queued command, because its own code may be what called
      // send().
      if (pending.ownsAppDialogSet) AppDialogSetDeleter::destroy(pending.appDialogSet);
      else destroyAppDialogSet(pending.appDialogSet);
      return;
   }

   const DialogSetId id(*request);
   auto set = std::make_unique<DialogSet>(*this, pending.appDialogSet, id, pending.profile);
   DialogSet& ref = *set;
   // The set is in the map before anything is sent, so that a response finds it, and so does a
   // nested send() with the same Call-ID and tag.
   mDialogSets[id] = std::move(set);
   if (request->method() == REGISTER)
   {
      ref.makeClientRegistration(request).send();
   }
   else if (request->method() == INVITE)
   {
      ref.sendInvite(request);
   }
   else
   {
      if (request->method() == SUBSCRIBE) ref.setCreatorRequest(request);
      sendRequest(ref, *request);
   }
}

// Sends a copy with the set's profile applied to it. The request itself stays with its owner, who
// may send it again.
void DialogUsageManager::sendRequest(DialogSet& set, SipMessage& request, const Tuple* flow)
{
   const auto& profile = set.getUserProfile();
   // User-Agent goes into the kept request, so a retry has it already and the exists() test leaves
   // it alone. The settings that follow touch the copy alone.
   if (profile && profile->hasUserAgent() && !request.exists(h_UserAgent))
   {
      request.header(h_UserAgent).setValue(profile->getUserAgent());
   }
   auto copy = std::make_unique<SipMessage>(request);
   if (profile)
   {
      if (profile->getTransportId() > 0)
      {
         copy->setPreferredTransportKey(static_cast<unsigned int>(profile->getTransportId()));
      }
      // The account's transport port names the sent-by; the stack keeps a
      // port that is there and picks the transport bound to it.
      if (const int port = profile->getFixedTransportPort();
          port != 0 && copy->exists(h_Vias) && !copy->header(h_Vias).empty() &&
          copy->header(h_Vias).front().sentPort() == 0)
      {
         copy->header(h_Vias).front().setSentPort(port);
      }
      // Requests outside a dialog always go through the outbound proxy.
      if (profile->hasOutboundProxy() && !request.header(h_To).exists(p_tag))
      {
         copy->setForceTarget(profile->getOutboundProxy());
      }
   }
   if (flow) copy->setDestination(*flow);
   mStack.send(std::move(copy), this);
}

// True means the response is dealt with and no usage may see it; false lets dispatchSip() pass it
// on, so a challenge that cannot be answered reaches the usage as a failure.
bool DialogUsageManager::clientAuth(DialogSet& set, const SipMessage& response)
{
   if (!mClientAuthManager) return false;
   const int code = response.header(h_StatusLine).statusCode();
   if (code != 401 && code != 407) return false;
   // The one place every usage's challenges are answered.
   DialogSet::AuthRetry kept = set.findAuthRetry(response);
   if (!kept.request) return false;
   // The kept request has moved on from the one this answers. With the kept one at CSeq 5, a late
   // 401 for CSeq 4 is swallowed here; passed on, it could end a usage whose retry is still under
   // way.
   if (kept.request->header(h_CSeq).sequence() != response.header(h_CSeq).sequence()) return true;
   SipMessage& request = *kept.request;
   const auto profile = set.getUserProfile();
   const bool retry = mClientAuthManager->handle(request, response, credentialsOf(profile));
   if (!retry) return false;
   StackLog(LogLevel::Info, "answering the challenge of " << response.brief());
   kept.resend(request);
   return true;
}

DialogSet* DialogUsageManager::findDialogSet(const DialogSetId& id) const
{
   const auto it = mDialogSets.find(id);
   return it == mDialogSets.end() ? nullptr : it->second.get();
}

DialogSet* DialogUsageManager::findDialogSet(const DialogSetKey& key) const
{
   const auto it = mDialogSets.find(key);
   return it == mDialogSets.end() ? nullptr : it->second.get();
}

std::size_t DialogUsageManager::usageCount() const
{
   std::size_t n = 0;
   for (const auto& [id, set] : mDialogSets)
   {
      n += set->usageCount();
   }
   return n;
}

void DialogUsageManager::addTimerMs(const DumTimeout& timeout, std::uint64_t ms)
{
   // The stack's timer takes 32 bits, so longer times are held at 0xffffffff ms, about 49.7 days.
   // A bare cast would wrap: 4294968296 ms would turn into 1000 ms.
   mStack.post(timeout, static_cast<unsigned int>(std::min<std::uint64_t>(ms, 0xffffffffu)), this);
}

// Keeps the usage alive until reap(), since the call may come from one of its own methods, which
// still has to return. Touching the set makes that reap look at it.
void DialogUsageManager::scheduleUsageRemoval(std::unique_ptr<BaseUsage> usage)
{
   if (!usage) return;
   touch(usage->getDialogSet());
   mDeadUsages.push_back(std::move(usage));
}

// Deletes the object later, on the thread that runs process(). The flag makes repeated calls do
// nothing, and pending entries are dropped first so that no later send() makes a dialog set around
// a doomed object.
void DialogUsageManager::destroyAppDialogSet(AppDialogSet* set)
{
   if (!set || set->mDestroyScheduled) return;
   set->mDestroyScheduled = true;
   forgetPendingFor(set);
   mDoomedAppDialogSets[set->getHandledId()] = set;
   post(std::make_unique<DestroyAppDialogSetCommand>(set->getHandledId(), mDoomedAppDialogSets));
}

void DialogUsageManager::forgetPendingFor(AppDialogSet* set)
{
   mPending.erase(std::remove_if(mPending.begin(), mPending.end(),
                                 [set](const Pending& p) { return p.appDialogSet == set; }),
                  mPending.end());
}

// Runs one step: waits for a message as ms allows, dispatches it and cleans up. The return value
// says whether more is queued. An exception ends the handling of its own message and does not
// reach the caller's loop.
bool DialogUsageManager::process(int ms, Mutex* mutex)
{
   std::unique_ptr<Message> msg = mFifo.getNext(ms);
   if (msg)
   {
      std::unique_lock<Mutex> lock;
      if (mutex) lock = std::unique_lock<Mutex>(*mutex);
      try
      {
         dispatch(std::move(msg));
      }
      catch (const BaseException& e)
      {
         StackLog(LogLevel::Error, "DUM process: " << e);
      }
      catch (const std::exception& e)
      {
         StackLog(LogLevel::Error, "DUM process: " << e.what());
      }
      catch (...)
      {
         StackLog(LogLevel::Error, "DUM process: unknown exception");
      }
      mReapNeeded = true;
   }
   // Usages may also end from application calls between two steps.
   if (mReapNeeded) reap();
   return mFifo.messageAvailable();
}

// The id is stored and not a pointer, because the set may be erased before reap() gets to it.
// Touching A, B, A leaves three entries, which reap() copes with.
void DialogUsageManager::touch(const DialogSet& set)
{
   // A step touches the set it works on several times; one entry will do.
   if (mTouchedSets.empty() || mTouchedSets.back() != set.getId()) mTouchedSets.push_back(set.getId());
   mReapNeeded = true;
}

// Looks at the touched sets alone, until it has run as often as there are sets, and then walks
// them all: with 100 sets, 99 runs are short and the 100th is full. That adds about one set to the
// cost of a run, and a set that nobody touched is still found.
void DialogUsageManager::reap()
{
   mReapNeeded = false;
   // Before the sets, because a usage refers to its dialog set.
   mDeadUsages.clear();
   if (++mStepsSinceFullReap >= mDialogSets.size())
   {
      mStepsSinceFullReap = 0;
      mTouchedSets.clear();
      mSetsLookedAt += mDialogSets.size();
      for (auto it = mDialogSets.begin(); it != mDialogSets.end();)
      {
         it->second->reapDialogs();
         if (it->second->isEmpty()) it = mDialogSets.erase(it);
         else ++it;
      }
   }
   else
   {
      std::vector<DialogSetId> touched;
      // Worked off from a local, since reapDialogs() may touch sets again and grow the member. An
      // id whose set an earlier entry erased is skipped by the find.
      touched.swap(mTouchedSets);
      for (const DialogSetId& id : touched)
      {
         const auto it = mDialogSets.find(id);
         if (it == mDialogSets.end()) continue;
         ++mSetsLookedAt;
         it->second->reapDialogs();
         if (it->second->isEmpty()) mDialogSets.erase(it);
      }
   }
   checkShutdown();
}

void DialogUsageManager::dispatch(std::unique_ptr<Message> msg)
{
   if (auto* command = dynamic_cast<DumCommand*>(msg.get()))
   {
      command->executeCommand();
      return;
   }
   if (auto* sip = dynamic_cast<SipMessage*>(msg.get()))
   {
      // Ownership moves to a SipMessage pointer to the same object; without the release both
      // pointers would delete it.
      msg.release();
      dispatchSip(std::unique_ptr<SipMessage>(sip));
      return;
   }
   if (auto* timeout = dynamic_cast<DumTimeout*>(msg.get()))
   {
      dispatchTimeout(*timeout);
      return;
   }
   if (dynamic_cast<ConnectionTerminated*>(msg.get()))
   {
      StackLog(LogLevel::Detail, "connection terminated message");
      postToListeners(mTerminationListeners, std::move(msg));
      return;
   }
   if (dynamic_cast<ConnectionCorrupted*>(msg.get()))
   {
      StackLog(LogLevel::Detail, "connection corrupted message");
      postToListeners(mCorruptedListeners, std::move(msg));
      return;
   }
   if (auto* info = dynamic_cast<UserAuthInfo*>(msg.get()))
   {
      onUserAuthInfo(*info);
      return;
   }
   if (auto* tuMsg = dynamic_cast<TransactionUserMessage*>(msg.get()))
   {
      if (tuMsg->type() != TransactionUserMessage::TransactionUserRemoved || mRemoved) return;
      mRemoved = true;
      StackLog(LogLevel::Info, "DUM removed from the stack");
      if (mShutdownHandler) mShutdownHandler->onDumCanBeDeleted();
      return;
   }
   StackLog(LogLevel::Detail, "DUM dropped " << *msg);
}

void DialogUsageManager::postToListeners(std::vector<Postable*>& listeners, std::unique_ptr<Message> msg)
{
   // Posted outside the lock: a listener may (un)register from its post().
   std::vector<Postable*> copy;
   {
      // Copying the list and setting mPosting under one lock leaves no gap: a listener removed
      // before is not in the copy, and one removed afterwards makes removeListener() see mPosting
      // and wait.
      Lock lock(mListenerMutex);
      copy = listeners;
      if (copy.empty()) return;
      mPostingThread = std::this_thread::get_id();
      mPosting = true;
   }
   // Runs on an exception from post() as well. Were mPosting left true, removeListener() on
   // another thread would wait forever.
   struct Done
   {
         DialogUsageManager& dum;
         ~Done()
         {
            {
               Lock lock(dum.mListenerMutex);
               dum.mPosting = false;
            }
            dum.mListenersIdle.notify_all();
         }
   } done{*this};
   // The last listener gets the original and the others get clones, so three listeners cost two
   // clones. Using back() relies on the early return for an empty list.
   for (std::size_t i = 0; i + 1 < copy.size(); ++i) copy[i]->post(msg->clone());
   copy.back()->post(std::move(msg));
}

void DialogUsageManager::dispatchTimeout(const DumTimeout& timeout)
{
   if (timeout.type() == DumTimeout::KeepAlive)
   {
      if (mKeepAliveManager) mKeepAliveManager->process(timeout);
      return;
   }
   // The id may name a usage or an AppDialogSet. If getHandled() gives null, both casts do too,
   // and the timeout is dropped.
   Handled* target = getHandled(timeout.target());
   if (auto* usage = dynamic_cast<BaseUsage*>(target))
   {
      touch(usage->getDialogSet());
      usage->dispatch(timeout);
      return;
   }
   // Timers of a whole dialog set name its application dialog set.
   if (auto* app = dynamic_cast<AppDialogSet*>(target))
   {
      // An AppDialogSet can exist without a dialog set, as it does between the make call and
      // send().
      if (!app->mDialogSet) return;
      touch(*app->mDialogSet);
      app->mDialogSet->dispatch(timeout);
   }
}

void DialogUsageManager::dispatchSip(std::unique_ptr<SipMessage> msg)
{
   if (msg->isResponse())
   {
      DialogSet* set = findDialogSet(DialogSetKey::of(*msg));
      if (!set)
      {
         processSipMessage(std::move(msg));
         return;
      }
      // Before any work on the set, so that reap() looks at it even when the handling throws.
      touch(*set);
      if (clientAuth(*set, *msg)) return;
      set->dispatch(*msg);
      return;
   }
   if (!passServerAuth(msg)) return;
   routeRequest(std::move(msg));
}

void DialogUsageManager::routeRequest(std::unique_ptr<SipMessage> msg)
{
   // Whatever goes wrong, the request gets its final answer and nothing
   // made for it stays behind: an unanswered request holds its server
   // transaction, and a kept dialog set holds memory, until restart.
   mSetsOfThisRequest.clear();
   // Alive in `msg` or, once a new session keeps it, in `shared`.
   const SipMessage& request = *msg;
   // Declared outside the try so that the request reference still has an owner in the catch block
   // after takeRequest() has moved msg away.
   std::shared_ptr<const SipMessage> shared;
   bool taken = false;
   try
   {
      const bool answerable = request.method() != ACK && request.method() != CANCEL;
      if (const Headers::Type bad = answerable ? malformedHeader(request) : Headers::UNKNOWN; bad != Headers::UNKNOWN)
      {
         StackLog(LogLevel::Warning, "refused " << request.brief() << ": malformed " << Headers::getHeaderName(bad));
         respond(request, 400, "Malformed " + Headers::getHeaderName(bad));
         return;
      }
      taken = takeRequest(msg, shared);
   }
   catch (const std::exception& e)
   {
      // A header that does not parse is the sender's fault and gives 400; any other exception
      // gives 500.
      const auto* parse = dynamic_cast<const ParseException*>(&e);
      StackLog(LogLevel::Warning, "refused " << request.brief() << ": " << e.what());
      dropSetsOfThisRequest();
      if (request.method() != ACK && request.method() != CANCEL)
      {
         // Reason phrases never carry peer bytes: only a known header name.
         const Headers::Type type = parse ? Headers::getType(parse->getContext()) : Headers::UNKNOWN;
         // For example, a ParseException whose context is Contact gives 400 with "Malformed
         // Contact", while a context that is no known header name gives 400 without a reason of
         // ours.
         if (type != Headers::UNKNOWN) respond(request, 400, "Malformed " + Headers::getHeaderName(type));
         else respond(request, parse ? 400 : 500);
      }
      return;
   }
   mSetsOfThisRequest.clear();
   if (!taken) processSipMessage(std::move(msg));
}

// True when the request has been handled or answered. On false, owner still holds the message; it
// is moved away just for a new INVITE, which returns true or throws.
bool DialogUsageManager::takeRequest(std::unique_ptr<SipMessage>& owner, std::shared_ptr<const SipMessage>& shared)
{
   SipMessage& msg = *owner;
   // Requests inside one of our dialogs.
   if (msg.header(h_To).exists(p_tag))
   {
      // A request with a To tag but no matching set is not answered here: it falls through to
      // false, and processSipMessage() gives it 481 unless it is an ACK or a CANCEL.
      if (DialogSet* set = findDialogSet(DialogSetKey::of(msg)))
      {
         touch(*set);
         set->dispatch(msg);
         return true;
      }
   }
   if (mShuttingDown && msg.method() == INVITE && !msg.header(h_To).exists(p_tag))
   {
      respond(msg, 480);
      return true;
   }
   if (msg.method() == CANCEL && onIncomingCancel(msg)) return true;
   if (msg.method() == INVITE && !msg.header(h_To).exists(p_tag) && mInviteSessionHandler)
   {
      // The session will share the request. The pointer belongs to routeRequest(), so the message
      // lives on there even if onIncomingInvite() throws.
      shared = std::move(owner);
      onIncomingInvite(shared);
      return true;
   }
   return !msg.header(h_To).exists(p_tag) && dispatchNewRequest(msg);
}

namespace
{
// Header values are parsed when they are read, so reading one is the test. An absent header counts
// as good.
template <class T, Headers::Type Ty>
bool parses(const SipMessage& msg, const SingleHeader<T, Ty>& tag)
{
   if (!msg.exists(tag)) return true;
   try
   {
      (void)msg.header(tag);
      return true;
   }
   catch (const ParseException&)
   {
      return false;
   }
}

template <class T, Headers::Type Ty>
bool parses(const SipMessage& msg, const MultiHeader<T, Ty>& tag)
{
   if (!msg.exists(tag)) return true;
   try
   {
      for (const T& value : msg.header(tag)) (void)value;
      return true;
   }
   catch (const ParseException&)
   {
      return false;
   }
}
} // namespace

// Returns the first header found bad, or UNKNOWN when the checked ones parse. Testing them here
// keeps a usage from meeting the exception half way, with a dialog already made.
Headers::Type DialogUsageManager::malformedHeader(const SipMessage& msg)
{
   // The headers the usages read from a request of this method, parsed
   // before any usage is made for it.
   Headers::Type bad = Headers::UNKNOWN;
   const auto check = [&](const auto& tag) {
      // Once one is bad the later checks are skipped: a SUBSCRIBE with both Event and Expires
      // broken is reported for Event.
      if (bad == Headers::UNKNOWN && !parses(msg, tag)) bad = std::decay_t<decltype(tag)>::type;
   };
   const MethodTypes method = msg.method();
   check(h_Contacts);
   check(h_RecordRoutes);
   check(h_Requires);
   check(h_Supporteds);
   if (method == INVITE || method == UPDATE)
   {
      check(h_SessionExpires);
      check(h_MinSE);
   }
   if (method == INVITE)
   {
      check(h_Replaces);
      check(h_ReferredBy);
   }
   if (method == SUBSCRIBE || method == NOTIFY)
   {
      check(h_Event);
      check(h_Expires);
      check(h_SubscriptionState);
   }
   if (method == REFER)
   {
      check(h_ReferTo);
      check(h_ReferredBy);
      check(h_ReferSub);
   }
   if (method == PRACK) check(h_RAck);
   return bad;
}

void DialogUsageManager::dropSetsOfThisRequest()
{
   std::vector<DialogSetId> ids;
   // Swapped out first, so that nothing destroyAll() sets off can change the list during the loop.
   ids.swap(mSetsOfThisRequest);
   for (const DialogSetId& id : ids)
   {
      const auto it = mDialogSets.find(id);
      if (it == mDialogSets.end()) continue;
      it->second->destroyAll();
      mDialogSets.erase(it);
   }
   mReapNeeded = true;
}

// The last stop for what nobody took: a request with a To tag gets 481, one without gets 405 or
// 501, and responses, ACK and CANCEL are logged and dropped.
void DialogUsageManager::processSipMessage(std::unique_ptr<SipMessage> msg)
{
   if (msg->isRequest() && msg->method() != ACK && msg->method() != CANCEL && msg->header(h_To).exists(p_tag))
   {
      StackLog(LogLevel::Info, "no dialog for " << msg->brief() << "; answered 481");
      mStack.send(MessageFactory::makeResponse(*msg, 481), this);
      return;
   }
   if (msg->isRequest() && msg->method() != ACK && msg->method() != CANCEL)
   {
      const int code = msg->method() == REGISTER || msg->method() == PUBLISH ? 405 : 501;
      StackLog(LogLevel::Info, "no handler for " << msg->brief() << "; answered " << code);
      auto response = MessageFactory::makeResponse(*msg, code);
      if (code == 405 && mMasterProfile)
      {
         for (MethodTypes m : mMasterProfile->getSupportedMethods())
         {
            response->header(h_Allows).push_back(Token(getMethodName(m)));
         }
      }
      mStack.send(std::move(response), this);
      return;
   }
   StackLog(LogLevel::Detail, "DUM dropped " << msg->brief());
}

// The latest handler counts, but the stack is asked once. Its TransactionUserRemoved notice makes
// dispatch() call the handler.
void DialogUsageManager::requestRemoval(DumShutdownHandler* handler)
{
   mShutdownHandler = handler;
   if (mRemovalRequested) return;
   mRemovalRequested = true;
   mStack.requestTransactionUserShutdown(*this);
}

// Called by reap() and shutdown(), so removal starts either at once, when there are no dialog
// sets, or after the step that drops the last one.
void DialogUsageManager::checkShutdown()
{
   if (mShuttingDown && !mRemovalRequested && mDialogSets.empty()) requestRemoval(mShutdownHandler);
}

// Existing sets carry on and are not ended here. From now on send() refuses newly made requests,
// and new INVITE, SUBSCRIBE and REFER requests from the wire get 480.
void DialogUsageManager::shutdown(DumShutdownHandler* handler)
{
   StackLog(LogLevel::Info, "DUM shutdown requested");
   mShuttingDown = true;
   mShutdownHandler = handler;
   checkShutdown();
}

// Does not wait for dialogs to finish: usages and sets are dropped without a message to the peers,
// and removal is requested directly.
void DialogUsageManager::forceShutdown(DumShutdownHandler* handler)
{
   StackLog(LogLevel::Info, "DUM forced shutdown requested");
   mShuttingDown = true;
   for (auto& [id, set] : mDialogSets) set->destroyAll();
   mDeadUsages.clear();
   mDialogSets.clear();
   requestRemoval(handler);
}

NameAddr DialogUsageManager::makeOurContact(const std::shared_ptr<UserProfile>& profile) const
{
   return makeOwnContact(profile, Uri(), nullptr);
}

void DialogUsageManager::addAdvertisedCapabilities(SipMessage& msg) const
{
   if (!mMasterProfile) return;
   if (mMasterProfile->isAdvertisedCapability(Headers::Allow))
   {
      for (MethodTypes m : mMasterProfile->getSupportedMethods()) msg.header(h_Allows).push_back(Token(getMethodName(m)));
   }
   if (mMasterProfile->isAdvertisedCapability(Headers::Supported))
   {
      for (const Token& tag : mMasterProfile->getSupportedOptionTags()) msg.header(h_Supporteds).push_back(tag);
   }
}

// Remembers what send() will need to make the dialog set. The entry keeps no strong reference, so
// dropping the returned pointer abandons the request, and the next send() clears the entry.
std::shared_ptr<SipMessage> DialogUsageManager::addPending(std::unique_ptr<SipMessage> request,
                                                           const std::shared_ptr<UserProfile>& profile,
                                                           AppDialogSet* appDialogSet)
{
   auto shared = std::shared_ptr<SipMessage>(std::move(request));
   Pending pending;
   pending.request = shared;
   pending.profile = profile;
   pending.appDialogSet = appDialogSet;
   if (!appDialogSet)
   {
      pending.appDialogSet = new AppDialogSet(*this);
      pending.ownsAppDialogSet = true;
   }
   mPending.push_back(std::move(pending));
   return shared;
}

std::shared_ptr<SipMessage> DialogUsageManager::makeSubscription(const NameAddr& target,
                                                                 const std::shared_ptr<UserProfile>& givenProfile,
                                                                 const Data& eventType, std::uint32_t expires,
                                                                 const Mime& accept, AppDialogSet* appDialogSet)
{
   const std::shared_ptr<UserProfile> profile = profileOrMaster(givenProfile);
   const NameAddr from = profile->hasDefaultFrom() ? profile->getDefaultFrom() : target;
   auto req = MessageFactory::makeRequest(target, from, makeOurContact(profile), SUBSCRIBE);
   req->header(h_Event).setValue(eventType);
   req->header(h_Expires).value() = expires;
   // Exactly the type asked for; the NOTIFY types of the master profile do
   // not widen it.
   req->header(h_Accepts).push_back(accept);
   addAdvertisedCapabilities(*req);
   return addPending(std::move(req), profile, appDialogSet);
}

// Differs from the other make methods in that the dialog set is made at once and nothing goes
// through mPending. The MESSAGE is not sent here; the application goes on with the handle.
ClientPagerMessageHandle DialogUsageManager::makePagerMessage(const NameAddr& target,
                                                              const std::shared_ptr<UserProfile>& givenProfile,
                                                              AppDialogSet* appDialogSet)
{
   const std::shared_ptr<UserProfile> profile = profileOrMaster(givenProfile);
   const NameAddr from = profile->hasDefaultFrom() ? profile->getDefaultFrom() : target;
   auto req = std::shared_ptr<SipMessage>(MessageFactory::makeRequest(target, from, MESSAGE));
   const DialogSetId id(*req);
   auto set = std::make_unique<DialogSet>(*this, appDialogSet ? appDialogSet : new AppDialogSet(*this), id, profile);
   ClientPagerMessage& pager = set->makeClientPagerMessage(std::move(req));
   mDialogSets[id] = std::move(set);
   return pager.getHandle();
}

void DialogUsageManager::respond(const SipMessage& request, int code, const Data& reason)
{
   mStack.send(MessageFactory::makeResponse(request, code, reason), this);
}

// True lets the request go on. On false it has been answered, or moved into mAuthWaiting, and the
// caller must not use it further. ACK and CANCEL skip the check because SIP does not allow them to
// be challenged.
bool DialogUsageManager::passServerAuth(std::unique_ptr<SipMessage>& msg)
{
   if (!mServerAuthManager || msg->method() == ACK || msg->method() == CANCEL) return true;
   switch (mServerAuthManager->handleRequest(*msg))
   {
      case ServerAuthManager::Decision::Accept: return true;
      case ServerAuthManager::Decision::Challenge: mStack.send(mServerAuthManager->makeChallenge(*msg), this); return false;
      case ServerAuthManager::Decision::ChallengeStale:
         mStack.send(mServerAuthManager->makeChallenge(*msg, true), this);
         return false;
      case ServerAuthManager::Decision::Forbidden: respond(*msg, 403); return false;
      case ServerAuthManager::Decision::WaitForCredential:
      case ServerAuthManager::Decision::Defer: break;
   }
   // Bounded: an application that never answers must not grow this.
   constexpr std::size_t MaxWaiting = 256;
   if (mAuthWaiting.size() >= MaxWaiting) mAuthWaiting.erase(mAuthWaiting.begin());
   // The id under which onUserAuthInfo() finds the request again, read before the message moves
   // into the list.
   const Data tid = msg->getTransactionId();
   mAuthWaiting.emplace_back(tid, std::move(msg));
   return false;
}

// Takes up a parked request once the application has supplied its answer. The entry is erased
// before the decision, so a second answer for the same request finds nothing and is dropped.
void DialogUsageManager::onUserAuthInfo(const UserAuthInfo& info)
{
   const auto it = std::find_if(mAuthWaiting.begin(), mAuthWaiting.end(),
                                [&](const auto& w) { return w.first == info.getTransactionId(); });
   if (it == mAuthWaiting.end() || !mServerAuthManager)
   {
      StackLog(LogLevel::Detail, "no request waits for " << info.brief());
      return;
   }
   std::unique_ptr<SipMessage> msg = std::move(it->second);
   mAuthWaiting.erase(it);
   switch (mServerAuthManager->handleUserAuthInfo(*msg, info))
   {
      case ServerAuthManager::Decision::Accept: routeRequest(std::move(msg)); return;
      case ServerAuthManager::Decision::Challenge:
         mStack.send(mServerAuthManager->makeChallenge(*msg), this);
         return;
      case ServerAuthManager::Decision::ChallengeStale:
         mStack.send(mServerAuthManager->makeChallenge(*msg, true), this);
         return;
      // Takes in every other decision, so a request is not parked a second time.
      default: respond(*msg, 403); return;
   }
}

// The To tag must be set first: DialogSetId reads it from the request as our tag, and without it
// the set would be stored under an empty tag, where later in-dialog requests could not find it.
DialogSet& DialogUsageManager::makeIncomingDialogSet(SipMessage& request)
{
   request.header(h_To).param(p_tag) = MessageFactory::computeTag();
   AppDialogSet* app = mAppDialogSetFactory->createAppDialogSet(*this, request);
   std::shared_ptr<UserProfile> profile = app ? app->selectUASUserProfile(request) : nullptr;
   if (!profile) profile = mMasterProfile;
   const DialogSetId id(request);
   auto set = std::make_unique<DialogSet>(*this, app, id, profile);
   DialogSet& ref = *set;
   mDialogSets[id] = std::move(set);
   // Lets routeRequest() take the set away again if a later step throws.
   mSetsOfThisRequest.push_back(id);
   return ref;
}

// Serves requests outside any dialog, INVITE excepted. Each return of false comes before
// makeIncomingDialogSet(), and must: that call adds a To tag, with which processSipMessage() would
// answer 481 in place of 405 or 501.
bool DialogUsageManager::dispatchNewRequest(SipMessage& msg)
{
   const MethodTypes method = msg.method();
   if (method == INVITE || method == ACK || method == CANCEL) return false;
   if (mShuttingDown && (method == SUBSCRIBE || method == REFER))
   {
      respond(msg, 480);
      return true;
   }
   if (method == SUBSCRIBE)
   {
      ServerSubscriptionHandler* handler =
         msg.exists(h_Event) ? getServerSubscriptionHandler(msg.header(h_Event).value()) : nullptr;
      if (!handler)
      {
         auto response = MessageFactory::makeResponse(msg, 489);
         for (const auto& [event, h] : mServerSubscriptionHandlers) response->header(h_AllowEvents).push_back(Token(event));
         mStack.send(std::move(response), this);
         return true;
      }
      DialogSet& set = makeIncomingDialogSet(msg);
      Dialog& dialog = set.findOrCreateDialog(msg);
      dialog.initAsUas(msg);
      handler->onNewSubscription(dialog.makeServerSubscription(msg).getHandle(), msg);
      return true;
   }
   if (method == REFER)
   {
      // Refer-Sub with the value false is the sender's wish to have no subscription made. The
      // REFER then goes to the out-of-dialog handler further down, as it does when no "refer"
      // handler is registered.
      const bool noSub = msg.exists(h_ReferSub) && msg.header(h_ReferSub).value().isEqualNoCase("false");
      ServerSubscriptionHandler* handler = getServerSubscriptionHandler("refer");
      if (handler && !noSub)
      {
         DialogSet& set = makeIncomingDialogSet(msg);
         Dialog& dialog = set.findOrCreateDialog(msg);
         dialog.initAsUas(msg);
         handler->onNewSubscriptionFromRefer(dialog.makeServerSubscription(msg).getHandle(), msg);
         return true;
      }
   }
   if (method == MESSAGE)
   {
      // Without a pager handler the answer is 501; an out-of-dialog handler registered for MESSAGE
      // is not asked.
      if (!mServerPagerHandler) return false;
      DialogSet& set = makeIncomingDialogSet(msg);
      mServerPagerHandler->onMessageArrived(set.makeServerRequest<ServerPagerMessage>(msg).getHandle(), msg);
      return true;
   }
   OutOfDialogHandler* handler = getOutOfDialogHandler(method);
   if (!handler) return false;
   DialogSet& set = makeIncomingDialogSet(msg);
   handler->onReceivedRequest(set.makeServerRequest<ServerOutOfDialogReq>(msg).getHandle(), msg);
   return true;
}

namespace
{
void addListener(Mutex& mutex, std::vector<Postable*>& list, Postable* listener)
{
   if (!listener) return;
   Lock lock(mutex);
   if (std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
}

} // namespace

// Waits for a post to either list, since both share mPosting. The caller must not hold a lock that
// a listener's post() needs, or the two threads wait for each other.
void DialogUsageManager::removeListener(std::vector<Postable*>& list, Postable* listener)
{
   std::unique_lock<Mutex> lock(mListenerMutex);
   list.erase(std::remove(list.begin(), list.end(), listener), list.end());
   // Once this returns, nothing is posted to the listener any more: a post
   // under way on the DUM thread is waited for (unless this is that post).
   mListenersIdle.wait(lock, [this] { return !mPosting || mPostingThread == std::this_thread::get_id(); });
}

void DialogUsageManager::registerForConnectionTermination(Postable* listener)
{
   addListener(mListenerMutex, mTerminationListeners, listener);
}

void DialogUsageManager::unregisterForConnectionTermination(Postable* listener)
{
   removeListener(mTerminationListeners, listener);
}

void DialogUsageManager::registerForConnectionCorrupted(Postable* listener)
{
   addListener(mListenerMutex, mCorruptedListeners, listener);
}

void DialogUsageManager::unregisterForConnectionCorrupted(Postable* listener)
{
   removeListener(mCorruptedListeners, listener);
}

} // namespace resip

// --- INVITE sessions ----------------------------------------------------------

namespace resip
{

// Takes the transport from the override, else from the request received, else from the target URI.
// An INVITE received over TLS gives tls, while one over UDP gives no parameter even if the target
// names a transport.
NameAddr DialogUsageManager::makeOwnContact(const std::shared_ptr<UserProfile>& profile, const Uri& target,
                                            const SipMessage* received) const
{
   // Host and port are filled by the transport unless an override is set.
   Uri contactUri;
   contactUri.setScheme(target.scheme() == "sips" ? Data("sips") : Data("sip"));
   if (profile && profile->hasDefaultFrom()) contactUri.setUser(profile->getDefaultFrom().uri().user());
   if (profile && profile->hasOverrideHostAndPort())
   {
      const Uri& o = profile->getOverrideHostAndPort();
      contactUri.setHost(o.host());
      if (o.port() != 0) contactUri.setPort(o.port());
      if (o.exists(p_transport)) contactUri.param(p_transport) = o.param(p_transport);
   }
   if (!contactUri.exists(p_transport))
   {
      if (received)
      {
         const TransportType t = received->getReceivedTransportTuple().getType();
         if (t == TCP) contactUri.param(p_transport) = "tcp";
         else if (t == TLS) contactUri.param(p_transport) = "tls";
      }
      else if (target.exists(p_transport))
      {
         contactUri.param(p_transport) = target.param(p_transport);
      }
   }
   return NameAddr(contactUri);
}

std::shared_ptr<SipMessage> DialogUsageManager::makeInviteSession(const NameAddr& target, const Contents* offer,
                                                                  AppDialogSet* appDialogSet)
{
   return makeInviteSession(target, nullptr, offer, appDialogSet);
}

std::shared_ptr<SipMessage> DialogUsageManager::makeInviteSession(const NameAddr& target,
                                                                  const std::shared_ptr<UserProfile>& givenProfile,
                                                                  const Contents* offer, AppDialogSet* appDialogSet)
{
   const std::shared_ptr<UserProfile> profile = profileOrMaster(givenProfile);
   // Unlike makeSubscription(), there is no falling back on the target as From.
   if (!profile->hasDefaultFrom()) throw UsageUseException("no default From for the INVITE", __FILE__, __LINE__);
   std::unique_ptr<SipMessage> req =
      MessageFactory::makeRequest(target, profile->getDefaultFrom(), makeOwnContact(profile, target.uri(), nullptr), INVITE);
   if (offer) req->setContents(offer);
   InviteSession::decorateWithCapabilities(*this, *req);
   if (mMasterProfile && mMasterProfile->getUacReliableProvisionalMode() == 2)
   {
      // The scan keeps 100rel from being listed twice when Supported already has it.
      bool listed = false;
      if (req->exists(h_Supporteds))
      {
         for (const Token& t : req->header(h_Supporteds)) listed = listed || t.value() == "100rel";
      }
      if (!listed) req->header(h_Supporteds).push_back(Token("100rel"));
   }
   if (profile->hasUserAgent()) req->header(h_UserAgent).setValue(profile->getUserAgent());

   return addPending(std::move(req), profile, appDialogSet);
}

// Turns a REFER into the INVITE it asks for. The Refer-To URI may carry embedded headers: a
// Replaces among them moves to the new INVITE, and the rest are removed so that they stay out of
// the Request-URI.
std::shared_ptr<SipMessage> DialogUsageManager::makeInviteSessionFromRefer(const SipMessage& refer,
                                                                          const std::shared_ptr<UserProfile>& profile,
                                                                          const Contents* offer,
                                                                          AppDialogSet* appDialogSet)
{
   NameAddr target(refer.header(h_ReferTo));
   std::optional<CallId> replaces;
   if (target.uri().hasEmbedded())
   {
      if (target.uri().embedded().exists(h_Replaces)) replaces = target.uri().embedded().header(h_Replaces);
      target.uri().removeEmbedded();
   }
   auto invite = makeInviteSession(target, profile, offer, appDialogSet);
   if (replaces) invite->header(h_Replaces) = *replaces;
   if (refer.exists(h_ReferredBy)) invite->header(h_ReferredBy) = refer.header(h_ReferredBy);
   return invite;
}

std::shared_ptr<SipMessage> DialogUsageManager::makeInviteSessionFromRefer(const SipMessage& refer,
                                                                          const std::shared_ptr<UserProfile>& profile,
                                                                          ServerSubscriptionHandle referSubscription,
                                                                          const Contents* offer,
                                                                          AppDialogSet* appDialogSet)
{
   auto invite = makeInviteSessionFromRefer(refer, profile, offer, appDialogSet);
   // Found while the request is still pending, because send() removes the entry; the handle then
   // stays with the AppDialogSet.
   const auto it = std::find_if(mPending.begin(), mPending.end(),
                                [&](const Pending& p) { return p.request.lock() == invite; });
   if (it != mPending.end() && it->appDialogSet) it->appDialogSet->mReferProgress = referSubscription;
   return invite;
}

// Detects an INVITE that reached us a second time by another path, as forking proxies can cause.
// An equal transaction id means the very same request and is not a merge.
bool DialogUsageManager::isMergedRequest(const SipMessage& invite) const
{
   // RFC 3261 8.2.2.2: same Call-ID, From tag and CSeq on another branch.
   const Data& callId = invite.header(h_CallId).value();
   const Data fromTag = invite.header(h_From).exists(p_tag) ? invite.header(h_From).param(p_tag) : Data::Empty;
   const Data tid = invite.getTransactionId();
   // An empty tag sorts before the others, so lower_bound lands on the first set with this
   // Call-ID. With sets (A,t1), (A,t9) and (B,t2), a search for A starts at (A,t1) and stops at B.
   for (auto it = mDialogSets.lower_bound(DialogSetKey{callId.view(), {}});
        it != mDialogSets.end() && it->first.getCallId() == callId; ++it)
   {
      for (Dialog* d : it->second->dialogs())
      {
         auto* s = dynamic_cast<ServerInviteSession*>(d->getInviteSession());
         if (!s || d->getId().getRemoteTag() != fromTag) continue;
         if (s->getInvite().header(h_CSeq).sequence() == invite.header(h_CSeq).sequence() &&
             it->second->inviteTransactionId() != tid)
         {
            return true;
         }
      }
   }
   return false;
}

// Each refusal comes before the dialog set is made, so it leaves nothing to clean up. After them
// the order is set, map entry, session, start().
void DialogUsageManager::onIncomingInvite(std::shared_ptr<const SipMessage> invite)
{
   const SipMessage& msg = *invite;
   if (isMergedRequest(msg))
   {
      mStack.send(MessageFactory::makeResponse(msg, 482), this);
      return;
   }
   // No option tag of a Require is supported here (100rel included).
   if (msg.exists(h_Requires) && !msg.header(h_Requires).empty())
   {
      auto response = MessageFactory::makeResponse(msg, 420);
      for (const Token& t : msg.header(h_Requires)) response->header(h_Unsupporteds).push_back(t);
      mStack.send(std::move(response), this);
      return;
   }
   // A session interval of 60 seconds gets 422 with Min-SE 90, and exactly 90 passes.
   if (msg.exists(h_SessionExpires) && msg.header(h_SessionExpires).value() < 90)
   {
      auto response = MessageFactory::makeResponse(msg, 422);
      response->header(h_MinSE).value() = 90;
      mStack.send(std::move(response), this);
      return;
   }
   // The lambda turns a body that cannot be read into null, and this check then passes it over; a
   // body that is SDP but does not parse is refused.
   if (const Contents* body = [&]() -> const Contents* {
          try
          {
             return msg.getContents();
          }
          catch (const BaseException&)
          {
             return nullptr;
          }
       }())
   {
      if (const auto* sdp = dynamic_cast<const SdpContents*>(body))
      {
         // SDP is parsed when first used; reading the origin forces that now, while there is no
         // session to undo.
         try
         {
            (void)sdp->session().origin();
         }
         catch (const BaseException&)
         {
            mStack.send(MessageFactory::makeResponse(msg, 400, "Malformed SDP"), this);
            return;
         }
      }
   }

   AppDialogSet* app = mAppDialogSetFactory->createAppDialogSet(*this, msg);
   std::shared_ptr<UserProfile> profile = app->selectUASUserProfile(msg);
   if (!profile) profile = mMasterProfile;
   const Data tag = MessageFactory::computeTag();
   // The INVITE is const and has no To tag, so the id is put together from its Call-ID and the new
   // tag.
   const DialogSetId id(msg.header(h_CallId).value(), tag);
   auto set = std::make_unique<DialogSet>(*this, app, id, profile);
   DialogSet& ref = *set;
   mDialogSets[id] = std::move(set);
   mSetsOfThisRequest.push_back(id);
   const NameAddr contact = makeOwnContact(profile, msg.header(h_RequestLine).uri(), &msg);
   ServerInviteSession& session = ref.makeServerInviteSession(std::move(invite), tag, contact);
   session.start();
}

// A CANCEL carries the branch of the INVITE it cancels, so equal transaction ids pick out the set.
// True means a set was found, which ends the routing.
bool DialogUsageManager::onIncomingCancel(const SipMessage& cancel)
{
   const Data& callId = cancel.header(h_CallId).value();
   const Data tid = cancel.getTransactionId();
   for (auto it = mDialogSets.lower_bound(DialogSetKey{callId.view(), {}});
        it != mDialogSets.end() && it->first.getCallId() == callId; ++it)
   {
      if (it->second->inviteTransactionId() != tid) continue;
      for (Dialog* d : it->second->dialogs())
      {
         if (auto* s = dynamic_cast<ServerInviteSession*>(d->getInviteSession())) s->onCancel(cancel);
      }
      return true;
   }
   return false;
}

// A missing set, dialog or session gives an invalid handle and not an exception.
InviteSessionHandle DialogUsageManager::findInviteSession(const DialogId& id) const
{
   DialogSet* set = findDialogSet(id.getDialogSetId());
   if (!set) return InviteSessionHandle::NotValid();
   Dialog* dialog = set->findDialog(id);
   if (!dialog || !dialog->getInviteSession()) return InviteSessionHandle::NotValid();
   return InviteSessionHandle(*this, dialog->getInviteSession()->getHandledId());
}

// Finds the session that a Replaces or Target-Dialog value names. The number says how it went: 200
// found, 481 no usable dialog, 486 early-only asked for but the call is connected.
std::pair<InviteSessionHandle, int> DialogUsageManager::findInviteSession(const CallId& ref) const
{
   const std::pair<InviteSessionHandle, int> none(InviteSessionHandle::NotValid(), 481);
   Data localTag;
   Data remoteTag;
   if (ref.exists(p_toTag) || ref.exists(p_fromTag))
   {
      // Replaces names the dialog as its recipient (we) sees it.
      if (ref.exists(p_toTag)) localTag = ref.param(p_toTag);
      if (ref.exists(p_fromTag)) remoteTag = ref.param(p_fromTag);
   }
   else
   {
      // Target-Dialog names it as its sender sees it.
      if (ref.exists(p_localTag)) remoteTag = ref.param(p_localTag);
      // The sender's remote side is us. Here local-tag=a and remote-tag=b give local b and remote
      // a, whereas to-tag=a and from-tag=b above give local a and remote b.
      if (ref.exists(p_remoteTag)) localTag = ref.param(p_remoteTag);
   }
   const DialogId id(ref.value(), localTag, remoteTag);
   DialogSet* set = findDialogSet(id.getDialogSetId());
   Dialog* dialog = set ? set->findDialog(id) : nullptr;
   InviteSession* session = dialog ? dialog->getInviteSession() : nullptr;
   if (!session || session->isTerminated()) return none;
   if (ref.exists(p_earlyOnly) && session->isConnected()) return {InviteSessionHandle::NotValid(), 486};
   // Replaces may not take over an early dialog in which we are the callee, so such a session is
   // reported as not found.
   if (session->isEarly() && dynamic_cast<ServerInviteSession*>(session)) return none;
   return {InviteSessionHandle(*this, session->getHandledId()), 200};
}

} // namespace resip
