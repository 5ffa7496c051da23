/*
 * Lets other threads drive the SIP user agent without locks: calls such as addTransport() or
 * updateRegistration() post a command to the dialog-usage manager, and process() later runs the
 * work in the matching Impl method. A separate stack thread handles the network side. Callbacks
 * for registrations and subscriptions are led back to the object behind the SIP handle, then
 * reported to the host. The maps of profiles, transports, registrations and subscriptions are used
 * here unguarded, so the Impl methods belong on the processing thread. Shutdown runs from
 * shutdown() through shutdownImpl() to onDumCanBeDeleted(), with a forced end posted 1.5 seconds
 * later.
 */
#include "recon/UserAgent.hxx"

#include "logging/Logger.h"
#include "recon/UserAgentClientSubscription.hxx"
#include "recon/UserAgentCmds.hxx"
#include "recon/UserAgentRegistration.hxx"
#include "resip/dum/ClientRegistration.hxx"
#include "resip/dum/ClientSubscription.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/DumCommand.hxx"
#include "resip/rutil/BaseException.hxx"
#include "resip/rutil/EventThreadInterruptor.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/Timer.hxx"
#include "resip/stack/EventStackThread.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"
#include "resip/stack/ssl/Security.hxx"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

namespace recon
{

namespace
{

// Gathers what the stack needs at construction. Security, wake handler and poll group are passed
// as plain pointers that stay owned by the user agent, so they must be created before the stack
// and outlive it.
resip::SipStack::Options stackOptions(resip::Security* security, const resip::Data& dnsServers,
                                      resip::AsyncProcessHandler* wake, resip::AfterSocketCreationFuncPtr socketFunc,
                                      resip::FdPollGrp* pollGrp, std::function<std::uint64_t()> clock)
{
   resip::SipStack::Options o;
   o.security = security;
   o.nameservers = UserAgent::parseDnsServers(dnsServers);
   o.asyncProcessHandler = wake;
   o.socketFunc = socketFunc;
   o.pollGrp = pollGrp;
   // An empty clock is passed on empty; the fallback to Timer::getTimeMs is made for mClock, not
   // here.
   o.clock = std::move(clock);
   return o;
}

// Strips blanks and tabs, not line ends. The result is a view into the caller's text and must not
// outlive it; text of blanks alone gives an empty view.
std::string_view trim(std::string_view s)
{
   while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
   while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
   return s;
}

// Whole file, or nothing when it cannot be read.
std::optional<resip::Data> readFile(const resip::Data& path)
{
   // Binary mode keeps the bytes as they are on disk. A file that opens but is empty gives an
   // empty Data, not nullopt, so callers treat it as read.
   std::ifstream in(path.c_str(), std::ios::binary);
   if (!in) return std::nullopt;
   std::ostringstream text;
   text << in.rdbuf();
   return resip::Data(text.str());
}

// Anything but 1 reads as IPv4, the same choice addTransportImpl makes when it picks the stack's
// address family, so the log agrees with the socket.
const char* ipVersionName(std::uint32_t version) { return version == 1 ? "V6" : "V4"; }

// Empty stays empty: no folder at all.
resip::Data absoluteFolder(const resip::Data& folder)
{
   if (folder.empty()) return folder;
   std::error_code ec;
   const std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(folder.str()), ec);
   // Without a working directory to resolve against, the folder is used as given rather than
   // dropped.
   if (ec) return folder;
   // Normalising works on the text alone: "/data/app/../certs" becomes "/data/certs" without
   // looking at the disk, so the folder need not exist yet.
   return resip::Data(path.lexically_normal().string());
}

} // namespace

