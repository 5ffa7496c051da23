#pragma once

#include "resip/dum/Profile.hxx"
#include "resip/dum/UserProfile.hxx"
#include "resip/rutil/Data.hxx"

#include <cstdint>
#include <memory>

namespace recon
{

// The SIP profile of one account: the stack's user profile (identity,
// credentials, registration, transport) plus the account handle and the media
// and behaviour settings that the call layer copies into each call.
//
// Built and filled by the module for an account, then shared (user agent,
// dialog sets, participants, commands). Read and written on the SIP
// processing thread only after that, so there is no lock. A copy carries
// every setting of all three levels; a profile made over a base reads the
// base's Profile settings until it sets its own.
class ConversationProfile : public resip::UserProfile
{
   public:
      enum SecureMediaMode
      {
         NoSecureMedia = 0,
         SrtpSdes = 1,  // keys in the SDP (a=crypto)
         SrtpDtls = 2   // keys agreed by DTLS
      };
      // What a call does when the peer adds video to it.
      enum UpgradeToVideoMode
      {
         AcceptWithCamera = 0,
         AcceptCameraMuted = 1,
         RefuseVideo = 2,
         AskHost = 3
      };

      struct Settings
      {
            std::uint32_t handle = 0;  // the account id; 0 until the user agent installs the profile
            bool referChallenge = true;
            bool offerlessInvite = false;
            int upgradeToVideoMode = AcceptCameraMuted;
            int secureMediaMode = NoSecureMedia;
            bool rtcpMux = true;
            resip::Data stunServer;
            resip::Data turnServer;
            resip::Data turnUser;
            resip::Data turnPassword;  // never logged
            resip::Data preferredLocalIp;
            bool ice = false;
            bool avpf = false;
            bool rewriteContactIp = false;
            bool lastRegistrationOk = true;

            friend bool operator==(const Settings&, const Settings&) = default;
      };

      explicit ConversationProfile(std::shared_ptr<resip::Profile> baseProfile);
      ConversationProfile(const ConversationProfile&) = default;
      ConversationProfile& operator=(const ConversationProfile&) = default;
      ~ConversationProfile() override;

      const Settings& conversationSettings() const { return mConversation; }

      void setHandle(std::uint32_t handle) { mConversation.handle = handle; }
      virtual std::uint32_t getHandle() const { return mConversation.handle; }

      // Challenge incoming out-of-dialog REFERs.
      virtual bool referChallengeFlag() const { return mConversation.referChallenge; }
      virtual bool& referChallengeFlag() { return mConversation.referChallenge; }

      // Send the first INVITE of a call without an offer.
      virtual bool offerlessInvite() const { return mConversation.offerlessInvite; }
      virtual bool& offerlessInvite() { return mConversation.offerlessInvite; }

      // Only the low 8 bits count: 1 and 2 are kept, anything else is 0.
      virtual void setSecureMediaMode(int mode);
      virtual int secureMediaMode() const { return mConversation.secureMediaMode; }
      virtual bool isSdesSrtp() const { return mConversation.secureMediaMode == SrtpSdes; }
      virtual bool isDtlsSrtp() const { return mConversation.secureMediaMode == SrtpDtls; }
      virtual bool isSrtpEnabled() const { return isSdesSrtp() || isDtlsSrtp(); }

      // Only the low 8 bits count: 0, 2 and 3 are kept, anything else is 1.
      void setUpgradeToVideoMode(int mode);
      virtual int upgradeToVideoMode() const { return mConversation.upgradeToVideoMode; }

      virtual bool rtcpMuxEnabled() const { return mConversation.rtcpMux; }
      virtual bool& rtcpMuxEnabled() { return mConversation.rtcpMux; }

      // STUN and TURN: handed to the media engine, never written into SIP.
      virtual resip::Data stunServer() const { return mConversation.stunServer; }
      virtual resip::Data& stunServer() { return mConversation.stunServer; }
      virtual resip::Data turnServer() const { return mConversation.turnServer; }
      virtual resip::Data& turnServer() { return mConversation.turnServer; }
      virtual resip::Data turnUser() const { return mConversation.turnUser; }
      virtual resip::Data& turnUser() { return mConversation.turnUser; }
      virtual resip::Data turnPassword() const { return mConversation.turnPassword; }
      virtual resip::Data& turnPassword() { return mConversation.turnPassword; }
      // The local address found towards the account's server (the media
      // candidates' address); written by the user agent.
      virtual resip::Data preferredLocalIp() const { return mConversation.preferredLocalIp; }
      virtual resip::Data& preferredLocalIp() { return mConversation.preferredLocalIp; }

      virtual bool iceEnabled() const { return mConversation.ice; }
      virtual bool& iceEnabled() { return mConversation.ice; }
      // Feedback RTP profiles (AVPF, SAVPF) in offers.
      virtual bool avpfEnabled() const { return mConversation.avpf; }
      virtual bool& avpfEnabled() { return mConversation.avpf; }
      // Move our registration Contact to the address the registrar saw.
      virtual bool rewriteContactIp() const { return mConversation.rewriteContactIp; }
      virtual bool& rewriteContactIp() { return mConversation.rewriteContactIp; }

      // Outcome of the last REGISTER: only a registered account waits for its
      // un-REGISTER answer before its transport goes.
      virtual bool lastRegistrationOk() const { return mConversation.lastRegistrationOk; }
      virtual bool& lastRegistrationOk() { return mConversation.lastRegistrationOk; }

   private:
      Settings mConversation;
};

} // namespace recon
