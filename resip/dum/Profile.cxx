/*
 * Resolves each setting by walking from a profile through its chain of bases and taking the first
 * value found, else a default. Setters and unsets touch just the profile's own optional, so a base
 * shared by several profiles is not written through them. Getters go through read and the
 * has-methods through isSet; both walk the same chain, which keeps their answers in step. A later
 * change to a base shows at once in the profiles over it that have no value of their own.
 */
#include "resip/dum/Profile.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <utility>

namespace resip
{

namespace
{
// Built on first use and kept until the program ends, so getters can return a reference to it when
// no profile in the chain has a URI.
const Uri& noUri()
{
   static const Uri none;
   return none;
}

const Data& noText()
{
   static const Data none;
   return none;
}

// Named objects with static lifetime, because read returns a reference to its fallback.
constexpr bool kFalse = false;
constexpr bool kTrue = true;
} // namespace

Profile::Profile() = default;

// Shares ownership, so the base lives at least as long as this profile refers to it. A null base
// acts like having none.
Profile::Profile(std::shared_ptr<Profile> baseProfile) : mBase(std::move(baseProfile)) {}

Profile::~Profile() = default;

// The nearest value wins: with 600 in the base and 60 here the result is 60, and after unset it is
// 600. The reference points into the profile that holds the value, or to fallback, so fallback
// must outlive the caller's use of it.
template <class T>
const T& Profile::read(std::optional<T> Settings::*field, const T& fallback) const
{
   for (const Profile* p = this; p; p = p->mBase.get())
   {
      const std::optional<T>& value = p->mSettings.*field;
      if (value) return *value;
   }
   return fallback;
}

template <class T>
bool Profile::isSet(std::optional<T> Settings::*field) const
{
   for (const Profile* p = this; p; p = p->mBase.get())
   {
      // Tests that a value is present, not what it is, so a stored false or 0 counts as set.
      if (p->mSettings.*field) return true;
   }
   return false;
}

void Profile::setDefaultRegistrationTime(std::uint32_t seconds) { mSettings.defaultRegistrationTime = seconds; }
std::uint32_t Profile::getDefaultRegistrationTime() const
{
   return read(&Settings::defaultRegistrationTime, DefaultRegistrationTime);
}
bool Profile::hasDefaultRegistrationTime() const { return isSet(&Settings::defaultRegistrationTime); }
// Clears the own value alone; hasDefaultRegistrationTime stays true if a base has one.
void Profile::unsetDefaultRegistrationTime() { mSettings.defaultRegistrationTime.reset(); }

void Profile::setDefaultRegistrationRetryTime(int seconds) { mSettings.defaultRegistrationRetryTime = seconds; }
int Profile::getDefaultRegistrationRetryTime() const
{
   return read(&Settings::defaultRegistrationRetryTime, DefaultRegistrationRetryTime);
}
bool Profile::hasDefaultRegistrationRetryTime() const { return isSet(&Settings::defaultRegistrationRetryTime); }
void Profile::unsetDefaultRegistrationRetryTime() { mSettings.defaultRegistrationRetryTime.reset(); }

void Profile::setOutboundProxy(const Uri& proxy) { mSettings.outboundProxy = proxy; }
const Uri& Profile::getOutboundProxy() const { return read(&Settings::outboundProxy, noUri()); }
bool Profile::hasOutboundProxy() const { return isSet(&Settings::outboundProxy); }
void Profile::unsetOutboundProxy() { mSettings.outboundProxy.reset(); }

void Profile::setForceOutboundProxyOnAllRequestsEnabled(bool enabled)
{
   mSettings.forceOutboundProxyOnAllRequests = enabled;
}
bool Profile::getForceOutboundProxyOnAllRequestsEnabled() const
{
   // An own false hides a base's true; unset is the way to follow the base again.
   return read(&Settings::forceOutboundProxyOnAllRequests, kFalse);
}
bool Profile::hasForceOutboundProxyOnAllRequestsEnabled() const
{
   return isSet(&Settings::forceOutboundProxyOnAllRequests);
}
void Profile::unsetForceOutboundProxyOnAllRequestsEnabled() { mSettings.forceOutboundProxyOnAllRequests.reset(); }

void Profile::setKeepAliveTimeForDatagram(int seconds) { mSettings.keepAliveTimeForDatagram = seconds; }
int Profile::getKeepAliveTimeForDatagram() const
{
   return read(&Settings::keepAliveTimeForDatagram, DefaultKeepAliveTime);
}
bool Profile::hasKeepAliveTimeForDatagram() const { return isSet(&Settings::keepAliveTimeForDatagram); }
void Profile::unsetKeepAliveTimeForDatagram() { mSettings.keepAliveTimeForDatagram.reset(); }

void Profile::setKeepAliveTimeForStream(int seconds) { mSettings.keepAliveTimeForStream = seconds; }
int Profile::getKeepAliveTimeForStream() const { return read(&Settings::keepAliveTimeForStream, DefaultKeepAliveTime); }
bool Profile::hasKeepAliveTimeForStream() const { return isSet(&Settings::keepAliveTimeForStream); }
void Profile::unsetKeepAliveTimeForStream() { mSettings.keepAliveTimeForStream.reset(); }

void Profile::setOverrideHostAndPort(const Uri& hostAndPort) { mSettings.overrideHostAndPort = hostAndPort; }
const Uri& Profile::getOverrideHostAndPort() const { return read(&Settings::overrideHostAndPort, noUri()); }
bool Profile::hasOverrideHostAndPort() const { return isSet(&Settings::overrideHostAndPort); }
void Profile::unsetOverrideHostAndPort() { mSettings.overrideHostAndPort.reset(); }

void Profile::setFixedTransportPort(int port) { mSettings.fixedTransportPort = port; }
int Profile::getFixedTransportPort() const { return read(&Settings::fixedTransportPort, DefaultFixedTransportPort); }
bool Profile::hasFixedTransportPort() const { return isSet(&Settings::fixedTransportPort); }
void Profile::unsetFixedTransportPort() { mSettings.fixedTransportPort.reset(); }

void Profile::setUserAgent(const Data& userAgent)
{
   Data clean = SipGrammar::withoutControls(userAgent);
   // Removal can only shorten the text, so differing sizes tell that something was taken out.
   if (clean.size() != userAgent.size())
   {
      StackLog(LogLevel::Warning, "User-Agent text held control characters, using '" << clean << "'");
   }
   // Moved last, since the log line above still reads clean. An empty text is stored too and hides
   // a base's text.
   mSettings.userAgent = std::move(clean);
}
const Data& Profile::getUserAgent() const { return read(&Settings::userAgent, noText()); }
bool Profile::hasUserAgent() const { return isSet(&Settings::userAgent); }
void Profile::unsetUserAgent() { mSettings.userAgent.reset(); }

void Profile::setMethodsParamEnabled(bool enabled) { mSettings.methodsParamEnabled = enabled; }
bool Profile::getMethodsParamEnabled() const { return read(&Settings::methodsParamEnabled, kFalse); }
bool Profile::hasMethodsParamEnabled() const { return isSet(&Settings::methodsParamEnabled); }
void Profile::unsetMethodsParamEnabled() { mSettings.methodsParamEnabled.reset(); }

void Profile::setRinstanceEnabled(bool enabled) { mSettings.rinstanceEnabled = enabled; }
bool Profile::getRinstanceEnabled() const { return read(&Settings::rinstanceEnabled, kTrue); }
bool Profile::hasRinstanceEnabled() const { return isSet(&Settings::rinstanceEnabled); }
void Profile::unsetRinstanceEnabled() { mSettings.rinstanceEnabled.reset(); }

} // namespace resip
