/*
 * Carries calls on the user agent over to the SIP processing thread as messages. A command keeps
 * its arguments as members and hands them to one user agent method in executeCommand. Most derive
 * from DumCommandAdapter and simply wait in the queue; the last three derive from the stack's
 * completion commands, travel with a request to the stack and return when it is done. A network
 * switch runs through several of them in turn: the switch itself, the transport removals, the DNS
 * reload and the source-interface lookups with one retry. They all hold the user agent by
 * reference, so it must outlive every queued command.
 */
#pragma once

#include "recon/UserAgent.hxx"
#include "resip/dum/DetermineSrcInterfaceCmd.hxx"
#include "resip/dum/DumCommandAdapter.hxx"
#include "resip/dum/TransportCompletionCmds.hxx"

#include <memory>
#include <ostream>
#include <utility>

// The user agent's commands: built by its posting operations on any thread,
// run once on the SIP processing thread. Only the shutdown guard is ever
// delayed, so only it can copy itself.
namespace recon
{

class UserAgentShutdownCmd : public resip::DumCommandAdapter
{
   public:
      explicit UserAgentShutdownCmd(UserAgent& ua) : mUserAgent(ua) {}
      void executeCommand() override { mUserAgent.shutdownImpl(); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " UserAgentShutdownCmd: "; }

   private:
      UserAgent& mUserAgent;
};

class UserAgentForceShutdownCmd : public resip::DumCommandAdapter
{
   public:
      explicit UserAgentForceShutdownCmd(UserAgent& ua) : mUserAgent(ua) {}
      void executeCommand() override { mUserAgent.forceShutdownImpl(); }
      // The copy refers to the same user agent, so a copy still waiting in the timer queue needs
      // that object alive just as the first one does.
      std::unique_ptr<resip::Message> clone() const override
      {
         return std::make_unique<UserAgentForceShutdownCmd>(*this);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " UserAgentForceShutdownCmd: "; }

   private:
      UserAgent& mUserAgent;
};

class AddConversationProfileCmd : public resip::DumCommandAdapter
{
   public:
      AddConversationProfileCmd(UserAgent& ua, ConversationProfileHandle account,
                                std::shared_ptr<ConversationProfile> profile, bool defaultOutgoing)
         : mUserAgent(ua), mAccount(account), mProfile(std::move(profile)), mDefaultOutgoing(defaultOutgoing)
      {
      }
      void executeCommand() override { mUserAgent.addConversationProfileImpl(mAccount, mProfile, mDefaultOutgoing); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " AddConversationProfileCmd: "; }

   private:
      UserAgent& mUserAgent;
      ConversationProfileHandle mAccount;
      // Shared, not copied: the profile stays alive until the command has run even if the poster
      // lets go of it, but a change the poster makes after posting is seen by the SIP thread too.
      std::shared_ptr<ConversationProfile> mProfile;
      bool mDefaultOutgoing;
};

class UpdateRegistrationCmd : public resip::DumCommandAdapter
{
   public:
      UpdateRegistrationCmd(UserAgent& ua, ConversationProfileHandle account, std::uint32_t expires)
         : mUserAgent(ua), mAccount(account), mExpires(expires)
      {
      }
      void executeCommand() override { mUserAgent.updateRegistrationImpl(mAccount, mExpires); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " UpdateRegistrationCmd: "; }

   private:
      UserAgent& mUserAgent;
      ConversationProfileHandle mAccount;
      std::uint32_t mExpires;  // 0: unregister
};

// Carries no host, only the account, so the host that applies is the one in force when the command
// runs, not when it was posted.
class UpdateRegOverrideHostCmd : public resip::DumCommandAdapter
{
   public:
      UpdateRegOverrideHostCmd(UserAgent& ua, ConversationProfileHandle account) : mUserAgent(ua), mAccount(account) {}
      void executeCommand() override { mUserAgent.updateRegOverrideHostImpl(mAccount); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " UpdateRegOverrideHostCmd: "; }

   private:
      UserAgent& mUserAgent;
      ConversationProfileHandle mAccount;
};

// Owns the settings record until accUpdate takes it; a command dropped
// unrun frees it.
class UpdateConversationProfileCmd : public resip::DumCommandAdapter
{
   public:
      UpdateConversationProfileCmd(UserAgent& ua, ConversationProfileHandle account, AccDataPtr settings)
         : mUserAgent(ua), mAccount(account), mSettings(std::move(settings))
      {
      }
      // Moves the record out, so the command is good for one run; a second would pass on a
      // moved-from pointer.
      void executeCommand() override { mUserAgent.accUpdate(mAccount, std::move(mSettings)); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " UpdateConversationProfileCmd: "; }