// The order of construction matters: the security object, poll group and interruptor come first
// because the stack options point to them, then the stack, then the dialog-usage manager and stack
// thread, which refer to the stack. The stack thread is created but not started; that is left to
// startStackThread().
UserAgent::UserAgent(ConversationManager* conversationManager, std::shared_ptr<UserAgentMasterProfile> profile,
                     resip::AfterSocketCreationFuncPtr socketFunc, std::function<std::uint64_t()> stackClock)
   : mConversationManager(conversationManager), mProfile(std::move(profile)),
     mClock(stackClock ? stackClock : std::function<std::uint64_t()>(&resip::Timer::getTimeMs))
{
   // Trusted roots come from this folder: name it once, absolutely, so that
   // a later change of the working directory changes nothing.
   mProfile->certificatePath() = absoluteFolder(mProfile->certificatePath());
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "certificate folder: " << mProfile->certificatePath());
   // An OpenSSL cipher list: the high-strength suites, less those that OpenSSL leaves out of its
   // default set.
   mSecurity = std::make_unique<resip::Security>(mProfile->certificatePath(), "HIGH:-COMPLEMENTOFDEFAULT");
   mPollGrp = resip::FdPollGrp::create();
   mInterruptor = std::make_unique<resip::EventThreadInterruptor>(*mPollGrp);
   // The clock can be moved away here because mClock took its own copy in the initialiser list.
   mStack = std::make_unique<resip::SipStack>(stackOptions(mSecurity.get(), mProfile->dnsServers, mInterruptor.get(),
                                                           socketFunc, mPollGrp.get(), std::move(stackClock)));
   mDum = std::make_unique<resip::DialogUsageManager>(*mStack, false);
   mStackThread = std::make_unique<resip::EventStackThread>(*mStack, *mInterruptor, *mPollGrp);
   mShutDown = false;

   attachConversationManager();
   if (mProfile->sipMessageLoggingHandler)
   {
      mStack->setTransportSipMessageLoggingHandler(mProfile->sipMessageLoggingHandler);
   }

   // Added by the processing thread's first steps, not here: a new
   // transport is reported through onTransportCreated, which the module's
   // subclass implements and which cannot be reached before it exists.
   for (const TransportSpec& desc : mProfile->transports) addTransport(desc);

   mStack->setEnumSuffixes(mProfile->enumSuffixes);
   mStack->setDnsSrvEnabled(mProfile->dnsSrvEnabled);
   mStack->setStatisticsManagerEnabled(mProfile->statisticsManagerEnabled());

   configureDialogUsageManager();
}

UserAgent::~UserAgent()
{
   // The stack thread may still post into the dialog-usage manager.
   stopStackThread();
   // Both listener entries are taken out while mDum still exists, so it holds no pointer to this
   // object when the members are destroyed.
   mDum->unregisterForConnectionTermination(this);
   mDum->unregisterForConnectionCorrupted(this);
}

bool UserAgent::process(int waitMs)
{
   // Noted on each pass, so the id follows if the caller moves processing to another thread.
   // Relaxed order is enough for the id alone: no other data is published through it.
   mProcessingThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
   // Commands posted by the methods below run inside this call, and so do the callbacks; without
   // regular calls nothing posted takes effect.
   return mDum->process(waitMs);
}

void UserAgent::startStackThread()
{
   // A second start is ignored, so the same thread object is not run twice.
   if (mStackThreadRunning) return;
   mStackThread->run();
   mStackThreadRunning = true;
}

void UserAgent::stopStackThread()
{
   if (!mStackThreadRunning) return;
   // shutdown() asks the thread to finish and join() waits for it. After the return the stack
   // thread posts nothing more, which the destructor relies on before it touches mDum. Calling
   // this without a running thread does nothing.
   mStackThread->shutdown();
   mStackThread->join();
   mStackThreadRunning = false;
}

// A static setting of the security class, so it is not tied to this user agent's own mSecurity.
void UserAgent::setTlsVerifyServer(bool verify) { resip::Security::setTlsVerifyServer(verify); }

// ---------------------------------------------------------------- posting

void UserAgent::postNow(std::unique_ptr<resip::Message> command) { mDum->post(std::move(command)); }

// Two routes to the same queue: a positive delay goes through the stack's timers with mDum as the
// receiver, while zero or a negative delay is posted at once. The 1.5 of shutdownImpl() takes the
// first route.
void UserAgent::post(const resip::DumCommand& command, double seconds)
{
   if (seconds * 1000 > 0)
   {
      mStack->post(command, seconds, mDum.get());
      return;
   }
   // The command is a const reference that may live on the caller's stack, whereas the queue takes
   // ownership, so a clone is posted.
   std::unique_ptr<resip::Message> copy = command.clone();
   if (!copy)
   {
      // The caller gets no error back; the log is the sole trace of the lost command.
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "cannot post a command that does not copy itself:" << command.brief());
      return;
   }
   postNow(std::move(copy));
}

ConversationProfileHandle UserAgent::addConversationProfile(std::shared_ptr<ConversationProfile> profile,
                                                            bool defaultOutgoing)
{
   // The number is drawn before the command is queued, so the caller can use it straight away in
   // further posts: they are queued behind this one. Until process() has run the command,
   // getConversationProfile() gives null for it.
   const ConversationProfileHandle account = mNextAccount.fetch_add(1);
   postNow(std::make_unique<AddConversationProfileCmd>(*this, account, std::move(profile), defaultOutgoing));
   return account;
}

void UserAgent::updateConversationProfile(ConversationProfileHandle account, AccDataPtr settings)
{
   // The settings are moved into the command and applied on the processing thread, so the caller
   // should not change them after this call.
   postNow(std::make_unique<UpdateConversationProfileCmd>(*this, account, std::move(settings)));
}

void UserAgent::destroyConversationProfile(ConversationProfileHandle account, bool removeTransport)
{
   postNow(std::make_unique<DestroyConversationProfileCmd>(*this, account, removeTransport));
}

