/*
 * Carries out the account calls: adding, updating, registering, unregistering and removing. Each
 * call checks the registry first, then passes the work to the user agent, and the two are kept in
 * step under the same account id. add() turns the caller's record into a conversation profile,
 * finds or creates a transport for it, and only then enters the account in both places. Later
 * calls look the account up by that id and return an error code when it is unknown.
 */
#include "AccountOperations.h"

#include "logging/Logger.h"
#include "orvane.h"
#include "recon/ConversationProfile.hxx"
#include "recon/TransportSpec.hxx"
#include "recon/UserAgent.hxx"
#include "resip/rutil/Random.hxx"
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/ParameterTypes.hxx"
#include "resip/stack/Uri.hxx"

#include <string>

namespace Orvane {

namespace {

// The stack's own transport numbers, which differ from the account's protocol values: 0 for UDP, 1
// for TCP and 2 for TLS.
constexpr uint32_t kStackTls = 1;
constexpr uint32_t kStackTcp = 2;
constexpr uint32_t kStackUdp = 3;

// The digits at the start of the text as a number (0 when there are none);
// a value above 65535 is refused by the URI.
int portNumber(const std::string& text)
{
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        // Stopping here keeps a long run of digits from overflowing: "123456789" ends at 123456,
        // still too large to be a port. "5060abc" gives 5060.
        if (value > 65536)
            break;
    }
    return static_cast<int>(value);
}

// scheme:[user@]host[:port];transport=... for the account's server or proxy.
resip::Uri accountUri(const AccData& account, const std::string& user, const std::string& host,
                      const std::string& port)
{
    resip::Uri uri;
    uri.setScheme(accountScheme(account));
    uri.setUser(resip::Data(user));
    uri.setHost(resip::Data(host));
    uri.setPort(portNumber(port));
    uri.param(resip::p_transport) = transportNameOf(account.transpProtocol.value);
    return uri;
}

std::string codecText(const CodecList& codecs)
{
    return std::string(codecs.begin(), codecs.end());
}

// Handed over together with the record in update(), as the deleter for whoever holds it last.
void freeAccData(AccData* record)
{
    delete record;
}

} // namespace

AccountOperations::AccountOperations(ModuleRegistry& registry, recon::UserAgent& userAgent, const IniData& settings,
                                     Connectivity connectivity)
    : registry(registry)
    , userAgent(userAgent)
    , settings(settings)
    , connectivity(std::move(connectivity))
{
}

