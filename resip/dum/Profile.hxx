#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/stack/Uri.hxx"

#include <cstdint>
#include <memory>
#include <optional>

namespace resip
{

// Settings the dialog-usage manager reads when it builds requests for a
// profile.
//
// A profile made over a base reads the base's value of each setting until it
// sets its own, and unset gives the base's value back; a profile without a
// base reads the defaults given below. hasX() answers whether this profile or
// one of its bases set the value. Plain data without locks: a profile is
// written by one thread at a time (the user agent's SIP processing thread).
class Profile
{
   public:
      // The values this profile set itself; an empty one is read from the
      // base, else it is the default.
      struct Settings
      {
            std::optional<std::uint32_t> defaultRegistrationTime;  // seconds, 3600; 0: do not register
            std::optional<int> defaultRegistrationRetryTime;       // seconds, 0: no retry
            std::optional<Uri> outboundProxy;                      // none
            std::optional<bool> forceOutboundProxyOnAllRequests;   // false
            std::optional<int> keepAliveTimeForDatagram;           // seconds, 0: off
            std::optional<int> keepAliveTimeForStream;             // seconds, 0: off
            std::optional<Uri> overrideHostAndPort;                // none
            std::optional<int> fixedTransportPort;                 // 0: the transport's own port
            std::optional<Data> userAgent;                         // none: no User-Agent header
            std::optional<bool> methodsParamEnabled;               // false
            std::optional<bool> rinstanceEnabled;                  // true

            friend bool operator==(const Settings&, const Settings&) = default;
      };

      static constexpr std::uint32_t DefaultRegistrationTime = 3600;
      static constexpr int DefaultRegistrationRetryTime = 0;
      static constexpr int DefaultKeepAliveTime = 0;
      static constexpr int DefaultFixedTransportPort = 0;

      Profile();
      explicit Profile(std::shared_ptr<Profile> baseProfile);
      Profile(const Profile&) = default;
      Profile& operator=(const Profile&) = default;
      virtual ~Profile();

      const std::shared_ptr<Profile>& getBaseProfile() const { return mBase; }
      // What this profile set itself (its base not consulted).
      const Settings& ownSettings() const { return mSettings; }

      void setDefaultRegistrationTime(std::uint32_t seconds);
      std::uint32_t getDefaultRegistrationTime() const;
      bool hasDefaultRegistrationTime() const;
      void unsetDefaultRegistrationTime();

      void setDefaultRegistrationRetryTime(int seconds);
      int getDefaultRegistrationRetryTime() const;
      bool hasDefaultRegistrationRetryTime() const;
      void unsetDefaultRegistrationRetryTime();

      // The forced next hop of out-of-dialog requests (and of in-dialog ones
      // when forced on all requests). Without one, get gives an empty URI.
      void setOutboundProxy(const Uri& proxy);
      const Uri& getOutboundProxy() const;
      bool hasOutboundProxy() const;
      void unsetOutboundProxy();

      void setForceOutboundProxyOnAllRequestsEnabled(bool enabled);
      bool getForceOutboundProxyOnAllRequestsEnabled() const;
      bool hasForceOutboundProxyOnAllRequestsEnabled() const;
      void unsetForceOutboundProxyOnAllRequestsEnabled();

      void setKeepAliveTimeForDatagram(int seconds);
      int getKeepAliveTimeForDatagram() const;
      bool hasKeepAliveTimeForDatagram() const;
      void unsetKeepAliveTimeForDatagram();

      void setKeepAliveTimeForStream(int seconds);
      int getKeepAliveTimeForStream() const;
      bool hasKeepAliveTimeForStream() const;
      void unsetKeepAliveTimeForStream();

      // Host, port and transport of our registration Contact (a registrar
      // that sees us behind a NAT). Without one, get gives an empty URI.
      void setOverrideHostAndPort(const Uri& hostAndPort);
      const Uri& getOverrideHostAndPort() const;
      bool hasOverrideHostAndPort() const;
      void unsetOverrideHostAndPort();

      // Written as the port of the top Via when not 0.
      void setFixedTransportPort(int port);
      int getFixedTransportPort() const;
      bool hasFixedTransportPort() const;
      void unsetFixedTransportPort();

      // Never refused, because callers have no failure to report: control
      // characters are removed instead (a level 3 line says so), so the text
      // cannot break the User-Agent header.
      void setUserAgent(const Data& userAgent);
      const Data& getUserAgent() const;
      bool hasUserAgent() const;
      void unsetUserAgent();

      // A "methods" parameter on registration Contacts.
      void setMethodsParamEnabled(bool enabled);
      bool getMethodsParamEnabled() const;
      bool hasMethodsParamEnabled() const;
      void unsetMethodsParamEnabled();

      // An "rinstance" parameter on registration Contacts.
      void setRinstanceEnabled(bool enabled);
      bool getRinstanceEnabled() const;
      bool hasRinstanceEnabled() const;
      void unsetRinstanceEnabled();

   private:
      template <class T>
      const T& read(std::optional<T> Settings::*field, const T& fallback) const;
      template <class T>
      bool isSet(std::optional<T> Settings::*field) const;

      std::shared_ptr<Profile> mBase;
      Settings mSettings;
};

} // namespace resip
