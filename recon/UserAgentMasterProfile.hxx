#pragma once

#include "recon/TransportSpec.hxx"
#include "resip/dum/MasterProfile.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/stack/Transport.hxx"

#include <cstdint>
#include <memory>
#include <vector>

namespace recon
{

// The stack-wide settings of the user agent: the master profile plus what
// the user agent needs once, when it builds the security store, the stack
// and the transports. Filled by the module before the user agent exists.
class UserAgentMasterProfile : public resip::MasterProfile
{
   public:
      UserAgentMasterProfile();
      ~UserAgentMasterProfile() override;

      virtual const resip::Data certificatePath() const { return mCertificatePath; }
      virtual resip::Data& certificatePath() { return mCertificatePath; }

      virtual bool statisticsManagerEnabled() const { return mStatisticsManagerEnabled; }
      virtual bool& statisticsManagerEnabled() { return mStatisticsManagerEnabled; }

      virtual bool serverAuthenticationEnabled() const { return mServerAuthenticationEnabled; }
      virtual bool& serverAuthenticationEnabled() { return mServerAuthenticationEnabled; }

      // Upper bound, in seconds, of a client subscription's retry delay.
      virtual std::int32_t subscriptionRetryInterval() const { return mSubscriptionRetryInterval; }
      virtual std::int32_t& subscriptionRetryInterval() { return mSubscriptionRetryInterval; }

      std::vector<TransportSpec> transports;
      std::vector<resip::Data> enumSuffixes;
      // "name/address" entries separated by commas, optionally in brackets.
      resip::Data dnsServers;
      bool dnsSrvEnabled = true;
      std::shared_ptr<resip::Transport::SipMessageLoggingHandler> sipMessageLoggingHandler;

   private:
      resip::Data mCertificatePath{"./certs"};
      bool mStatisticsManagerEnabled = false;
      bool mServerAuthenticationEnabled = true;
      std::int32_t mSubscriptionRetryInterval = 60;
};

} // namespace recon