void UserAgent::updateRegistration(ConversationProfileHandle account, std::uint32_t expires)
{
   postNow(std::make_unique<UpdateRegistrationCmd>(*this, account, expires));
}

void UserAgent::updateRegOverrideHost(ConversationProfileHandle account)
{
   postNow(std::make_unique<UpdateRegOverrideHostCmd>(*this, account));
}

TransportHandle UserAgent::addTransport(const TransportSpec& desc)
{
   // The returned handle says that the attempt is queued, not that it worked. Success is reported
   // through onTransportCreated with the same number; a failed attempt is logged by
   // addTransportImpl.
   const TransportHandle id = mNextTransport.fetch_add(1);
   postNow(std::make_unique<AddTransportCmd>(*this, id, desc));
   return id;
}

void UserAgent::setNetworkLostFlag() { postNow(std::make_unique<SetNetworkLostFlagCmd>(*this)); }

void UserAgent::makeNetworksSwitch(const resip::Data& dnsServers, bool ipv4Available, bool ipv6Available)
{
   postNow(std::make_unique<MakeNetworksSwitchCmd>(*this, dnsServers, ipv4Available, ipv6Available));
}

SubscriptionHandle UserAgent::createSubscription(const resip::NameAddr& target, ConversationProfileHandle account,
                                                 const resip::Data& eventType, const resip::Mime& mimeType,
                                                 std::uint32_t expires)
{
   // As with accounts, the number exists before the subscription does. If the account is gone by
   // the time the command runs, this number comes back in onSubscriptionTerminated.
   const SubscriptionHandle id = mNextSubscription.fetch_add(1);
   postNow(std::make_unique<CreateSubscriptionCmd>(*this, id, target, account, eventType, mimeType, expires));
   return id;
}

void UserAgent::destroySubscription(SubscriptionHandle subscription)
{
   postNow(std::make_unique<DestroySubscriptionCmd>(*this, subscription));
}

void UserAgent::shutdown()
{
   // Once the manager has reported that it can be deleted, there is nothing left to end and no
   // command is queued.
   if (isShutDown()) return;
   postNow(std::make_unique<UserAgentShutdownCmd>(*this));
}

// ---------------------------------------------------------------- shutdown

void UserAgent::shutdownImpl()
{
   // Passing this makes the user agent the one told through onDumCanBeDeleted() when the manager
   // has no usages left.
   mDum->shutdown(this);

   // Copies: ending may unregister from the maps while we walk them.
   const auto subscriptions = mSubscriptions;
   for (const auto& [id, subscription] : subscriptions) endSubscription(*subscription);

   const auto registrations = mRegistrations;
   // Read once, so that the same choice holds for every registration in the loop.
   const bool unregister = unregOnDestroy();
   for (const auto& [id, registration] : registrations)
   {
      // Nothing to remove for an account whose REGISTER only ever failed;
      // one still out is ended, so that a late 2xx is taken back.
      if (unregister && !registration->nothingBound())
         endRegistration(*registration);
      else
         stopRegistration(*registration);
   }

   // Conversations are ended after the registrations have been told to stop, and before the time
   // limit is set.
   shutdownConversationManager();
   // A peer or registrar that does not answer must not hold up the end: after 1.5 seconds
   // forceShutdownImpl() closes what is left. The temporary command is fine here because post()
   // takes no ownership of it.
   post(UserAgentForceShutdownCmd(*this), 1.5);
}

void UserAgent::forceShutdownImpl() { mDum->forceShutdown(this); }

// Release order lets a thread that reads the flag with acquire order also see what was done before
// it was set.
void UserAgent::onDumCanBeDeleted() { mShutDown.store(true, std::memory_order_release); }

// ---------------------------------------------------------------- profiles

void UserAgent::addConversationProfileImpl(ConversationProfileHandle account,
                                           std::shared_ptr<ConversationProfile> profile, bool defaultOutgoing)
{
   // A null profile is dropped without a report; the handle already given out then stays unknown
   // to the lookups.
   if (!profile) return;
   mProfiles[account] = profile;
   profile->setHandle(account);

   // A profile whose transport is not (yet) known keeps its Via port; the
   // port is written when the transport is added.
   if (const TransportSpec* transport = findTransport(static_cast<TransportHandle>(profile->getTransportId())))
   {
      // The bound port is used, not the requested one, since the two differ when the request was 0
      // or -1.
      profile->setFixedTransportPort(transport->boundPort);
   }

   determineSourceInterface(profile);

   // The first account becomes the default even if it did not ask. For example, account 1 added
   // with false is the default, account 2 with true takes over, and account 3 with false leaves it
   // at 2. Zero stands for no default, so it must not be used as a handle.
   if (defaultOutgoing || mDefaultOutgoingAccount == 0) mDefaultOutgoingAccount = account;

   // A registration time of 0 means an account that is kept without sending REGISTER;
   // updateRegistrationImpl() can start one later.
   if (profile->getDefaultRegistrationTime() != 0) startRegistration(account, profile);
}

