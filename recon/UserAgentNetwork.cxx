// The user agent on a changing network: moving transports, DNS servers and
// registrations to a new network, and answering connections that broke.
// Everything here runs on the SIP processing thread.
#include "recon/ConversationManager.hxx"
#include "recon/UserAgent.hxx"
#include "recon/UserAgentCmds.hxx"
#include "recon/UserAgentRegistration.hxx"

#include "logging/Logger.h"
#include "resip/dum/ClientRegistration.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/stack/ConnectionCorrupted.hxx"
#include "resip/stack/ConnectionTerminated.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipStack.hxx"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace recon
{

namespace
{

// A refresh this recent needs no repeat after a switch or a lost connection.
constexpr std::uint64_t RecentRegistrationMs = 15000;

constexpr std::uint32_t IpV4 = 0;
constexpr std::uint32_t IpV6 = 1;

} // namespace

void UserAgent::DnsReloadHandler::handleProcessNotification()
{
   mUserAgent.postNow(std::make_unique<ReloadDnsAsyncHandlerCmd>(mUserAgent));
}

void UserAgent::setNetworkLostFlagImpl()
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "networksLost");
   mNetworkSwitchStage = NetworksLost;
}

void UserAgent::makeNetworksSwitchImpl(resip::Data dnsServers, bool ipv4Available, bool ipv6Available)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "!!! makeNetworksSwitch v4:" << ipv4Available << " v6:" << ipv6Available);
   mBackgroundStartMs = 0;
   if (mTransports.empty())
   {
      reloadDns(dnsServers);
      return;
   }

   std::vector<TransportHandle> toRemove;
   for (auto& [id, record] : mTransports)
   {
      clearNetworkAssociations(id);
      // A removal still under way from an earlier switch re-creates the
      // transport with the version chosen now; asking again would re-create
      // it under its key while the old one is still closing.
      const bool pending = transportRemovalPending(id);
      const std::uint32_t version = pending ? record.nextIpVersion : record.ipVersion;
      const bool keep = (ipv4Available && version == IpV4) || (!ipv4Available && ipv6Available && version == IpV6);
      if (keep && pending) continue;
      if (!keep) record.nextIpVersion = (ipv6Available && record.preferIPv6) ? IpV6 : ipv4Available ? IpV4 : IpV6;
      if (keep || pending) continue;
      record.recreate = true;
      mPendingTransportRemovals.insert(id);
      toRemove.push_back(id);
   }

   if (mPendingTransportRemovals.empty())
   {
      reloadDns(dnsServers);
      return;
   }
   // Set before the removals: one the stack does not know completes at once.
   mNetworkSwitchStage = TransportsRemoving;
   mPendingDnsServers = std::move(dnsServers);
   mSwitchAwaitsRemovals = true;
   for (const TransportHandle id : toRemove) removeTransport(id);
}

void UserAgent::handleRemoveTransport(TransportHandle id)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "handleRemoveTransport: " << id << " pendingDns: " << mPendingDnsServers.size());
   const auto record = mTransports.find(id);
   if (record != mTransports.end() && record->second.recreate)
   {
      record->second.recreate = false;
      record->second.ipVersion = record->second.nextIpVersion;
      addTransportImpl(id, record->second);
   }
   mPendingTransportRemovals.erase(id);

   // A switch goes on once its last removal is done, also when its server
   // text is empty (the system's servers).
   if (mSwitchAwaitsRemovals)
   {
      if (!mPendingTransportRemovals.empty()) return;
      mSwitchAwaitsRemovals = false;
      reloadDns(std::exchange(mPendingDnsServers, resip::Data()));
      return;
   }
   // A transport re-created after its socket failed.
   for (const auto& [account, profile] : std::map(mProfiles))
   {
      if (static_cast<TransportHandle>(profile->getTransportId()) == id)
         refreshRegistrationAfterTransportSwitch(profile, true, true);
   }
}

void UserAgent::reloadDns(const resip::Data& dnsServers)
{
   mNetworkSwitchStage = DnsReloading;
   mStack->reloadDnsServers(&mDnsReloadHandler, parseDnsServers(dnsServers));
}

void UserAgent::determineSrcInterfaces(bool retry)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "determineSourceInterface after reloadDns");
   mNetworkSwitchStage = DeterminingSrcInterfaces;
   for (const auto& [account, profile] : mProfiles) determineSourceInterface(profile, true);
   if (retry) post(RetryDetermineSrcInterfaceCmd(*this), 1.0);
}

void UserAgent::retryDetermineSrcInterfaceImpl()
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "retryDetermineSrcInterfaceImpl. State:" << mNetworkSwitchStage);
   if (mNetworkSwitchStage == DeterminingSrcInterfaces) determineSrcInterfaces(false);
}