// accId is written on success, and also when the account already exists, so the caller can find
// the earlier one. The record is adjusted along the way (IP preference, codec lists, port), and
// the registry is given the adjusted values.
int32_t AccountOperations::add(std::unique_ptr<AccData> record, uint32_t& accId)
{
    AccData& account = *record;
    uint32_t existing = 0;
    if (const int32_t code = registry.validateAccount(account, existing); code != ORVN_OK) {
        if (code == ORVN_ERR_ACCOUNT_EXISTS)
            accId = existing;
        return code;
    }

    // The whole profile is built before anything is created, so a text the
    // URI refuses leaves nothing behind.
    auto profile = std::make_shared<recon::ConversationProfile>(userAgent.getMasterProfile());
    profile->setDefaultRegistrationTime(account.expireTime.value);
    profile->setDefaultRegistrationRetryTime(120);
    // Without a separate authentication id, the extension is the digest user name.
    const std::string& authUser =
        account.sipAuthId.value.empty() ? account.sipExtension.value : account.sipAuthId.value;
    profile->setDigestCredential(resip::Data(account.sipServer.value), resip::Data(authUser),
                                 resip::Data(account.sipPassword.value));

    std::string host;
    std::string port;
    bool serverIpv6 = false;
    splitHostPort(account.sipServer.value, host, port, serverIpv6);
    // Must come before the proxy is handled, because host and port are reused for it below.
    resip::NameAddr from(accountUri(account, account.sipExtension.value, host, port));
    if (!account.displayName.value.empty())
        from.displayName() = resip::Data(account.displayName.value).urlEncoded();
    profile->setDefaultFrom(from);

    bool proxyIpv6 = false;
    // Without a proxy, forceSipProxy is ignored. The proxy's URI carries no user part.
    if (!account.sipProxyServer.value.empty()) {
        splitHostPort(account.sipProxyServer.value, host, port, proxyIpv6);
        profile->setOutboundProxy(accountUri(account, std::string(), host, port));
        profile->setForceOutboundProxyOnAllRequestsEnabled(account.forceSipProxy.value != 0);
    }
    // Has to happen before addTransportForAccount(), which reads this preference to choose the IP
    // version of the local transport.
    if ((serverIpv6 || proxyIpv6) && !account.transpPreferIPv6.value) {
        ORVN_LOG(LogLevel::Info, "Specified server or proxy IPv6 - prefer local IPv6");
        account.transpPreferIPv6.set(1);
    }

    profile->stunServer() = resip::Data(account.stunServer.value);
    profile->turnServer() = resip::Data(account.turnServer.value);
    profile->turnUser() = resip::Data(account.turnUser.value);
    profile->turnPassword() = resip::Data(account.turnPassword.value);
    profile->iceEnabled() = account.iceEnabled.value != 0;
    profile->setKeepAliveTimeForDatagram(static_cast<int>(account.keepAliveTime.value));
    profile->setKeepAliveTimeForStream(static_cast<int>(account.keepAliveTime.value));
    profile->setSecureMediaMode(account.secureMediaMode.value);
    profile->setUpgradeToVideoMode(account.upgradeToVideoMode.value);
    // ICE switches RTCP multiplexing on even when the account leaves it off.
    profile->rtcpMuxEnabled() = account.rtcpMuxEnabled.value || account.iceEnabled.value;
    // A test for the prefix: any other text, including an empty one, leaves the profile without
    // both instance id and registration id.
    if (account.instanceId.value.rfind("<urn:uuid:", 0) == 0) {
        profile->setInstanceId(resip::Data(account.instanceId.value));
        profile->setRegId(1);
    }
    profile->rewriteContactIp() = account.rewriteContactIp.value != 0;
    profile->setUserAgent(
        resip::Data(account.userAgent.value.empty() ? settings.brandName : account.userAgent.value));
    profile->setXHeaders(account.xHeaders.value);
    profile->setXContactUriParams(account.xContactUriParams.value);
    // From here on both lists count as set, even if the caller gave none, and repeats are taken
    // out before the profile and the registry receive them.
    account.audioCodecs.isSet = true;
    account.videoCodecs.isSet = true;
    removeRepeatedChars(account.audioCodecs.value);
    removeRepeatedChars(account.videoCodecs.value);
    profile->setAudioCodecs(codecText(account.audioCodecs.value));
    profile->setVideoCodecs(codecText(account.videoCodecs.value));

    uint32_t transportId = 0;
    // Placed after all the profile texts because it may create a transport; a protocol value above
    // 2 ends the call here, with no account added.
    if (const int32_t code = addTransportForAccount(account, transportId); code != ORVN_OK)
        return code;
    profile->setTransportId(static_cast<int32_t>(transportId));
    // TCP is the case where both flags are false.
    profile->setUdpTransportFlag(account.transpProtocol.value == 0);
    profile->setTlsTransportFlag(account.transpProtocol.value == 2);

    // The user agent hands out the id, so it has to come first; the registry then files the
    // account and its ring tone under that id.
    accId = userAgent.addConversationProfile(profile, true);
    registry.addAccount(account, accId, transportId);
    registry.setRingToneFile(accId, account.ringToneFile.value);
    ORVN_LOG(LogLevel::Info, "Added account: " << account.sipExtension.value << "@" << account.sipServer.value << "/"
                                               << account.sipProxyServer.value << "|" << account.transpPort.value
                                               << " id:" << accId);
    return ORVN_OK;
}