void UserAgent::destroyConversationProfileImpl(ConversationProfileHandle account, bool removeTransport)
{
   const auto registration = mRegistrations.find(account);
   const bool hadRegistration = registration != mRegistrations.end();
   if (hadRegistration) endRegistration(*registration->second);
   // An un-REGISTER answered already brings no second onRemoved; the
   // registration is only waiting to be deleted.
   const bool awaitsRemoval = hadRegistration && !registration->second->removed();

   const auto found = mProfiles.find(account);
   // An account that is unknown has no transport number to read, so a requested transport removal
   // ends here too.
   if (found == mProfiles.end()) return;
   const auto transportId = static_cast<TransportHandle>(found->second->getTransportId());
   // An un-REGISTER still out needs the transport to travel on. If the last registration had
   // succeeded, the transport is parked under the account number and onRemoved() takes it away
   // when the answer arrives. Otherwise there is nothing to wait for and it goes at once.
   if (removeTransport)
   {
      if (awaitsRemoval && found->second->lastRegistrationOk())
         mTransportsAfterUnregister[account] = transportId;
      else
         removeStackTransport(transportId);
   }
   // The transport number and the registration result were read through this entry, so it is
   // erased after them.
   mProfiles.erase(found);

   if (mDefaultOutgoingAccount == account)
   {
      // The first remaining profile takes over as default, or 0 when none is left, so the default
      // does not point to an erased account.
      mDefaultOutgoingAccount = mProfiles.empty() ? 0 : mProfiles.begin()->first;
   }
}

std::shared_ptr<ConversationProfile> UserAgent::getConversationProfile(ConversationProfileHandle account) const
{
   const auto found = mProfiles.find(account);
   return found == mProfiles.end() ? nullptr : found->second;
}

std::shared_ptr<ConversationProfile> UserAgent::getDefaultOutgoingConversationProfile() const
{
   // Zero is checked apart from the lookup so that having no account at all is logged as an error,
   // unlike an unknown handle, which gives null quietly.
   if (mDefaultOutgoingAccount == 0)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "getDefaultOutgoingConversationProfile: something is wrong - no profiles to return");
      return nullptr;
   }
   return getConversationProfile(mDefaultOutgoingAccount);
}

bool UserAgent::contactMatches(const resip::Uri& requestUri, const resip::Uri& contactUri)
{
   // The rinstance parameter marks one registered contact, so when both sides carry it, it alone
   // decides: equal values match even if the host was rewritten on the way, and different values
   // fail even for the same user and host. If either side lacks it, the addresses of record are
   // compared.
   if (requestUri.exists(resip::p_rinstance) && contactUri.exists(resip::p_rinstance))
   {
      return requestUri.param(resip::p_rinstance) == contactUri.param(resip::p_rinstance);
   }
   return requestUri.getAor() == contactUri.getAor();
}

// Finds the account a request is meant for in three steps, from sure to vague: the request URI
// against the registered contacts, then the To address against each profile's From address, then
// the default account. The result is null when there is no account at all.
std::shared_ptr<ConversationProfile> UserAgent::getIncomingConversationProfile(const resip::SipMessage& request)
{
   const resip::Uri& requestUri = request.header(resip::h_RequestLine).uri();
   for (const auto& [account, registration] : mRegistrations)
   {
      for (const resip::Uri& contact : registrationContacts(*registration))
      {
         if (!contactMatches(requestUri, contact))
         {
            ORVN_STACK_LOG(Orvane::LogLevel::Info, "getIncomingConversationProfile: comparing requestUri=" << requestUri << " to contactUri="
                                                                                      << contact << " - no match");
            continue;
         }
         // A registration can outlast its profile while its un-REGISTER is out. A contact that
         // matches such a leftover does not end the search; the remaining contacts and the To
         // address still get their turn.
         if (auto profile = getConversationProfile(account))
         {
            ORVN_STACK_LOG(Orvane::LogLevel::Info, "getIncomingConversationProfile: comparing requestUri=" << requestUri << " to contactUri="
                                                                                      << contact << " - MATCHED!");
            return profile;
         }
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "getIncomingConversationProfile: comparing requestUri="
                              << requestUri << " to contactUri=" << contact
                              << " - matched, but conversation profile not found");
      }
   }

   // This step serves accounts without a registration, and requests whose URI no longer resembles
   // the contact.
   if (request.exists(resip::h_To))
   {
      const resip::Data toAor = request.header(resip::h_To).uri().getAor();
      for (const auto& [account, profile] : mProfiles)
      {
         const resip::Data fromAor = profile->getDefaultFrom().uri().getAor();
         // The lengths are compared first, which settles most mismatches cheaply. Case is ignored
         // over the whole address, the user part included.
         const bool match = toAor.size() == fromAor.size() && toAor.isEqualNoCase(fromAor);
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "getIncomingConversationProfile: comparing toAor=" << toAor << " to defaultFromAor=" << fromAor
                                                                              << (match ? " - MATCHED!" : " - no match"));
         if (match) return profile;
      }
   }

   ORVN_STACK_LOG(Orvane::LogLevel::Info, "getIncomingConversationProfile: no matching profile found, falling back to default outgoing "
                     "profile");
   // With no default set this logs an error and gives null, so callers must check the result.
   return getDefaultOutgoingConversationProfile();
}

