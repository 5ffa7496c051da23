/*
 * Keeps the tables of accounts, calls, renderers, subscriptions and transports, and turns typed
 * destinations into SIP addresses with their help. Account settings pass validateAccount, which
 * may adjust them, before addAccount stores a record; buildDestination later takes scheme, server
 * and transport name from that record. Calls enter through addCall, and updateTones derives three
 * tones from the call that mixerCallId names. The find functions return pointers into the maps,
 * which stay usable until that entry is erased.
 */
#include "ModuleRegistry.h"

#include "orvane.h"
#include "recon/ConversationManager.hxx"
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/ParameterTypes.hxx"
#include "video/AppRendererAdapter.h"
#include "video/HwndRendererAdapter.h"

#include <chrono>
#include <exception>
#include <sys/stat.h>

namespace Orvane {

namespace {

uint64_t steadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

const char* accountScheme(const AccData& account)
{
    return account.transpProtocol.value == 2 && !account.useSipSchemeForTls.value ? "sips" : "sip";
}

const char* transportNameOf(uint8_t protocol)
{
    switch (protocol) {
    case 2: return "tls";
    case 1: return "tcp";
    default: return "udp";
    }
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// In the initializer the parameter hides the member of the same name, so both the test and the
// move act on the argument. An empty function must be replaced here, since calling it in nowMs
// would throw.
ModuleRegistry::ModuleRegistry(Clock clock)
    : clock(clock ? std::move(clock) : Clock(&steadyMs))
{
}

// The first failing check decides the code. existingId is written only for a duplicate.
int32_t ModuleRegistry::validateAccount(AccData& account, uint32_t& existingId) const
{
    if (account.sipServer.value.empty())
        return ORVN_ERR_SIP_SERVER_EMPTY;
    if (account.sipExtension.value.empty())
        return ORVN_ERR_SIP_EXTENSION_EMPTY;
    if (account.secureMediaMode.value >= 3)
        return ORVN_ERR_BAD_SECURE_MEDIA_MODE;
    if (account.transpProtocol.value > 2)
        return ORVN_ERR_BAD_TRANSPORT_PROTOCOL;
    // Port 0 passes; only 1 to 1023 are refused.
    if (account.transpPort.value >= 1 && account.transpPort.value <= 1023)
        return ORVN_ERR_BAD_SIP_PORT;
    // Zero stays zero because addAccount reads it as an account that does not register; 1 to 59
    // become 60. The caller's settings are changed even if the duplicate check below then refuses
    // them.
    if (account.expireTime.value >= 1 && account.expireTime.value < 60)
        account.expireTime.set(60);
    // Both texts are compared exactly, so 101 at "pbx" and 101 at "pbx:5060" count as two
    // accounts.
    for (const auto& [id, record] : accounts) {
        if (record.server == account.sipServer.value && record.extension == account.sipExtension.value) {
            existingId = id;
            return ORVN_ERR_ACCOUNT_EXISTS;
        }
    }
    return ORVN_OK;
}

// Only links to the transport by its id; the entry in transports is not made here.
void ModuleRegistry::addAccount(const AccData& account, uint32_t accId, uint32_t transportId)
{
    const bool registers = account.expireTime.value != 0;
    AccountRecord record;
    record.scheme = accountScheme(account);
    record.extension = account.sipExtension.value;
    record.server = account.sipServer.value;
    record.transportName = transportNameOf(account.transpProtocol.value);
    record.transportId = transportId;
    record.isUdp = account.transpProtocol.value == 0;
    record.regState = registers ? RegStateValue::InProgress : RegStateValue::Removed;
    record.verifyIncomingCall = account.verifyIncomingCall.value != 0;
    record.upgradeToVideoMode = account.upgradeToVideoMode.value;
    record.lastRegisterTime = registers ? nowMs() : 0;
    // emplace leaves an existing record untouched if accId is already in the table.
    accounts.emplace(accId, std::move(record));
}

bool ModuleRegistry::removeAccount(uint32_t accId, bool removeTransport)
{
    auto it = accounts.find(accId);
    if (it == accounts.end())
        return false;
    // Must precede the erase of the account, whose record holds the transport id. Whether another
    // account names the same transport is not checked here, so the caller decides.
    if (removeTransport)
        transports.erase(it->second.transportId);
    accounts.erase(it);
    return true;
}

AccountRecord* ModuleRegistry::findAccount(uint32_t accId)
{
    auto it = accounts.find(accId);
    return it == accounts.end() ? nullptr : &it->second;
}

std::string ModuleRegistry::getRingToneFile(uint32_t accId) const
{
    auto it = accounts.find(accId);
    return it == accounts.end() ? std::string() : it->second.ringToneFile;
}

void ModuleRegistry::setRingToneFile(uint32_t accId, std::string path)
{
    // An empty path skips the file query and clears the tone.
    if (!path.empty() && !fileExists(path))
        path.clear();
    if (AccountRecord* account = findAccount(accId))
        account->ringToneFile = std::move(path);
}

void ModuleRegistry::setRegState(uint32_t accId, uint8_t state)
{
    if (AccountRecord* account = findAccount(accId))
        account->regState = state;
}

void ModuleRegistry::addCall(uint32_t callId, uint32_t accId, bool incoming)
{
    CallRecord record;
    record.accId = accId;
    record.incoming = incoming;
    record.state = incoming ? CallRecordState::Incoming : CallRecordState::Initiated;
    // Assignment replaces a record already stored under this id, so flags of an earlier call do
    // not carry over.
    calls[callId] = std::move(record);
}

bool ModuleRegistry::accountHasCalls(uint32_t accId) const
{
    for (const auto& [id, call] : calls)
        if (call.accId == accId)
            return true;
    return false;
}

CallRecord* ModuleRegistry::findCall(uint32_t callId)
{
    auto it = calls.find(callId);
    return it == calls.end() ? nullptr : &it->second;
}

void ModuleRegistry::setCallSipMessage(uint32_t callId, std::string message)
{
    if (CallRecord* call = findCall(callId))
        call->lastSipMessage = std::move(message);
}

// Walks from the highest id down and stops at the first connected call. With 3 held, 5 and 7
// connected and leaveOut 7, the result is 5; were 5 held too, it would be 3.
uint32_t ModuleRegistry::pickNextMixerCall(uint32_t leaveOut) const
{
    uint32_t last = 0;
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        // A call the host was told has ended waits only for its destroyed
        // report: it never takes the mixer again.
        if (it->first == leaveOut || it->second.terminatedReported)
            continue;
        if (it->second.state == CallRecordState::Connected)
            return it->first;
        // Overwritten on each pass, so it ends as the lowest eligible id.
        last = it->first;
    }
    return last;
}

void ModuleRegistry::updateTones(recon::ConversationManager& conversationManager)
{
    // If mixerCallId names no call, the pointer stays null and all three decisions come out false,
    // which switches the tones off.
    const auto mixer = calls.find(mixerCallId);
    const CallRecord* call = mixer == calls.end() ? nullptr : &mixer->second;
    // Early media brings the peer's own sound, so the local ringback is held back then.
    const bool ringback = call && call->state == CallRecordState::Proceeding && !call->earlyMedia
        && (call->status == 180 || call->status == 183);
    const bool ring = call && call->state == CallRecordState::Incoming;
    bool callWaiting = false;
    // The mixer's call may itself be incoming: a second incoming call then asks for call waiting
    // beside the ring.
    if (call && call->state != CallRecordState::Initiated) {
        for (const auto& [id, other] : calls)
            if (id != mixerCallId && other.state == CallRecordState::Incoming) {
                callWaiting = true;
                break;
            }
    }
    std::string ringToneFile = call ? getRingToneFile(call->accId) : std::string();
    conversationManager.switchInternalTone(0, ringbackToneId, ringback, std::string());
    conversationManager.switchInternalTone(1, ringToneId, ring, std::move(ringToneFile));
    conversationManager.switchInternalTone(2, callWaitingToneId, callWaiting, std::string());
}

RendererAdapter& ModuleRegistry::getRendererAdapter(uint32_t callId, bool window)
{
    // operator[] inserts an empty pointer for a new id, which the branch below fills before it is
    // dereferenced.
    auto& adapter = renderers[callId];
    if (!adapter) {
        if (window)
            adapter = std::make_unique<HwndRendererAdapter>(callId);
        else
            adapter = std::make_unique<AppRendererAdapter>();
    }
    return *adapter;
}

void ModuleRegistry::addSubscription(uint32_t subscrId, SubscrData& subscription)
{
    // Checked before the move below, so a repeated id leaves the caller's destination text intact;
    // a successful add takes it.
    if (subscriptions.count(subscrId))
        return;
    subscriptions.emplace(subscrId, SubscriptionRecord{subscription.accountId, std::move(subscription.destination)});
}

void ModuleRegistry::setTransportBoundPort(uint32_t transportId, uint32_t boundPort)
{
    auto it = transports.find(transportId);
    if (it != transports.end())
        it->second.boundPort = boundPort;
}

// Trims, strips the scheme, splits user from host, picks the account and composes the address. uri
// and nameAddr are written only on success, but an accId picked here stays set even if a later
// check fails.
int32_t ModuleRegistry::buildDestination(const std::string& extension, uint32_t& accId, std::string& uri,
                                         resip::NameAddr& nameAddr, bool addTransport) const
{
    if (extension.empty())
        return ORVN_ERR_DEST_EMPTY;
    const auto first = extension.find_first_not_of(' ');
    if (first == std::string::npos)
        return ORVN_ERR_DEST_ONLY_SPACES;
    std::string text = extension.substr(first, extension.find_last_not_of(' ') - first + 1);

    std::string scheme;
    // Repeated prefixes are all removed and the last one counts: "sip:sips:101" leaves "101" with
    // scheme "sips".
    for (;;) {
        if (text.compare(0, 4, "sip:") == 0) {
            scheme = "sip";
            text.erase(0, 4);
        } else if (text.compare(0, 5, "sips:") == 0) {
            scheme = "sips";
            text.erase(0, 5);
        } else {
            break;
        }
    }
    if (text.empty())
        return ORVN_ERR_DEST_ONLY_SCHEME;

    std::string user;
    std::string hostPart;
    if (const auto at = text.find('@'); at != std::string::npos) {
        user = text.substr(0, at);
        hostPart = text.substr(at + 1);
    } else if (text.find_first_of(".:") != std::string::npos) {
        hostPart = text;
    } else {
        user = text;
    }
    std::string host;
    std::string port;
    if (!hostPart.empty()) {
        bool ipv6 = false;
        splitHostPort(hostPart, host, port, ipv6);
    }

    // The lowest matching id wins. A bare "101" has an empty host, which equals no server that
    // validateAccount accepts, so it needs an accId from the caller.
    if (accId == 0) {
        for (const auto& [id, account] : accounts)
            if (account.server == host) {
                accId = id;
                break;
            }
    }
    const auto found = accounts.find(accId);
    if (found == accounts.end())
        return ORVN_ERR_ACCOUNT_NOT_FOUND;
    const AccountRecord& account = found->second;
    if (!scheme.empty() && scheme != account.scheme)
        return ORVN_ERR_DEST_SCHEME_MISMATCH;

    std::string composed = (scheme.empty() ? account.scheme : scheme) + ":";
    if (!user.empty())
        composed += user + "@";
    // Two colons mean IPv6, and splitHostPort has removed the brackets: "fe80::1" becomes
    // "[fe80::1]" again, so a port can follow. A server text such as "pbx:5060" has one colon and
    // stays as it is.
    std::string shownHost = host.empty() ? account.server : host;
    const auto firstColon = shownHost.find(':');
    if (firstColon != std::string::npos && shownHost.find(':', firstColon + 1) != std::string::npos
        && shownHost.front() != '[')
        shownHost = "[" + shownHost + "]";
    composed += shownHost;
    if (!port.empty())
        composed += ":" + port;

    // The transport parameter goes into nameAddr only; uri keeps the plain composed text.
    try {
        resip::NameAddr parsed{resip::Data(composed)};
        if (addTransport)
            parsed.uri().param(resip::p_transport) = resip::Data(account.transportName);
        nameAddr = std::move(parsed);
    } catch (const std::exception&) {
        return ORVN_ERR_DEST_BAD_FORMAT;
    }
    uri = std::move(composed);
    return ORVN_OK;
}

void splitHostPort(const std::string& text, std::string& host, std::string& port, bool& ipv6)
{
    port.clear();
    ipv6 = true;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close != std::string::npos) {
            host = text.substr(1, close - 1);
            // The character after ']' is taken to be the colon.
            port = close + 2 < text.size() ? text.substr(close + 2) : std::string();
        }
        return;
    }
    // A second colon means a bare IPv6 address, where no port can be told apart, so the whole text
    // is the host.
    const auto firstColon = text.find(':');
    if (firstColon != std::string::npos && text.find(':', firstColon + 1) != std::string::npos) {
        host = text;
        return;
    }
    ipv6 = false;
    const auto last = text.rfind(':');
    if (last == std::string::npos) {
        host = text;
    } else {
        host = text.substr(0, last);
        port = text.substr(last + 1);
    }
}

bool getSipHeaderValue(const std::string& message, const std::string& name, std::string& value)
{
    const auto at = message.find(name);
    if (at == std::string::npos)
        return false;
    if (message.size() < 2 || at == message.size() - 1)
        return false;
    const auto lineEnd = message.find("\r\n", at);
    if (lineEnd == std::string::npos)
        return false;
    // A colon and one blank are taken to follow the name.
    const auto start = at + name.size() + 2;
    // Also keeps the unsigned subtraction below from wrapping: for "To:\r\n" lineEnd is 3 and
    // start 4. A header with an empty value is thus reported as not found.
    if (lineEnd <= start)
        return false;
    value = message.substr(start, lineEnd - start);
    return true;
}

} // namespace Orvane