// Finds or creates the transport an account will use and may change the account's port on the way.
// transportId is set only when the result is ORVN_OK.
int32_t AccountOperations::addTransportForAccount(AccData& account, uint32_t& transportId)
{
    const uint8_t protocol = account.transpProtocol.value;
    uint32_t type = 0;
    switch (protocol) {
    case 0: type = kStackUdp; break;
    case 1: type = kStackTcp; break;
    case 2: type = kStackTls; break;
    default: return ORVN_ERR_BAD_TRANSPORT_PROTOCOL;
    }
    // Ports below 1024, with 0 among them, are replaced by a random one: the remainder is at most
    // 59999, so the port lies between 5060 and 65059.
    if (account.transpPort.value < 1024)
        account.transpPort.set(static_cast<uint16_t>(resip::Random::getRandom() % 60000 + 5060));

    // With sharing on, the first UDP transport found serves this account too, whatever port or
    // bind address it asked for. When there is none yet, the code below creates the one that later
    // UDP accounts will share.
    if (settings.shareUdpTransport && type == kStackUdp) {
        for (const auto& [id, transport] : registry.transports) {
            if (transport.protocol == 0) {
                transportId = id;
                return ORVN_OK;
            }
        }
    } else {
        account.transpPort.isSet = true;
        // The search starts over after each step, since the next port may belong to a transport
        // already passed. With 5060 and 5061 bound for the same protocol, a wish for 5060 moves to
        // 5061, then 5062. Transports of another protocol do not count as a clash.
        bool taken = true;
        while (taken) {
            taken = false;
            for (const auto& [id, transport] : registry.transports) {
                if (transport.protocol == protocol && transport.boundPort == account.transpPort.value) {
                    account.transpPort.value = static_cast<uint16_t>(account.transpPort.value + 1);
                    taken = true;
                    break;
                }
            }
        }
    }

    recon::TransportSpec transport;
    transport.transportType = type;
    transport.port = account.transpPort.value;
    transport.boundPort = 0;
    const std::string& bindAddress = account.transpBindAddr.value;
    if (!bindAddress.empty()) {
        transport.ipInterface = resip::Data(bindAddress);
        transport.ipVersion = bindAddress.find('.') == std::string::npos ? 1 : 0;
    } else {
        // IPv6 is used when it is both available and preferred, and also whenever there is no IPv4
        // connection, whatever the preference says.
        const bool ipv6 = (connectivity.ipv6Internet() && account.transpPreferIPv6.value) || !connectivity.ipv4Internet();
        transport.ipVersion = ipv6 ? 1 : 0;
    }
    transport.sslType = 2;
    transport.transportFlags = 1;
    const std::string& caFile = account.transpTlsCaCert.value;
    // A missing CA file does not fail the account; the transport is created without one and a
    // warning is logged.
    if (!caFile.empty()) {
        if (fileExists(caFile))
            transport.tlsCaFile = resip::Data(caFile);
        else
            ORVN_LOG(LogLevel::Warning, "TLS CA file not found, not used: " << caFile);
    }
    transport.preferIPv6 = account.transpPreferIPv6.value != 0;

    transportId = userAgent.addTransport(transport);
    // Creates the registry entry under the new id. It stores the account's protocol value, not the
    // stack's type, because the searches above compare with that.
    TransportRecord& record = registry.transports[transportId];
    record.protocol = protocol;
    record.port = account.transpPort.value;
    return ORVN_OK;
}

// Changes an existing account, but not while it has calls. The registry's own copies of a few
// fields are updated here, and the whole record then goes to the user agent. Apart from the ring
// tone, fields the caller did not set leave those copies as they were.
int32_t AccountOperations::update(std::unique_ptr<AccData> record, uint32_t accId)
{
    AccountRecord* account = registry.findAccount(accId);
    if (!account)
        return ORVN_ERR_ACCOUNT_NOT_FOUND;
    if (registry.accountHasCalls(accId))
        return ORVN_ERR_ACCOUNT_HAS_CALLS;
    ORVN_LOG(LogLevel::Info, "accUpdate accId:" << accId);
    if (record->audioCodecs.isSet)
        removeRepeatedChars(record->audioCodecs.value);
    if (record->videoCodecs.isSet)
        removeRepeatedChars(record->videoCodecs.value);
    // An unset ring tone clears the account's one.
    registry.setRingToneFile(accId, record->ringToneFile.value);
    if (record->verifyIncomingCall.isSet)
        account->verifyIncomingCall = record->verifyIncomingCall.value != 0;
    if (record->upgradeToVideoMode.isSet)
        account->upgradeToVideoMode = record->upgradeToVideoMode.value;
    // Server and extension of an account never change.
    record->sipServer.set(account->server);
    record->sipExtension.set(account->extension);
    // release() gives up ownership, so the record must not be used after this line; freeAccData()
    // deletes it later.
    userAgent.updateConversationProfile(accId, recon::AccDataPtr(record.release(), &freeAccData));
    return ORVN_OK;
}