// ---------------------------------------------------------------- registrations

void UserAgent::registerRegistration(ConversationProfileHandle account, UserAgentRegistration* registration)
{
   // A later registration for the same account replaces the earlier entry. The map holds a plain
   // pointer and does not own the object, so the owner has to unregister before it is destroyed.
   mRegistrations[account] = registration;
}

// Removes the entry whoever it belongs to; the overload below is for an owner that may have been
// replaced.
void UserAgent::unregisterRegistration(ConversationProfileHandle account) { mRegistrations.erase(account); }

// Erases the entry if it still points to the caller. If registration A of an account was replaced
// by B, the late end of A leaves B in the map.
void UserAgent::unregisterRegistration(ConversationProfileHandle account, const UserAgentRegistration* registration)
{
   const auto found = mRegistrations.find(account);
   if (found != mRegistrations.end() && found->second == registration) mRegistrations.erase(found);
}

UserAgentRegistration* UserAgent::findRegistration(ConversationProfileHandle account) const
{
   const auto found = mRegistrations.find(account);
   return found == mRegistrations.end() ? nullptr : found->second;
}

void UserAgent::updateRegistrationImpl(ConversationProfileHandle account, std::uint32_t expires)
{
   const auto profile = getConversationProfile(account);
   // The new time is stored even when no registration is running, and before one is started, so
   // that startRegistration() finds it in the profile.
   if (profile) profile->setDefaultRegistrationTime(expires);
   UserAgentRegistration* registration = findRegistration(account);
   // An expiry of 0 means un-REGISTER: a running registration is ended and no new one is started.
   if (expires == 0)
   {
      if (registration) endRegistration(*registration);
      return;
   }
   // A live registration that takes the new time is kept. If there is none, or it cannot take the
   // change, a fresh one is started, provided the profile still exists.
   if (registration && applyRegistrationUpdate(*registration, expires)) return;
   if (profile) startRegistration(account, profile);
}

void UserAgent::updateRegOverrideHostImpl(ConversationProfileHandle account)
{
   const auto found = mRegistrations.find(account);
   // Without a registration there is nothing to refresh; the call does not start one.
   if (found != mRegistrations.end()) refreshWithOverrideHost(*found->second);
}

void UserAgent::clearNetworkAssociations(TransportHandle transport)
{
   for (const auto& [account, profile] : mProfiles)
   {
      // Other transports' accounts keep their associations. An account on this transport without a
      // registration is passed over.
      if (static_cast<TransportHandle>(profile->getTransportId()) != transport) continue;
      if (UserAgentRegistration* registration = findRegistration(account)) registration->clearNetworkAssociation();
   }
}

namespace
{

// The account registration behind a REGISTER client; null for a client that
// is not one of ours.
UserAgentRegistration* ownerOf(resip::ClientRegistrationHandle h)
{
   // The handle is checked before it is followed, as the usage may already be gone. The cast then
   // gives null for a dialog set of another kind.
   if (!h.isValid()) return nullptr;
   const resip::AppDialogSetHandle set = h->getAppDialogSet();
   return set.isValid() ? dynamic_cast<UserAgentRegistration*>(set.get()) : nullptr;
}

} // namespace

void UserAgent::onSuccess(resip::ClientRegistrationHandle h, const resip::SipMessage& response)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onSuccess(ClientRegistrationHandle): " << response.brief());
   UserAgentRegistration* registration = ownerOf(h);
   if (!registration) return;
   // The account number is copied first, so the steps after the registration's own handling no
   // longer touch the registration object.
   const ConversationProfileHandle account = registration->account();
   registration->onSuccess(h, response);
   // The answer to an un-REGISTER may come after the account is gone.
   if (auto profile = getConversationProfile(account)) profile->lastRegistrationOk() = true;
   // The host is told last, when the profile already carries the new result.
   onRegistrationSuccess(account, response);
}