   private:
      UserAgent& mUserAgent;
      ConversationProfileHandle mAccount;
      AccDataPtr mSettings;
};

class DestroyConversationProfileCmd : public resip::DumCommandAdapter
{
   public:
      DestroyConversationProfileCmd(UserAgent& ua, ConversationProfileHandle account, bool removeTransport)
         : mUserAgent(ua), mAccount(account), mRemoveTransport(removeTransport)
      {
      }
      void executeCommand() override { mUserAgent.destroyConversationProfileImpl(mAccount, mRemoveTransport); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " DestroyConversationProfileCmd: "; }

   private:
      UserAgent& mUserAgent;
      // A handle instead of a pointer, so nothing dangles when the account is destroyed between
      // posting and running.
      ConversationProfileHandle mAccount;
      bool mRemoveTransport;
};

class CreateSubscriptionCmd : public resip::DumCommandAdapter
{
   public:
      // Takes references but stores values: the caller's target, event type and MIME type may be
      // gone by the time the command runs on the other thread.
      CreateSubscriptionCmd(UserAgent& ua, SubscriptionHandle subscription, const resip::NameAddr& target,
                            ConversationProfileHandle account, const resip::Data& eventType,
                            const resip::Mime& mimeType, std::uint32_t expires)
         : mUserAgent(ua), mSubscription(subscription), mTarget(target), mAccount(account), mEventType(eventType),
           mMimeType(mimeType), mExpires(expires)
      {
      }
      void executeCommand() override
      {
         mUserAgent.createSubscriptionImpl(mSubscription, mTarget, mAccount, mEventType, mMimeType, mExpires);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " CreateSubscriptionCmd: "; }

   private:
      UserAgent& mUserAgent;
      // Chosen before any SUBSCRIBE exists, so the poster can already name the subscription, and a
      // failed send can be reported under the same number.
      SubscriptionHandle mSubscription;
      resip::NameAddr mTarget;
      ConversationProfileHandle mAccount;
      resip::Data mEventType;
      resip::Mime mMimeType;
      std::uint32_t mExpires;
};

class DestroySubscriptionCmd : public resip::DumCommandAdapter
{
   public:
      DestroySubscriptionCmd(UserAgent& ua, SubscriptionHandle subscription)
         : mUserAgent(ua), mSubscription(subscription)
      {
      }
      void executeCommand() override { mUserAgent.destroySubscriptionImpl(mSubscription); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " DestroySubscriptionCmd: "; }

   private:
      UserAgent& mUserAgent;
      // The dialog-usage manager owns the subscription object and may have deleted it before this
      // runs, so only its handle is kept.
      SubscriptionHandle mSubscription;
};

class AddTransportCmd : public resip::DumCommandAdapter
{
   public:
      AddTransportCmd(UserAgent& ua, TransportHandle id, const TransportSpec& desc)
         : mUserAgent(ua), mId(id), mSpec(desc)
      {
      }
      // The queued way into addTransportImpl. handleRemoveTransport calls the same method
      // directly, with an id already in use before, to re-create a transport under its old key.
      void executeCommand() override { mUserAgent.addTransportImpl(mId, mSpec); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " AddTransportCmd: "; }

   private:
      UserAgent& mUserAgent;
      // Must not be 0, which removeStackTransport reads as "no transport of its own".
      TransportHandle mId;
      TransportSpec mSpec;
};

// Moves the switch stage to NetworksLost. While the stage is not Completed, terminated connections
// trigger no re-registration, and a source-interface retry still in the timer queue does nothing.
class SetNetworkLostFlagCmd : public resip::DumCommandAdapter
{
   public:
      explicit SetNetworkLostFlagCmd(UserAgent& ua) : mUserAgent(ua) {}
      void executeCommand() override { mUserAgent.setNetworkLostFlagImpl(); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " SetNetworkLostFlagCmd: "; }

   private:
      UserAgent& mUserAgent;
};

class MakeNetworksSwitchCmd : public resip::DumCommandAdapter
{
   public:
      MakeNetworksSwitchCmd(UserAgent& ua, resip::Data dnsServers, bool ipv4, bool ipv6)
         : mUserAgent(ua), mDnsServers(std::move(dnsServers)), mIpv4(ipv4), mIpv6(ipv6)
      {
      }
      // The server text is moved on because it may have to wait in the user agent until the last
      // transport removal is done; an empty text is valid and selects the system's servers.
      void executeCommand() override { mUserAgent.makeNetworksSwitchImpl(std::move(mDnsServers), mIpv4, mIpv6); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " MakeNetworksSwitchCmd: "; }

   private:
      UserAgent& mUserAgent;
      resip::Data mDnsServers;
      // With IPv4 available, transports on IPv4 stay and those on IPv6 are re-created. Example:
      // with mIpv4 false and mIpv6 true, a transport with version 0 is removed and re-created with
      // version 1, while one already at version 1 stays.
      bool mIpv4;
      bool mIpv6;
};

// Posted by the DNS reload's completion handler once the resolver has its
// new servers.
class ReloadDnsAsyncHandlerCmd : public resip::DumCommandAdapter
{
   public:
      explicit ReloadDnsAsyncHandlerCmd(UserAgent& ua) : mUserAgent(ua) {}
      // The argument true makes determineSrcInterfaces post a RetryDetermineSrcInterfaceCmd for
      // one second later. That retry passes false, so a reload leads to two rounds of lookups at
      // most.
      void executeCommand() override { mUserAgent.determineSrcInterfaces(true); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " ReloadDnsAsyncHandlerCmd: "; }