void UserAgent::refreshRegistrationAfterTransportSwitch(const std::shared_ptr<ConversationProfile>& profile, bool force,
                                                        bool skipIfRecent)
{
   const ConversationProfileHandle account = profile->getHandle();
   ORVN_STACK_LOG(Orvane::LogLevel::Detail, "Update registration after transports switch accId:" << account);
   UserAgentRegistration* registration =
      profile->getDefaultRegistrationTime() != 0 ? findRegistration(account) : nullptr;
   const bool hasCalls = mConversationManager && mConversationManager->hasParticipantsOfAccount(account);
   if (!registration && !hasCalls) return;

   if (!profile->getUdpTransportFlag() && !force)
   {
      // The old connections go first, so that the REGISTER opens a new one
      // from the new address.
      const auto transport = static_cast<TransportHandle>(profile->getTransportId());
      mStack->closeTcpConnTransport(transport,
                                    std::make_unique<UserAgentCloseTcpConnTransportCmd>(*this, transport, account));
      return;
   }

   if (registration)
   {
      const std::uint64_t age = nowMs() - registration->lastSuccessMs();
      if (skipIfRecent && registration->lastSuccessMs() != 0 && age < RecentRegistrationMs)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "Skip registration, it has been successfully refreshed " << age << "ms ago");
      }
      else
      {
         registration->forceRefresh(false, profile->getDefaultRegistrationTime(), true);
      }
   }
   if (mConversationManager) mConversationManager->doRenegotiateCallsAfterPreferredAddrResolved(account);
}

void UserAgent::handleCloseTcpConnTransport(ConversationProfileHandle account)
{
   if (auto profile = getConversationProfile(account)) refreshRegistrationAfterTransportSwitch(profile, true, false);
}

void UserAgent::post(std::unique_ptr<resip::Message> msg) { handleConnectionMessage(std::move(msg)); }

void UserAgent::handleConnectionMessage(std::unique_ptr<resip::Message> msg)
{
   if (const auto* terminated = dynamic_cast<const resip::ConnectionTerminated*>(msg.get()))
   {
      const resip::Tuple& flow = terminated->getFlow();
      const bool refreshing = mNetworkSwitchStage == Completed && mBackgroundStartMs == 0;
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "ConnectionTerminated seen for flow:"
                                                << flow << " transpKey:" << terminated->getTransportKey()
                                                << " refreshing reg:" << refreshing << " stage:" << mNetworkSwitchStage
                                                << " bg:" << mBackgroundStartMs);
      if (!refreshing) return;
      // Copied: a refresh may end a registration and take it out of the map.
      for (const auto& [account, registration] : std::map(mRegistrations))
      {
         if (!registration->carriedBy(flow)) continue;
         const bool requestLost = registration->requestWentOver(flow);
         registration->forceRefresh(true, 0, false);
         // The REGISTER out went with its connection and ends only at its
         // timeout (Timer F, 32 s): the host hears now that the registrar
         // is out of reach, as the stack would have said on a failed send.
         if (requestLost)
         {
            const auto lost = resip::MessageFactory::makeResponse(registration->handle()->getLastRequest(), 503);
            reportRegistrarUnreachable(*registration, *lost);
         }
      }
      return;
   }
   if (const auto* corrupted = dynamic_cast<const resip::ConnectionCorrupted*>(msg.get()))
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "ConnCorrupted transpKey:" << corrupted->getTransportKey());
      mCorruptedTransports.insert(corrupted->getTransportKey());
      if (mBackgroundStartMs == 0) refreshAfterConnectionLoss();
   }
}

void UserAgent::refreshAfterConnectionLoss()
{
   const std::uint64_t age = nowMs() - mBackgroundStartMs;
   mBackgroundStartMs = 0;
   const bool skip = age < RecentRegistrationMs && mCorruptedTransports.empty();
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "Time in background: " << age << "ms"
                                                                  << " skipRegRefresh:" << skip);
   if (skip) return;

   for (const auto& [account, profile] : std::map(mProfiles))
   {
      const auto transport = static_cast<TransportHandle>(profile->getTransportId());
      const auto record = mTransports.find(transport);
      if (mCorruptedTransports.count(transport) && profile->getUdpTransportFlag() && record != mTransports.end())
      {
         // A second account on the same transport: its removal is asked for.
         if (transportRemovalPending(transport)) continue;
         record->second.recreate = true;
         record->second.nextIpVersion = record->second.ipVersion;
         mPendingTransportRemovals.insert(transport);
         clearNetworkAssociations(transport);
         removeTransport(transport);
      }
      else
      {
         clearNetworkAssociations(transport);
         refreshRegistrationAfterTransportSwitch(profile, true, true);
      }
   }
}

} // namespace recon