void UserAgent::onFailure(resip::ClientRegistrationHandle h, const resip::SipMessage& response)
{
   UserAgentRegistration* registration = ownerOf(h);
   // Logged before the owner check, so a failure without an owner leaves a trace as well, with
   // Ended shown as 0.
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onFailure(ClientRegistrationHandle): " << response.brief()
                                                             << " Ended:" << (registration && registration->ended()));
   if (!registration) return;
   const ConversationProfileHandle account = registration->account();
   registration->onFailure(h, response);
   if (auto profile = getConversationProfile(account)) profile->lastRegistrationOk() = false;
   onRegistrationFailure(account, response);
}

void UserAgent::onRemoved(resip::ClientRegistrationHandle h, const resip::SipMessage& response)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onRemoved(ClientRegistrationHandle): " << response.brief());
   UserAgentRegistration* registration = ownerOf(h);
   if (!registration) return;
   const ConversationProfileHandle account = registration->account();
   // The registration deals with the answer first, then the host hears of it, and a parked
   // transport is removed last, once nothing more has to travel on it.
   registration->onRemoved(h, response);
   onRegistrationRemoved(account, response);
   const auto pending = mTransportsAfterUnregister.find(account);
   if (pending != mTransportsAfterUnregister.end())
   {
      const TransportHandle transport = pending->second;
      // The entry is erased before the removal starts, so a second onRemoved for the account does
      // not remove the transport again.
      mTransportsAfterUnregister.erase(pending);
      removeStackTransport(transport);
   }
}

int UserAgent::onRequestRetry(resip::ClientRegistrationHandle h, int retrySeconds, const resip::SipMessage& response)
{
   UserAgentRegistration* registration = ownerOf(h);
   // The answer is the wait in seconds before the next try; -1 tells the manager not to retry,
   // which is also the reply for a client without an owner.
   const int answer = registration ? registration->onRequestRetry(h, retrySeconds, response) : -1;
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onRequestRetry(ClientRegistrationHandle): " << response.brief() << " ret:" << answer);
   // The first paced retry: the registrar is out of reach.
   if (registration && answer > 0 && registration->startedReconnecting())
      reportRegistrarUnreachable(*registration, response);
   return answer;
}

void UserAgent::reportRegistrarUnreachable(UserAgentRegistration& registration, const resip::SipMessage& response)
{
   // The host hears so once; the success on its return follows.
   if (!registration.firstReportOfLoss()) return;
   const ConversationProfileHandle account = registration.account();
   // The flag is cleared just as for a real failure, so deleting the account now does not hold its
   // transport back for an un-REGISTER answer.
   if (auto profile = getConversationProfile(account)) profile->lastRegistrationOk() = false;
   onRegistrationFailure(account, response);
}

// A start time of 0 stands for the foreground. The answer is the same for all registrations, so
// the handle is not used.
bool UserAgent::isAppInBackground(resip::ClientRegistrationHandle) { return mBackgroundStartMs != 0; }

// ---------------------------------------------------------------- subscriptions

void UserAgent::registerSubscription(SubscriptionHandle subscription, UserAgentClientSubscription* owner)
{
   // Like the registration map, this holds a plain pointer; the owner must call
   // unregisterSubscription() before it goes.
   mSubscriptions[subscription] = owner;
}

void UserAgent::unregisterSubscription(SubscriptionHandle subscription) { mSubscriptions.erase(subscription); }

UserAgentClientSubscription* UserAgent::findSubscription(SubscriptionHandle subscription) const
{
   const auto found = mSubscriptions.find(subscription);
   return found == mSubscriptions.end() ? nullptr : found->second;
}

namespace
{

// The counterpart for subscriptions; the type of the handle picks the overload.
UserAgentClientSubscription* ownerOf(resip::ClientSubscriptionHandle h)
{
   if (!h.isValid()) return nullptr;
   const resip::AppDialogSetHandle set = h->getAppDialogSet();
   return set.isValid() ? dynamic_cast<UserAgentClientSubscription*>(set.get()) : nullptr;
}

// A NOTIFY for a subscription that is not one of ours: taken and ended, so
// that nothing stays behind.
void endStray(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "NOTIFY for a subscription without its owner, ended: " << notify.brief());
   // The NOTIFY is answered first, as the peer waits for a reply to it, and then the subscription
   // is ended.
   h->acceptUpdate();
   h->end();
}

} // namespace

void UserAgent::onUpdatePending(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify, bool outOfOrder)
{
   // The owner decides when to accept the update. Without one nobody would answer, so endStray()
   // steps in, here and in the two callbacks that follow.
   if (auto* owner = ownerOf(h)) owner->onUpdatePending(h, notify, outOfOrder);
   else endStray(h, notify);
}

void UserAgent::onUpdateActive(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify, bool outOfOrder)
{
   if (auto* owner = ownerOf(h)) owner->onUpdateActive(h, notify, outOfOrder);
   else endStray(h, notify);
}