   private:
      UserAgent& mUserAgent;
};

// Delayed through the stack's timer queue, so it copies itself.
class RetryDetermineSrcInterfaceCmd : public resip::DumCommandAdapter
{
   public:
      explicit RetryDetermineSrcInterfaceCmd(UserAgent& ua) : mUserAgent(ua) {}
      // Acts only if the stage is still DeterminingSrcInterfaces; once the switch has moved on, a
      // late retry has no effect.
      void executeCommand() override { mUserAgent.retryDetermineSrcInterfaceImpl(); }
      // The poster passes a temporary that dies at the end of its statement, so the timer queue
      // needs a copy of its own.
      std::unique_ptr<resip::Message> clone() const override
      {
         return std::make_unique<RetryDetermineSrcInterfaceCmd>(*this);
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " RetryDetermineSrcInterfaceCmd: "; }

   private:
      UserAgent& mUserAgent;
};

// Handed to the stack to find an account's source interface; the stack posts
// it back with the address found and it runs here. Never comes back when no
// address is found.
class UserAgentDetermineSrcInterfaceCmd : public resip::DetermineSrcInterfaceCmd
{
   public:
      // The base class is initialised before the members, so it gets its copy of the pointer
      // before mProfile moves from the parameter.
      UserAgentDetermineSrcInterfaceCmd(UserAgent& ua, std::shared_ptr<ConversationProfile> profile,
                                        bool netSwitchMode)
         : resip::DetermineSrcInterfaceCmd(ua.getDialogUsageManager(), profile), mUserAgent(ua),
           mProfile(std::move(profile)), mNetSwitchMode(netSwitchMode)
      {
      }
      void executeCommand() override
      {
         mUserAgent.handleDetermineSrcInterface(mProfile, getResult(), mNetSwitchMode);
      }
      // Full and brief log text are the same here; the two completion commands below do likewise.
      std::ostream& encode(std::ostream& os) const override { return encodeBrief(os); }
      std::ostream& encodeBrief(std::ostream& os) const override
      {
         return os << " UserAgentDetermineSrcInterfaceCmd: ";
      }

   private:
      UserAgent& mUserAgent;
      // Keeps the profile alive during the lookup, so the result can arrive for an account that
      // has been removed meanwhile.
      std::shared_ptr<ConversationProfile> mProfile;
      // True for the lookups determineSrcInterfaces starts during a network switch.
      bool mNetSwitchMode;
};

// Handed to the stack with a transport removal; posted back once the
// transport and its connections are gone.
class UserAgentRemoveTransportCmd : public resip::RemoveTransportCmd
{
   public:
      UserAgentRemoveTransportCmd(UserAgent& ua, TransportHandle id)
         : resip::RemoveTransportCmd(ua.getDialogUsageManager(), id), mUserAgent(ua)
      {
      }
      // Takes the key from the base class, which got it in the constructor. During a switch each
      // removal must come back: with 3 and 5 pending, the return of 3 re-creates that transport
      // and stops there, and only the return of 5 empties the set and starts the DNS reload.
      void executeCommand() override { mUserAgent.handleRemoveTransport(getTransportKey()); }
      std::ostream& encode(std::ostream& os) const override { return encodeBrief(os); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " UserAgentRemoveTransportCmd: "; }

   private:
      UserAgent& mUserAgent;
};

// Handed to the stack to close an account's stream connections; posted back
// once they are closed, and then the account registers anew.
class UserAgentCloseTcpConnTransportCmd : public resip::CloseTcpConnTransportCmd
{
   public:
      UserAgentCloseTcpConnTransportCmd(UserAgent& ua, TransportHandle id, ConversationProfileHandle account)
         : resip::CloseTcpConnTransportCmd(ua.getDialogUsageManager(), id), mUserAgent(ua), mAccount(account)
      {
      }
      // The handler looks the account up again and does nothing if it is gone. It then refreshes
      // with force set, which skips the closing step; without that, a stream account would close
      // its connections and post this command over and over. A recent registration does not hold
      // back this refresh.
      void executeCommand() override { mUserAgent.handleCloseTcpConnTransport(mAccount); }
      std::ostream& encode(std::ostream& os) const override { return encodeBrief(os); }
      std::ostream& encodeBrief(std::ostream& os) const override
      {
         return os << " UserAgentCloseTcpConnTransportCmd: ";
      }

   private:
      UserAgent& mUserAgent;
      ConversationProfileHandle mAccount;
};

} // namespace recon
