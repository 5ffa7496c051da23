#pragma once

#include "resip/dum/Profile.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/stack/NameAddr.hxx"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace resip
{

// The profile of one SIP identity: its address, digest credentials and
// registration details, plus what the system adds for each account (extra
// REGISTER headers and Contact-URI parameters, codec letters, the account's
// transport). These are this profile's own values: a profile made over a base
// reads only the Profile settings from the base and starts everything below
// empty; a copy carries everything.
//
// Host text that ends up in SIP messages is checked here, so it can never
// break a message: extra headers and Contact parameters that a REGISTER could
// not carry are refused (level 3 line, the pair is left out), and display
// names, user names and the instance id lose their control characters.
// Passwords are never written to the log.
class UserProfile : public Profile
{
   public:
      struct DigestCredential
      {
            Data realm;
            Data user;
            Data password;  // never logged
            bool isPasswordA1Hash = false;

            friend bool operator==(const DigestCredential&, const DigestCredential&) = default;
      };
      // Ordered (name, value) pairs.
      using NameValueList = std::vector<std::pair<Data, Data>>;
      using TextMap = std::map<std::string, std::string>;

      struct Settings
      {
            std::optional<NameAddr> defaultFrom;
            std::map<Data, DigestCredential> digestCredentials;  // by realm
            Data instanceId;
            int regId = 0;
            NameValueList xHeaders;
            NameValueList xContactUriParams;
            std::string audioCodecs;  // codec letters in order of preference; empty: all
            std::string videoCodecs;
            std::int32_t transportId = 0;
            bool udpTransportFlag = false;
            bool tlsTransportFlag = false;

            friend bool operator==(const Settings&, const Settings&) = default;
      };

      UserProfile();
      explicit UserProfile(std::shared_ptr<Profile> baseProfile);
      UserProfile(const UserProfile&) = default;
      UserProfile& operator=(const UserProfile&) = default;
      ~UserProfile() override;

      const Settings& userSettings() const { return mUser; }

      // The address of record: From and To of REGISTER, From of new requests.
      // Without one, get gives an empty name-address.
      void setDefaultFrom(const NameAddr& from);
      const NameAddr& getDefaultFrom() const;
      bool hasDefaultFrom() const { return mUser.defaultFrom.has_value(); }

      // One credential per realm; a second one for the same realm replaces it.
      void setDigestCredential(const Data& realm, const Data& user, const Data& password,
                               bool isPasswordA1Hash = false);
      // The credential of that realm; else the first one stored (by realm),
      // because the realm a registrar announces is often not the text the
      // credential was stored under; else an empty one.
      const DigestCredential& getDigestCredential(const Data& realm) const;
      void clearDigestCredentials() { mUser.digestCredentials.clear(); }

      // The "+sip.instance" value of registration Contacts, e.g. "<urn:uuid:...>".
      void setInstanceId(const Data& id);
      const Data& getInstanceId() const { return mUser.instanceId; }
      // The "reg-id" of registration Contacts; 0: none.
      void setRegId(int regId) { mUser.regId = regId; }
      int getRegId() const { return mUser.regId; }

      // Appends one pair per map entry in key order; pairs already in the list
      // stay (setting the same map twice lists every pair twice).
      void setXHeaders(const TextMap& headers);
      void clearXHeaders() { mUser.xHeaders.clear(); }
      const NameValueList& getXHeaders() const { return mUser.xHeaders; }

      void setXContactUriParams(const TextMap& params);
      void clearXContactUriParams() { mUser.xContactUriParams.clear(); }
      const NameValueList& getXContactUriParams() const { return mUser.xContactUriParams; }

      void setAudioCodecs(std::string codecs) { mUser.audioCodecs = std::move(codecs); }
      const std::string& getAudioCodecs() const { return mUser.audioCodecs; }
      void setVideoCodecs(std::string codecs) { mUser.videoCodecs = std::move(codecs); }
      const std::string& getVideoCodecs() const { return mUser.videoCodecs; }

      // The id of the account's SIP transport; 0: none.
      void setTransportId(std::int32_t id) { mUser.transportId = id; }
      std::int32_t getTransportId() const { return mUser.transportId; }
      void resetTransportId() { mUser.transportId = 0; }

      void setUdpTransportFlag(bool udp) { mUser.udpTransportFlag = udp; }
      bool getUdpTransportFlag() const { return mUser.udpTransportFlag; }
      void setTlsTransportFlag(bool tls) { mUser.tlsTransportFlag = tls; }
      bool getTlsTransportFlag() const { return mUser.tlsTransportFlag; }

   private:
      Settings mUser;
};

} // namespace resip