// For an unknown account, state is still written, as InProgress, beside the error code.
int32_t AccountOperations::getRegState(uint32_t accId, uint8_t& state)
{
    const AccountRecord* account = registry.findAccount(accId);
    state = account ? account->regState : RegStateValue::InProgress;
    ORVN_LOG(LogLevel::Info, "accGetRegState accId:" << accId << " state:" << static_cast<int>(state));
    return account ? ORVN_OK : ORVN_ERR_ACCOUNT_NOT_FOUND;
}

// Requests that follow each other within a second are dropped, yet still return ORVN_OK; only an
// unknown account is an error.
int32_t AccountOperations::registerAccount(uint32_t accId, uint32_t expireSeconds)
{
    AccountRecord* account = registry.findAccount(accId);
    bool skip = true;
    if (account) {
        const uint64_t now = registry.nowMs();
        skip = now - account->lastRegisterTime < 1000;
        // Skipped calls move the time as well, so the second counts from the latest call. With
        // calls at 5000, 5600 and 6200 ms, the last two are both skipped, being 600 ms after the
        // one before.
        account->lastRegisterTime = now;
    }
    ORVN_LOG(LogLevel::Info, "accRegister accId:" << accId << " expireTime:" << expireSeconds
                                                  << " exist:" << (account ? 1 : 0) << " skip:" << (skip ? 1 : 0));
    if (!account)
        return ORVN_ERR_ACCOUNT_NOT_FOUND;
    if (!skip)
        userAgent.updateRegistration(accId, expireSeconds);
    return ORVN_OK;
}

int32_t AccountOperations::unRegister(uint32_t accId)
{
    const bool exists = registry.findAccount(accId) != nullptr;
    ORVN_LOG(LogLevel::Info, "accUnRegister accId:" << accId << " exist:" << (exists ? 1 : 0));
    if (!exists)
        return ORVN_ERR_ACCOUNT_NOT_FOUND;
    // An expiry of 0 is how SIP removes a registration. The one-second limit of registerAccount()
    // does not apply here, and its stored time is left alone.
    userAgent.updateRegistration(accId, 0);
    return ORVN_OK;
}

// Refuses while calls or subscriptions still refer to the account, so neither is left with an id
// that no longer exists.
int32_t AccountOperations::remove(uint32_t accId)
{
    const AccountRecord* account = registry.findAccount(accId);
    ORVN_LOG(LogLevel::Info, "accDelete accId:" << accId << " exist:" << (account ? 1 : 0));
    if (!account)
        return ORVN_ERR_ACCOUNT_NOT_FOUND;
    if (registry.accountHasCalls(accId))
        return ORVN_ERR_ACCOUNT_HAS_CALLS;
    for (const auto& [id, subscription] : registry.subscriptions)
        if (subscription.accId == accId)
            return ORVN_ERR_ACCOUNT_HAS_SUBSCRIPTIONS;

    // Only a UDP account on the shared transport leaves it to the other UDP
    // accounts; any other account's transport goes with it.
    bool removeTransport = true;
    if (settings.shareUdpTransport && account->isUdp) {
        // Looks for another UDP account on the same transport. If accounts 1 and 2 share transport
        // 7, removing 1 keeps it, and removing 2 afterwards takes it away.
        for (const auto& [id, other] : registry.accounts)
            if (id != accId && other.isUdp && other.transportId == account->transportId) {
                removeTransport = false;
                break;
            }
    }
    // The account pointer must not be used after this call. Both sides get the same flag, so the
    // registry and the user agent agree on whether the transport still exists.
    registry.removeAccount(accId, removeTransport);
    userAgent.destroyConversationProfile(accId, removeTransport);
    return ORVN_OK;
}

} // namespace Orvane