void UserAgent::onUpdateExtension(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify, bool outOfOrder)
{
   if (auto* owner = ownerOf(h)) owner->onUpdateExtension(h, notify, outOfOrder);
   else endStray(h, notify);
}

void UserAgent::onTerminated(resip::ClientSubscriptionHandle h, const resip::SipMessage* msg)
{
   // Without an owner there is nothing to do: the subscription is already over, so it needs no
   // endStray().
   if (auto* owner = ownerOf(h)) owner->onTerminated(h, msg);
}

void UserAgent::onNewSubscription(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify)
{
   if (auto* owner = ownerOf(h)) owner->onNewSubscription(h, notify);
}

int UserAgent::onRequestRetry(resip::ClientSubscriptionHandle h, int retrySeconds, const resip::SipMessage& response)
{
   auto* owner = ownerOf(h);
   return owner ? owner->onRequestRetry(h, retrySeconds, response) : -1;
}

void UserAgent::createSubscriptionImpl(SubscriptionHandle subscription, const resip::NameAddr& target,
                                       ConversationProfileHandle account, const resip::Data& eventType,
                                       const resip::Mime& mimeType, std::uint32_t expires)
{
   // The handler for this event type and the accepted body type are put in place before the
   // SUBSCRIBE goes out, because the first NOTIFY can follow at once.
   ensureSubscriptionHandler(eventType);
   // The check keeps a second subscription with the same type from adding it to the profile again.
   if (!mProfile->isMimeTypeSupported(resip::NOTIFY, mimeType)) mProfile->addSupportedMimeType(resip::NOTIFY, mimeType);

   // The host checked the account, but a delete posted before this command
   // may have removed it since.
   auto profile = getConversationProfile(account);
   if (!profile)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "createSubscription: account " << account << " not found");
      // The host already holds the number, so it is told that the subscription ended; otherwise it
      // would wait for a NOTIFY that cannot come.
      onSubscriptionTerminated(subscription, 0, "Account not found");
      return;
   }
   startSubscription(subscription, target, profile, eventType, mimeType, expires);
}

void UserAgent::destroySubscriptionImpl(SubscriptionHandle subscription)
{
   const auto found = mSubscriptions.find(subscription);
   // A number that is unknown or already ended is ignored, so a late destroy does no harm.
   if (found != mSubscriptions.end()) endSubscription(*found->second);
}

// ---------------------------------------------------------------- transports

const TransportSpec* UserAgent::findTransport(TransportHandle id) const
{
   // The pointer leads into mTransports, so it must not be kept beyond a change to that entry.
   const auto found = mTransports.find(id);
   return found == mTransports.end() ? nullptr : &found->second;
}

void UserAgent::addTransportImpl(TransportHandle id, TransportSpec desc)
{
   const auto type = static_cast<resip::TransportType>(desc.transportType);
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "addTransportImpl: " << resip::toData(type) << "/" << ipVersionName(desc.ipVersion)
                                          << " port:" << desc.port << " key:" << id);
   // With port -1 a transport is re-created on the port it had: port -1 and boundPort 5071 listen
   // on 5071. Any other value is passed to the stack as it is.
   const int port = desc.port == -1 ? desc.boundPort : desc.port;
   try
   {
      // Certificates and keys go into the security store before the stack adds the transport, so
      // that they are there when it sets up TLS.
      if (type == resip::TLS)
      {
         if (!desc.tlsCaFile.empty())
         {
            if (auto pem = readFile(desc.tlsCaFile))
            {
               // The same file plays two parts. With a SIP domain it is that domain's own
               // certificate; without one it holds trusted roots. In the second case the text just
               // read is not used, but the read has shown that the file can be opened.
               if (!desc.sipDomainName.empty())
                  mSecurity->addDomainCertPEM(desc.sipDomainName, *pem);
               else
                  mSecurity->loadRootCertsFile(desc.tlsCaFile);
            }
            else
            {
               // An unreadable file is a warning and not the end: the stack still gets its chance
               // to add the transport.
               ORVN_STACK_LOG(Orvane::LogLevel::Warning, "addTransportImpl: cannot read " << desc.tlsCaFile);
            }
         }
         if (!desc.privateKeyFile.empty())
         {
            if (auto pem = readFile(desc.privateKeyFile))
               mSecurity->addDomainPrivateKeyPEM(desc.sipDomainName, *pem, desc.privateKeyPassPhrase);
            else
               ORVN_STACK_LOG(Orvane::LogLevel::Warning, "addTransportImpl: cannot read " << desc.privateKeyFile);
         }
      }
      // Without a domain the CA file holds trusted roots, already in the
      // store, and is no certificate of ours: the stack would refuse it as
      // one without a key and leave the account without a transport.
      const resip::Data& certificateFile = desc.sipDomainName.empty() ? resip::Data::Empty : desc.tlsCaFile;
      // The handle goes in as the transport's key, which is what lets removeTransport() name the
      // same transport to the stack later.
      resip::Transport* transport = mStack->addTransport(
         type, port, desc.ipVersion == 1 ? resip::V6 : resip::V4, resip::StunEnabled, desc.ipInterface,
         desc.sipDomainName, desc.privateKeyPassPhrase, static_cast<resip::SecurityTypes::SSLType>(desc.sslType),
         desc.transportFlags, certificateFile, desc.privateKeyFile,
         static_cast<resip::SecurityTypes::TlsClientVerificationMode>(desc.clientVerification), desc.useEmailAsSip,
         nullptr, nullptr, resip::Data::Empty, id);
      // Nothing is recorded or reported for a transport the stack did not create.
      if (!transport) return;
      if (desc.rcvBufLen > 0) transport->setRcvBufLen(desc.rcvBufLen);
      // The port really bound is kept: it goes into the Via of the accounts, to the host, and into
      // a later re-creation with port -1.
      desc.boundPort = transport->port();
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "Caught: " << e);
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "Failed to add " << resip::toData(type) << " transport on " << desc.port);
      // The failed attempt leaves mTransports as it was, and onTransportCreated is not called.
      return;
   }
   // Taken out before desc is moved into the map, since the steps below still need it.
   const int boundPort = desc.boundPort;
   mTransports[id] = std::move(desc);
   // A re-created transport may have moved to another port; the Via of every
   // account on it follows.
   for (const auto& [account, profile] : mProfiles)
   {
      if (static_cast<TransportHandle>(profile->getTransportId()) == id) profile->setFixedTransportPort(boundPort);
   }
   // Called last, so that a host reacting at once finds the transport in the map and the ports of
   // its accounts already set.
   onTransportCreated(id, boundPort);
}

