#pragma once

#include "recon/ConversationProfile.hxx"
#include "recon/TransportSpec.hxx"
#include "recon/UserAgentMasterProfile.hxx"
#include "resip/dum/ClientPublicationHandler.hxx"
#include "resip/dum/ClientRegistrationHandler.hxx"
#include "resip/dum/ClientSubscriptionHandler.hxx"
#include "resip/dum/DumShutdownHandler.hxx"
#include "resip/dum/Postable.hxx"
#include "resip/rutil/AsyncProcessHandler.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/rutil/Socket.hxx"
#include "resip/stack/Mime.hxx"
#include "resip/stack/NameAddr.hxx"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

struct AccData;

namespace recon
{
// The host's account settings record with the module's way of freeing it.
using AccDataPtr = std::unique_ptr<AccData, void (*)(AccData*)>;
} // namespace recon

namespace resip
{
class DialogUsageManager;
class DumCommand;
class EventStackThread;
class EventThreadInterruptor;
class FdPollGrp;
class Message;
class Security;
class SipMessage;
class SipStack;
class Uri;
} // namespace resip

namespace recon
{

class ConversationManager;
class UserAgentClientSubscription;
class UserAgentRegistration;

using ConversationProfileHandle = std::uint32_t;
using ParticipantHandle = std::uint32_t;
using SubscriptionHandle = std::uint32_t;
using PagerMessageHandle = std::uint32_t;
using TransportHandle = std::uint32_t;

// The SIP side of the system: security store, stack and stack thread, the
// dialog-usage manager, the accounts, transports, registrations and client
// subscriptions.
//
// Threads: any thread may allocate ids and post commands (the public
// operations that only post). Everything else -- the maps, the profiles,
// registrations and subscriptions -- belongs to the SIP processing thread,
// the one that calls process(), and is never locked.
//
// Life: construct, startStackThread(), call process() until isShutDown(),
// stopStackThread(), destroy. shutdown() may be called from any thread.
class UserAgent : public resip::ClientRegistrationHandler,
                  public resip::ClientSubscriptionHandler,
                  public resip::ClientPublicationHandler,
                  public resip::DumShutdownHandler,
                  public resip::Postable
{
   public:
      enum NetworkSwitchStage : int
      {
         NetworksLost = 0,
         TransportsRemoving = 1,
         DnsReloading = 2,
         DeterminingSrcInterfaces = 3,
         Completed = 5
      };

      // `stackClock` is the stack's millisecond clock (delayed commands,
      // transaction timers); empty: the real one. Throws what the stack
      // throws for a transport that cannot be set up.
      UserAgent(ConversationManager* conversationManager, std::shared_ptr<UserAgentMasterProfile> profile,
                resip::AfterSocketCreationFuncPtr socketFunc = nullptr,
                std::function<std::uint64_t()> stackClock = {});
      // The SIP processing thread has ended. Stops the stack thread when
      // that has not been done.
      ~UserAgent() override;
      UserAgent(const UserAgent&) = delete;
      UserAgent& operator=(const UserAgent&) = delete;

      // --- SIP processing thread ---
      // One step of the dialog-usage manager: at most one message, waiting up
      // to `waitMs`; true when more wait.
      virtual bool process(int waitMs);
      // Whether the caller is the thread that last ran process().
      bool isProcessingThread() const
      {
         return mProcessingThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
      }

      // --- reports to the module (SIP processing thread) ---
      virtual void onSubscriptionNotify(SubscriptionHandle, const resip::Data& /*notifyBody*/) {}
      virtual void onSubscriptionTerminated(SubscriptionHandle, unsigned int /*statusCode*/,
                                            const resip::Data& /*reason*/)
      {
      }
      virtual void onSubscriptionCreated(SubscriptionHandle, const resip::SipMessage&) {}
      // Whether shutdown un-REGISTERs the accounts.
      virtual bool unregOnDestroy() { return true; }
      virtual void onRegistrationSuccess(ConversationProfileHandle, const resip::SipMessage& response) = 0;
      virtual void onRegistrationFailure(ConversationProfileHandle, const resip::SipMessage& response) = 0;
      virtual void onRegistrationRemoved(ConversationProfileHandle, const resip::SipMessage& response) = 0;
      virtual void onTransportCreated(TransportHandle, int boundPort) = 0;
      // Applies the changed settings; the record goes with `settings`.
      virtual void accUpdate(ConversationProfileHandle, AccDataPtr settings) = 0;

      // The account an incoming request is for; empty when there is none.
      virtual std::shared_ptr<ConversationProfile> getIncomingConversationProfile(const resip::SipMessage& request);

      // --- any thread: post and return ---
      ConversationProfileHandle addConversationProfile(std::shared_ptr<ConversationProfile> profile,
                                                       bool defaultOutgoing = true);
      // The record is freed through its deleter, also when the command is
      // dropped without running.
      void updateConversationProfile(ConversationProfileHandle account, AccDataPtr settings);
      void destroyConversationProfile(ConversationProfileHandle account, bool removeTransport = true);
      void updateRegistration(ConversationProfileHandle account, std::uint32_t expires);
      void updateRegOverrideHost(ConversationProfileHandle account);
      TransportHandle addTransport(const TransportSpec& desc);
      void setNetworkLostFlag();
      // Moves the transports, DNS servers and registrations to the network
      // now available; `dnsServers` as parseDnsServers reads it (empty: the
      // system's servers, when they changed).
      void makeNetworksSwitch(const resip::Data& dnsServers, bool ipv4Available, bool ipv6Available);
      SubscriptionHandle createSubscription(const resip::NameAddr& target, ConversationProfileHandle account,
                                            const resip::Data& eventType, const resip::Mime& mimeType,
                                            std::uint32_t expires);
      void destroySubscription(SubscriptionHandle subscription);
      // Starts the graceful shutdown, unless it has already ended.
      void shutdown();
      bool isShutDown() const { return mShutDown.load(std::memory_order_acquire); }

      // Immediate (seconds * 1000 <= 0) or through the stack's timer queue; a
      // copy (clone) is posted either way, so the caller keeps `command`.
      void post(const resip::DumCommand& command, double seconds);
      using resip::Postable::post;

      ParticipantHandle newParticipantHandle() { return mNextParticipant.fetch_add(1); }
      PagerMessageHandle newMessageHandle() { return mNextMessage.fetch_add(1); }

      void startStackThread();
      void stopStackThread();
      // Process-wide; before the stack thread starts.
      static void setTlsVerifyServer(bool verify);

      std::shared_ptr<ConversationProfile> getConversationProfile(ConversationProfileHandle account) const;
      std::shared_ptr<UserAgentMasterProfile> getMasterProfile() const { return mProfile; }
      resip::SipStack& getSipStack() { return *mStack; }
      resip::DialogUsageManager& getDialogUsageManager() { return *mDum; }
      ConversationManager* getConversationManager() const { return mConversationManager; }
      // The stack's monotonic millisecond clock (fake in tests).
      std::uint64_t nowMs() const { return mClock(); }

      // --- SIP processing thread ---
      std::shared_ptr<ConversationProfile> getDefaultOutgoingConversationProfile() const;
      ConversationProfileHandle getDefaultOutgoingAccount() const { return mDefaultOutgoingAccount; }
      int getNetworkSwitchStage() const { return mNetworkSwitchStage; }

      // An id registered twice replaces the older entry.
      void registerRegistration(ConversationProfileHandle account, UserAgentRegistration* registration);
      void unregisterRegistration(ConversationProfileHandle account);
      // Only while the entry is still `registration`'s own.
      void unregisterRegistration(ConversationProfileHandle account, const UserAgentRegistration* registration);
      // The account's registration; null when it has none.
      UserAgentRegistration* findRegistration(ConversationProfileHandle account) const;
      // Every account on the transport forgets its registrar flow.
      void clearNetworkAssociations(TransportHandle transport);

      // The publication handler's defaults stay callable beside the overrides below.
      using resip::ClientPublicationHandler::onSuccess;
      using resip::ClientPublicationHandler::onFailure;
      using resip::ClientPublicationHandler::onRequestRetry;

      // Results of the accounts' REGISTER clients (SIP processing thread).
      void onSuccess(resip::ClientRegistrationHandle h, const resip::SipMessage& response) override;
      void onFailure(resip::ClientRegistrationHandle h, const resip::SipMessage& response) override;
      void onRemoved(resip::ClientRegistrationHandle h, const resip::SipMessage& response) override;
      int onRequestRetry(resip::ClientRegistrationHandle h, int retrySeconds,
                         const resip::SipMessage& response) override;
      bool isAppInBackground(resip::ClientRegistrationHandle h) override;
      void registerSubscription(SubscriptionHandle subscription, UserAgentClientSubscription* owner);
      void unregisterSubscription(SubscriptionHandle subscription);
      // The subscription's object; null when the id has none.
      UserAgentClientSubscription* findSubscription(SubscriptionHandle subscription) const;

      // The host's subscriptions (SIP processing thread): each goes to the
      // UserAgentClientSubscription that is the subscription's dialog set.
      void onUpdatePending(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify,
                           bool outOfOrder) override;
      void onUpdateActive(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify,
                          bool outOfOrder) override;
      void onUpdateExtension(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify,
                             bool outOfOrder) override;
      void onTerminated(resip::ClientSubscriptionHandle h, const resip::SipMessage* msg) override;
      void onNewSubscription(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify) override;
      int onRequestRetry(resip::ClientSubscriptionHandle h, int retrySeconds,
                         const resip::SipMessage& response) override;

      // The record of a transport id; null when the id has none.
      const TransportSpec* findTransport(TransportHandle id) const;

      // Whether a registered contact names the target of a request: equal
      // "rinstance" values when both carry one, else equal addresses of record.
      static bool contactMatches(const resip::Uri& requestUri, const resip::Uri& contactUri);
      // "name/address" entries separated by commas, optionally in one pair of
      // brackets; unreadable entries are logged and skipped.
      static std::vector<resip::GenericIPAddress> parseDnsServers(const resip::Data& text);

      // --- run by the commands (SIP processing thread) ---
      void shutdownImpl();
      void forceShutdownImpl();
      void addConversationProfileImpl(ConversationProfileHandle account, std::shared_ptr<ConversationProfile> profile,
                                      bool defaultOutgoing);
      void destroyConversationProfileImpl(ConversationProfileHandle account, bool removeTransport);
      void updateRegistrationImpl(ConversationProfileHandle account, std::uint32_t expires);
      void updateRegOverrideHostImpl(ConversationProfileHandle account);
      void addTransportImpl(TransportHandle id, TransportSpec desc);
      void setNetworkLostFlagImpl();
      void makeNetworksSwitchImpl(resip::Data dnsServers, bool ipv4Available, bool ipv6Available);
      // The DNS reload is done: every account looks for its source interface
      // again; with `retry`, once more after a second when none answered.
      void determineSrcInterfaces(bool retry);
      void retryDetermineSrcInterfaceImpl();
      // An account's stream connections are closed: it registers anew.
      void handleCloseTcpConnTransport(ConversationProfileHandle account);
      void createSubscriptionImpl(SubscriptionHandle subscription, const resip::NameAddr& target,
                                  ConversationProfileHandle account, const resip::Data& eventType,
                                  const resip::Mime& mimeType, std::uint32_t expires);
      void destroySubscriptionImpl(SubscriptionHandle subscription);

      // --- transports and source interfaces (SIP processing thread) ---
      // The stack's answer for an account: its preferred local address.
      void handleDetermineSrcInterface(const std::shared_ptr<ConversationProfile>& profile,
                                       const resip::Data& source, bool netSwitchMode);
      // Takes the transport out of the stack; handleRemoveTransport runs once
      // it and its connections are gone, or at once when the stack has no
      // transport of that id.
      void removeTransport(TransportHandle id);
      void handleRemoveTransport(TransportHandle id);
      bool transportRemovalPending(TransportHandle id) const { return mPendingTransportRemovals.count(id) != 0; }

      // The dialog-usage manager has left the stack.
      void onDumCanBeDeleted() override;
      // Connection-terminated and connection-corrupted messages from the
      // dialog-usage manager (SIP processing thread); owns `msg`.
      void post(std::unique_ptr<resip::Message> msg) override;

   private:
      // Hooks into pieces that are built elsewhere; each stays one small call
      // site (UserAgentLinks.cxx).
      void attachConversationManager();
      void configureDialogUsageManager();
      void shutdownConversationManager();
      void determineSourceInterface(const std::shared_ptr<ConversationProfile>& profile, bool netSwitchMode = false);
      void refreshRegistrationAfterTransportSwitch(const std::shared_ptr<ConversationProfile>& profile, bool force,
                                                   bool skipIfRecent);
      void startRegistration(ConversationProfileHandle account, const std::shared_ptr<ConversationProfile>& profile);
      void endRegistration(UserAgentRegistration& registration);
      void stopRegistration(UserAgentRegistration& registration);
      bool applyRegistrationUpdate(UserAgentRegistration& registration, std::uint32_t expires);
      void refreshWithOverrideHost(UserAgentRegistration& registration);
      std::vector<resip::Uri> registrationContacts(const UserAgentRegistration& registration) const;
      void ensureSubscriptionHandler(const resip::Data& eventType);
      void startSubscription(SubscriptionHandle subscription, const resip::NameAddr& target,
                             const std::shared_ptr<ConversationProfile>& profile, const resip::Data& eventType,
                             const resip::Mime& mimeType, std::uint32_t expires);
      void endSubscription(UserAgentClientSubscription& subscription);
      bool removeStackTransport(TransportHandle id);
      void handleConnectionMessage(std::unique_ptr<resip::Message> msg);
      void reportRegistrarUnreachable(UserAgentRegistration& registration, const resip::SipMessage& response);
      void reloadDns(const resip::Data& dnsServers);
      void refreshAfterConnectionLoss();

      // Tells the SIP processing thread that a DNS reload is done; called
      // on the stack's thread.
      class DnsReloadHandler : public resip::AsyncProcessHandler
      {
         public:
            explicit DnsReloadHandler(UserAgent& ua) : mUserAgent(ua) {}
            void handleProcessNotification() override;

         private:
            UserAgent& mUserAgent;
      };

      void postNow(std::unique_ptr<resip::Message> command);

      ConversationManager* mConversationManager;
      std::shared_ptr<UserAgentMasterProfile> mProfile;
      std::function<std::uint64_t()> mClock;

      std::atomic<std::uint32_t> mNextAccount{1};
      std::atomic<std::uint32_t> mNextParticipant{201};
      std::atomic<std::uint32_t> mNextSubscription{101};
      std::atomic<std::uint32_t> mNextMessage{701};
      std::atomic<std::uint32_t> mNextTransport{51};

      // Outlive the stack objects below, which are destroyed first.
      std::map<ConversationProfileHandle, std::shared_ptr<ConversationProfile>> mProfiles;
      ConversationProfileHandle mDefaultOutgoingAccount = 0;
      std::map<ConversationProfileHandle, UserAgentRegistration*> mRegistrations;
      std::map<SubscriptionHandle, UserAgentClientSubscription*> mSubscriptions;

      std::map<TransportHandle, TransportSpec> mTransports;
      // account id -> transport id, removed once the un-REGISTER is answered
      std::map<ConversationProfileHandle, TransportHandle> mTransportsAfterUnregister;
      std::set<TransportHandle> mCorruptedTransports;
      // Removals asked of the stack and not yet completed, and the DNS
      // server text a network switch applies once they are done.
      std::set<TransportHandle> mPendingTransportRemovals;
      resip::Data mPendingDnsServers;
      // A switch waits for its removals; its DNS server text may be empty.
      bool mSwitchAwaitsRemovals = false;
      int mNetworkSwitchStage = Completed;
      std::uint64_t mBackgroundStartMs = 0;

      // Declared in the order they are built; destroyed in reverse, so the
      // stack thread goes first and the security store last.
      // Outlives the stack thread, which may still call it.
      DnsReloadHandler mDnsReloadHandler{*this};
      std::unique_ptr<resip::Security> mSecurity;
      std::unique_ptr<resip::FdPollGrp> mPollGrp;
      std::unique_ptr<resip::EventThreadInterruptor> mInterruptor;
      std::unique_ptr<resip::SipStack> mStack;
      std::unique_ptr<resip::DialogUsageManager> mDum;
      std::unique_ptr<resip::EventStackThread> mStackThread;
      bool mStackThreadRunning = false;

      // Written when the dialog-usage manager is done; read by shutdown() on
      // any thread.
      std::atomic<bool> mShutDown{false};
      std::atomic<std::thread::id> mProcessingThread{};
};

} // namespace recon
