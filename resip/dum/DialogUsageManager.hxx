#pragma once

#include "resip/dum/DialogSetId.hxx"
#include "resip/dum/HandleManager.hxx"
#include "resip/dum/Handles.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/rutil/Mutex.hxx"
#include "resip/rutil/Tuple.hxx"
#include "resip/dum/Handles.hxx"
#include "resip/stack/HeaderTypes.hxx"
#include "resip/stack/MethodTypes.hxx"
#include "resip/stack/Mime.hxx"
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/TransactionUser.hxx"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace resip
{

class AppDialogSet;
class AppDialogSetFactory;
class BaseUsage;
class CallId;
class Contents;
class DialogId;
class ClientAuthManager;
class ClientPagerMessageHandler;
class ClientRegistrationHandler;
class ClientSubscriptionHandler;
class DialogSet;
class DialogSetHandler;
class DumShutdownHandler;
class DumTimeout;
class InviteSessionHandler;
class KeepAliveManager;
class MasterProfile;
class OutOfDialogHandler;
class Postable;
class RedirectHandler;
class ServerAuthManager;
class ServerPagerMessageHandler;
class ServerSubscriptionHandler;
class SipMessage;
class SipStack;
class UserAuthInfo;
class UserProfile;

// The transaction user of the SIP processing thread. Other threads post
// commands into its queue; the stack posts SIP messages, connection
// messages and due delayed messages. process() takes them out one at a
// time on the SIP processing thread and routes SIP messages to dialog sets,
// dialogs and usages.
//
// Everything but post(), the connection listener calls and the constructor
// belongs to the SIP processing thread.
class DialogUsageManager : public TransactionUser, public HandleManager
{
   public:
      // Registers itself with the stack. `createDefaultFeatures` must be
      // false.
      explicit DialogUsageManager(SipStack& stack, bool createDefaultFeatures = false);
      // Delete only after onDumCanBeDeleted(), or once the stack thread has
      // stopped: until then the stack may post to it. Deletes every dialog
      // set, usage and application object still held.
      ~DialogUsageManager() override;

      const Data& name() const override;
      SipStack& getSipStack() { return mStack; }

      // --- set-up ---
      void setMasterProfile(const std::shared_ptr<MasterProfile>& profile);
      std::shared_ptr<MasterProfile>& getMasterProfile();
      void setClientRegistrationHandler(ClientRegistrationHandler* handler) { mClientRegistrationHandler = handler; }
      ClientRegistrationHandler* getClientRegistrationHandler() const { return mClientRegistrationHandler; }
      void setClientAuthManager(std::unique_ptr<ClientAuthManager> manager);
      ClientAuthManager* getClientAuthManager() const { return mClientAuthManager.get(); }
      void setKeepAliveManager(std::unique_ptr<KeepAliveManager> manager);
      KeepAliveManager* getKeepAliveManager() const { return mKeepAliveManager.get(); }
      // Answers incoming requests first (server digest challenges).
      void setServerAuthManager(std::shared_ptr<ServerAuthManager> manager) { mServerAuthManager = std::move(manager); }
      const std::shared_ptr<ServerAuthManager>& getServerAuthManager() const { return mServerAuthManager; }
      // The factory for sets of incoming dialog-creating requests.
      void setAppDialogSetFactory(std::unique_ptr<AppDialogSetFactory> factory);
      AppDialogSetFactory& getAppDialogSetFactory() { return *mAppDialogSetFactory; }

      // Handlers of the usages built on this core (stored here for them).
      void setRedirectHandler(RedirectHandler* handler) { mRedirectHandler = handler; }
      RedirectHandler* getRedirectHandler() const { return mRedirectHandler; }
      void setInviteSessionHandler(InviteSessionHandler* handler) { mInviteSessionHandler = handler; }
      InviteSessionHandler* getInviteSessionHandler() const { return mInviteSessionHandler; }
      void setDialogSetHandler(DialogSetHandler* handler) { mDialogSetHandler = handler; }
      DialogSetHandler* getDialogSetHandler() const { return mDialogSetHandler; }
      void addOutOfDialogHandler(MethodTypes method, OutOfDialogHandler* handler);
      OutOfDialogHandler* getOutOfDialogHandler(MethodTypes method) const;
      void addClientSubscriptionHandler(const Data& eventType, ClientSubscriptionHandler* handler);
      ClientSubscriptionHandler* getClientSubscriptionHandler(const Data& eventType) const;
      void addServerSubscriptionHandler(const Data& eventType, ServerSubscriptionHandler* handler);
      ServerSubscriptionHandler* getServerSubscriptionHandler(const Data& eventType) const;
      void setClientPagerMessageHandler(ClientPagerMessageHandler* handler) { mClientPagerHandler = handler; }
      ClientPagerMessageHandler* getClientPagerMessageHandler() const { return mClientPagerHandler; }
      void setServerPagerMessageHandler(ServerPagerMessageHandler* handler) { mServerPagerHandler = handler; }
      ServerPagerMessageHandler* getServerPagerMessageHandler() const { return mServerPagerHandler; }

      // Listeners (any thread) for ConnectionTerminated and
      // ConnectionCorrupted; each is added once. Every listener but the
      // last gets a copy, the last the message itself.
      void registerForConnectionTermination(Postable* listener);
      void unregisterForConnectionTermination(Postable* listener);
      void registerForConnectionCorrupted(Postable* listener);
      void unregisterForConnectionCorrupted(Postable* listener);

      // --- requests ---
      // The initial REGISTER of `target` (the address of record) for
      // `profile`. Nothing is bound until send(); `appDialogSet` (made by
      // the application with new; null: a plain one) is owned by the DUM
      // from then on. Throws UsageUseException without a master profile.
      std::shared_ptr<SipMessage> makeRegistration(const NameAddr& target, const std::shared_ptr<UserProfile>& profile,
                                                   AppDialogSet* appDialogSet = nullptr);
      std::shared_ptr<SipMessage> makeRegistration(const NameAddr& target, AppDialogSet* appDialogSet = nullptr);
      // A SUBSCRIBE for `eventType` to `target` with exactly `accept` as
      // Accept; sent by send(), NOTIFYs go to the client subscription
      // handler of the package.
      std::shared_ptr<SipMessage> makeSubscription(const NameAddr& target, const std::shared_ptr<UserProfile>& profile,
                                                   const Data& eventType, std::uint32_t expires, const Mime& accept,
                                                   AppDialogSet* appDialogSet = nullptr);
      // A pager usage to `target`, bound at once; MESSAGEs leave with page().
      ClientPagerMessageHandle makePagerMessage(const NameAddr& target, const std::shared_ptr<UserProfile>& profile,
                                                AppDialogSet* appDialogSet = nullptr);
      // An INVITE to `target` from the profile's default From, with `offer`
      // as body (none: an INVITE without offer). Sent by send(); the session
      // appears with the first 1xx or 2xx that has a To tag. Throws
      // UsageUseException without a default From.
      std::shared_ptr<SipMessage> makeInviteSession(const NameAddr& target, const std::shared_ptr<UserProfile>& profile,
                                                    const Contents* offer, AppDialogSet* appDialogSet = nullptr);
      std::shared_ptr<SipMessage> makeInviteSession(const NameAddr& target, const Contents* offer,
                                                    AppDialogSet* appDialogSet = nullptr);
      // The INVITE a REFER asks for (without its implicit subscription): to
      // the Refer-To URI without its embedded headers, carrying the embedded
      // Replaces and the REFER's Referred-By; other embedded headers are
      // dropped.
      std::shared_ptr<SipMessage> makeInviteSessionFromRefer(const SipMessage& refer,
                                                             const std::shared_ptr<UserProfile>& profile,
                                                             const Contents* offer, AppDialogSet* appDialogSet = nullptr);
      // The same, reporting the INVITE's progress on `referSubscription`
      // (the REFER's implicit one): a sipfrag NOTIFY for each 1xx above
      // 100 and a terminating one for the final answer.
      std::shared_ptr<SipMessage> makeInviteSessionFromRefer(const SipMessage& refer,
                                                             const std::shared_ptr<UserProfile>& profile,
                                                             ServerSubscriptionHandle referSubscription,
                                                             const Contents* offer, AppDialogSet* appDialogSet = nullptr);
      // Sends a request made by a make... call: binds its AppDialogSet,
      // creates the dialog set and starts the usage.
      void send(std::shared_ptr<SipMessage> request);
      // Our Contact for `profile`: the default From's user, the override
      // host when set, else a host the transport fills in.
      NameAddr makeOurContact(const std::shared_ptr<UserProfile>& profile) const;
      // Allow and Supported from the master profile, when it advertises
      // them.
      void addAdvertisedCapabilities(SipMessage& msg) const;

      // --- lookups ---
      InviteSessionHandle findInviteSession(const DialogId& id) const;
      // By a Replaces value (to-tag, from-tag: RFC 3891) or a Target-Dialog
      // value (local-tag, remote-tag: RFC 4538). The code is 200 when found,
      // else 481 (none, terminated, or early with us as UAS) or 486 (early-only
      // against a confirmed dialog).
      std::pair<InviteSessionHandle, int> findInviteSession(const CallId& dialogRef) const;

      // --- processing ---
      // Takes at most one message, waiting up to `ms` for it, handles it
      // (with `mutex` held, when given) and answers whether more wait.
      // Exceptions from handlers and commands are logged, not thrown.
      bool process(int ms, Mutex* mutex = nullptr);

      // Leaves the stack once no dialog set remains (new dialog-creating
      // requests get 480 meanwhile); the handler hears onDumCanBeDeleted()
      // once the stack confirms. forceShutdown deletes every dialog set and
      // usage without sending anything and leaves at once.
      void shutdown(DumShutdownHandler* handler);
      void forceShutdown(DumShutdownHandler* handler);

      // Leak checks.
      std::size_t dialogSetCount() const { return mDialogSets.size(); }
      std::size_t usageCount() const;
      // Application dialog sets still alive (bound or waiting for deletion).
      std::size_t appDialogSetCount() const { return mAppDialogSetCount; }
      // Dialog sets looked at for reaping so far (the cost of reaping).
      std::uint64_t setsLookedAtForReaping() const { return mSetsLookedAt; }

      // --- for dialog sets and usages ---
      DialogSet* findDialogSet(const DialogSetId& id) const;
      DialogSet* findDialogSet(const DialogSetKey& key) const;
      // Sends a request of a dialog set: credentials for its kept
      // challenges, User-Agent, the outbound proxy, the flow when given.
      void sendRequest(DialogSet& set, SipMessage& request, const Tuple* flow = nullptr);
      // A copy of `timeout` comes back through the queue after `ms`.
      void addTimerMs(const DumTimeout& timeout, std::uint64_t ms);
      void scheduleUsageRemoval(std::unique_ptr<BaseUsage> usage);
      // The set may have become empty in this step: it is looked at when
      // the step ends.
      void touch(const DialogSet& set);
      // Deletes `set` through the queue (now if `set` is unbound and the
      // DUM is going); never inside the caller's frame.
      void destroyAppDialogSet(AppDialogSet* set);

   protected:
      // Requests no dialog set or usage takes. By default requests other
      // than ACK and CANCEL are answered 501 (405 for REGISTER and PUBLISH)
      // and responses are dropped.
      virtual void processSipMessage(std::unique_ptr<SipMessage> msg);

   private:
      friend class AppDialogSet;
      struct Pending
      {
            std::weak_ptr<SipMessage> request;
            AppDialogSet* appDialogSet = nullptr;
            std::shared_ptr<UserProfile> profile;
            bool ownsAppDialogSet = false;
      };

      void dispatch(std::unique_ptr<Message> msg);
      void dispatchSip(std::unique_ptr<SipMessage> msg);
      void dispatchTimeout(const DumTimeout& timeout);
      // INVITE sessions.
      void onIncomingInvite(std::shared_ptr<const SipMessage> msg);
      bool onIncomingCancel(const SipMessage& cancel);
      bool isMergedRequest(const SipMessage& invite) const;
      NameAddr makeOwnContact(const std::shared_ptr<UserProfile>& profile, const Uri& target,
                              const SipMessage* received) const;
      bool clientAuth(DialogSet& set, const SipMessage& response);
      // Incoming requests: server auth first, then the new usages.
      bool passServerAuth(std::unique_ptr<SipMessage>& msg);
      void onUserAuthInfo(const UserAuthInfo& info);
      void routeRequest(std::unique_ptr<SipMessage> msg);
      // True when a dialog set or usage took the request. A new INVITE
      // moves from `msg` into `shared`, which its session keeps.
      bool takeRequest(std::unique_ptr<SipMessage>& msg, std::shared_ptr<const SipMessage>& shared);
      // The first header a usage would read from the request that fails
      // its typed parse; UNKNOWN when all parse.
      static Headers::Type malformedHeader(const SipMessage& msg);
      // Dialog sets made for a request whose handling failed.
      void dropSetsOfThisRequest();
      bool dispatchNewRequest(SipMessage& msg);
      DialogSet& makeIncomingDialogSet(SipMessage& request);
      void respond(const SipMessage& request, int code, const Data& reason = Data::Empty);
      // A made request waits here for send(), with its profile and set.
      std::shared_ptr<SipMessage> addPending(std::unique_ptr<SipMessage> request,
                                             const std::shared_ptr<UserProfile>& profile, AppDialogSet* appDialogSet);
      void postToListeners(std::vector<Postable*>& listeners, std::unique_ptr<Message> msg);
      void reap();
      void checkShutdown();
      void requestRemoval(DumShutdownHandler* handler);
      void forgetPendingFor(AppDialogSet* set);
      std::shared_ptr<UserProfile> profileOrMaster(const std::shared_ptr<UserProfile>& profile);

      SipStack& mStack;
      DumShutdownHandler* mShutdownHandler = nullptr;
      bool mShuttingDown = false;
      bool mRemovalRequested = false;
      bool mRemoved = false;

      std::shared_ptr<MasterProfile> mMasterProfile;
      ClientRegistrationHandler* mClientRegistrationHandler = nullptr;
      std::unique_ptr<ClientAuthManager> mClientAuthManager;
      std::unique_ptr<KeepAliveManager> mKeepAliveManager;
      std::shared_ptr<ServerAuthManager> mServerAuthManager;
      std::unique_ptr<AppDialogSetFactory> mAppDialogSetFactory;
      RedirectHandler* mRedirectHandler = nullptr;
      InviteSessionHandler* mInviteSessionHandler = nullptr;
      DialogSetHandler* mDialogSetHandler = nullptr;
      std::map<MethodTypes, OutOfDialogHandler*> mOutOfDialogHandlers;
      std::map<Data, ClientSubscriptionHandler*> mClientSubscriptionHandlers;
      std::map<Data, ServerSubscriptionHandler*> mServerSubscriptionHandlers;
      ClientPagerMessageHandler* mClientPagerHandler = nullptr;
      ServerPagerMessageHandler* mServerPagerHandler = nullptr;

      std::map<DialogSetId, std::unique_ptr<DialogSet>, std::less<>> mDialogSets;
      std::vector<Pending> mPending;
      std::vector<std::unique_ptr<BaseUsage>> mDeadUsages;
      bool mReapNeeded = false;
      // Sets a step worked on, or that may have become empty: only they are
      // looked at, so a step costs the same with ten sets open or ten
      // thousand, busy or idle. Every set is looked at once per as many
      // steps as there are sets, in case one changed unseen.
      std::vector<DialogSetId> mTouchedSets;
      std::size_t mStepsSinceFullReap = 0;
      std::uint64_t mSetsLookedAt = 0;
      std::vector<DialogSetId> mSetsOfThisRequest;
      std::size_t mAppDialogSetCount = 0;
      std::map<HandleManager::Id, AppDialogSet*> mDoomedAppDialogSets;

      // Requests waiting for the application's UserAuthInfo, by
      // transaction id, oldest first.
      std::vector<std::pair<Data, std::unique_ptr<SipMessage>>> mAuthWaiting;

      void removeListener(std::vector<Postable*>& list, Postable* listener);

      Mutex mListenerMutex;
      std::vector<Postable*> mTerminationListeners;
      std::vector<Postable*> mCorruptedListeners;
      // A post to the listeners under way (outside the lock), and its thread.
      bool mPosting = false;
      std::thread::id mPostingThread;
      std::condition_variable mListenersIdle;
};

} // namespace resip