void UserAgent::handleDetermineSrcInterface(const std::shared_ptr<ConversationProfile>& profile,
                                            const resip::Data& source, bool netSwitchMode)
{
   // Compared before preferredLocalIp is overwritten below; afterwards the two would be equal in
   // every case.
   const bool same = source == profile->preferredLocalIp();
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "handleDetermineSrcInterface: " << source << " isSame:" << same
                                                      << " netSwitchMode:" << netSwitchMode);
   // The stage is set before the refresh starts, so the refresh already sees the switch as
   // completed. Outside a network switch the new source is just stored.
   mNetworkSwitchStage = Completed;
   profile->preferredLocalIp() = source;
   if (netSwitchMode) refreshRegistrationAfterTransportSwitch(profile, same, same);
}

void UserAgent::removeTransport(TransportHandle id)
{
   bool pending = false;
   try
   {
      // The stack is given a command that brings the id back once the removal is done. A true
      // result means that the rest waits for it.
      pending = mStack->removeTransport(id, std::make_unique<UserAgentRemoveTransportCmd>(*this, id));
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "Failed to remove transp:" << id << " Caught: " << e);
      // After an exception the removal is not treated as complete, so handleRemoveTransport() is
      // not called.
      return;
   }
   // The stack has no such transport: nothing will come back, so the
   // removal is complete now.
   if (!pending) handleRemoveTransport(id);
}

// Reads a comma-separated list, with or without one pair of square brackets around it, where an
// entry may have a prefix ending in a slash. For example, "[wifi/A, , B]" loses its brackets,
// gives "A" from the first entry, skips the blank one and gives "B".
std::vector<resip::GenericIPAddress> UserAgent::parseDnsServers(const resip::Data& text)
{
   std::vector<resip::GenericIPAddress> servers;
   if (text.size() < 2) return servers;
   std::string_view rest = trim(text.view());
   if (rest.size() >= 2 && rest.front() == '[' && rest.back() == ']') rest = rest.substr(1, rest.size() - 2);
   while (!rest.empty())
   {
      const auto comma = rest.find(',');
      const std::string_view entry = trim(rest.substr(0, comma));
      // The rest moves past the comma before the entry is judged, so skipping a blank entry cannot
      // stall the loop. Without a further comma the rest becomes empty and this entry is the last.
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      if (entry.empty()) continue;
      const auto slash = entry.find('/');
      // The cut is at the first slash, so a second one would stay in the address text and be
      // judged by the parser.
      const std::string_view address = trim(slash == std::string_view::npos ? entry : entry.substr(slash + 1));
      // An entry that is not an IP address costs just itself: it is logged and the others are kept
      // in their order.
      if (auto parsed = resip::GenericIPAddress::fromText(resip::Data(address), 0))
         servers.push_back(*parsed);
      else
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "parseDnsServers: skipped " << resip::Data(entry));
   }
   return servers;
}

} // namespace recon
