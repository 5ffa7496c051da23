#pragma once
// The module's own tables of what the host created and of the state of its
// calls, and the text operations that work on them. Only the module mutex
// guards a registry: every operation expects its caller to hold it.

#include "SettingsRecords.h"
#include "video/RendererAdapter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace resip {
class NameAddr;
}
namespace recon {
class ConversationManager;
}

namespace Orvane {

// The registration state kept per account: the host's RegState plus 3.
namespace RegStateValue {
inline constexpr uint8_t Registered = 0;
inline constexpr uint8_t Failed = 1;
inline constexpr uint8_t Removed = 2;
inline constexpr uint8_t InProgress = 3;
} // namespace RegStateValue

struct AccountRecord {
    std::string scheme;        // "sips" for TLS without the sip-scheme switch, else "sip"
    std::string extension;     // as given, never changed
    std::string server;        // as given (may carry a port or a bracketed IPv6 address)
    std::string transportName; // "udp", "tcp" or "tls"
    uint32_t transportId = 0;
    bool isUdp = false;
    uint8_t regState = RegStateValue::Removed;
    std::string ringToneFile; // empty: none, or the file did not exist
    bool verifyIncomingCall = false;
    uint8_t upgradeToVideoMode = 1;
    uint64_t lastRegisterTime = 0; // milliseconds of the registry's clock
};

enum class CallRecordState : uint8_t {
    Initiated = 0,
    Proceeding = 1,
    Incoming = 2,
    Rejecting = 3,
    Accepting = 4,
    Connected = 5,
    Disconnecting = 6,
    Holding = 7,
    Held = 8,
};

struct CallRecord {
    uint32_t accId = 0;
    uint8_t holdState = 0; // bit 0 held here, bit 1 held by the peer
    bool micMuted = false;
    bool camMuted = false;
    bool incoming = false;
    bool recording = false;
    bool terminatedReported = false;
    bool earlyMedia = false;
    bool referPending = false;
    CallRecordState state = CallRecordState::Initiated;
    uint32_t status = 0; // last provisional status
    uint32_t playerId = 0;
    uint32_t linkedCallId = 0;
    // The other call of an attended transfer this call started: its
    // refer-pending flag clears with this call's transfer result.
    uint32_t transferPartnerId = 0;
    std::string lastSipMessage;
};

struct SubscriptionRecord {
    uint32_t accId = 0;
    std::string destination;
};

struct TransportRecord {
    uint8_t protocol = 0;   // 0 UDP, 1 TCP, 2 TLS
    uint16_t port = 0;      // asked for
    uint32_t boundPort = 0; // reported by the stack; 0 until then
};

class ModuleRegistry {
public:
    using Clock = std::function<uint64_t()>;

    // clock: milliseconds that never run backwards; empty: the steady clock.
    explicit ModuleRegistry(Clock clock = {});

    uint64_t nowMs() const { return clock(); }

    // Account settings as Account_Add takes them: 0 or an error code. Raises
    // an expiry below 60 to 60. For an existing extension@server the id of
    // that account goes to existingId.
    int32_t validateAccount(AccData& account, uint32_t& existingId) const;
    void addAccount(const AccData& account, uint32_t accId, uint32_t transportId);
    bool removeAccount(uint32_t accId, bool removeTransport);
    AccountRecord* findAccount(uint32_t accId);
    std::string getRingToneFile(uint32_t accId) const;
    // A path naming no existing file is stored as empty.
    void setRingToneFile(uint32_t accId, std::string path);
    // A report for an account that is gone is dropped.
    void setRegState(uint32_t accId, uint8_t state);

    void addCall(uint32_t callId, uint32_t accId, bool incoming);
    bool accountHasCalls(uint32_t accId) const;
    CallRecord* findCall(uint32_t callId);
    void setCallSipMessage(uint32_t callId, std::string message);
    // The connected call with the highest id other than leaveOut, else the
    // lowest id other than leaveOut, else 0.
    uint32_t pickNextMixerCall(uint32_t leaveOut) const;
    // Starts and stops the ringback, ring and call-waiting tones for the
    // mixer's call; a tone whose decision stays is left alone.
    void updateTones(recon::ConversationManager& conversationManager);

    // The video output of a call (0: the local preview), made on first use
    // of the kind asked for; one that exists is returned whatever its kind.
    RendererAdapter& getRendererAdapter(uint32_t callId, bool window);

    void addSubscription(uint32_t subscrId, SubscrData& subscription);

    // Only a transport the registry holds takes the port: a report that
    // arrives after its account was deleted makes no record.
    void setTransportBoundPort(uint32_t transportId, uint32_t boundPort);

    // The destination of a call, subscription or message: 0 or an error
    // code. accId 0 picks the first account whose server text equals the
    // destination's host.
    int32_t buildDestination(const std::string& extension, uint32_t& accId, std::string& uri,
                             resip::NameAddr& nameAddr, bool addTransport) const;

    std::map<uint32_t, AccountRecord> accounts;
    std::map<uint32_t, CallRecord> calls;
    std::map<uint32_t, std::unique_ptr<RendererAdapter>> renderers;
    std::map<uint32_t, SubscriptionRecord> subscriptions;
    std::map<uint32_t, TransportRecord> transports;
    bool conferenceMode = false;
    uint32_t mixerCallId = 0;
    uint32_t ringbackToneId = 0;
    uint32_t ringToneId = 0;
    uint32_t callWaitingToneId = 0;

private:
    Clock clock;
};

// "sips" for a TLS account without the sip-scheme switch, else "sip".
const char* accountScheme(const AccData& account);
// "udp", "tcp" or "tls" for transport protocol 0, 1 or 2 (any other: "udp").
const char* transportNameOf(uint8_t protocol);
// Whether a file-status query on the path succeeds.
bool fileExists(const std::string& path);

// Host and port of "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6
// address; ipv6 tells whether the text named an IPv6 host.
void splitHostPort(const std::string& text, std::string& host, std::string& port, bool& ipv6);

// The value after "name: " up to the end of its line. A plain text search in
// the whole message: the name may also be found inside another header or the
// body.
bool getSipHeaderValue(const std::string& message, const std::string& name, std::string& value);

// Keeps each element at its first place only.
template <class Sequence>
void removeRepeatedChars(Sequence& text)
{
    Sequence kept;
    for (const auto& c : text) {
        bool seen = false;
        for (const auto& k : kept)
            if (k == c) {
                seen = true;
                break;
            }
        if (!seen)
            kept.push_back(c);
    }
    text = std::move(kept);
}

} // namespace Orvane
