#pragma once
// The records that carry one event from its producer (SIP processing thread,
// media engine, network monitor) to the callback thread. They hold copies
// only, never a reference into the call layer, so the producer may drop
// everything it copied from as soon as it has posted, and a record of a call
// that has meanwhile ended is still safe to handle.
//
// Texts that reach the host are handed to it as NUL-terminated pointers into
// the record, valid during that one callback (unless copies are made).

#include <cstdint>
#include <string>

namespace Orvane {

// 30
struct RegStateData {
    uint32_t accId = 0;
    uint8_t state = 0;    // 0 registered, 1 failed, 2 removed
    std::string response; // "<status code> <reason phrase>" of the final REGISTER response
};

// 31
struct NetworkChangeData {
    std::string name;
    uint8_t state = 0; // 0 lost, 1 restored, 2 changed
};

// 32: what the network monitor reports; the module turns it into 31.
struct NetMonitorData {
    std::string name;
    bool connected = false;
    bool ipv4Internet = false;
    bool ipv6Internet = false;
};

// 33
struct PlayerStateData {
    uint32_t playerId = 0;
    uint8_t state = 0; // 0 started, 1 stopped, 2 failed
};

// 34
struct RingerStateData {
    bool started = false;
};

// 38
struct SubscriptionStateData {
    uint32_t subscrId = 0;
    uint8_t state = 0; // 0 created, 1 updated, 2 terminated
    std::string text;  // empty, the NOTIFY body, or the termination reason
};

// 40
struct CallIncomingData {
    uint32_t callId = 0;
    uint32_t accId = 0;
    bool withVideo = false;
    std::string from;       // display addresses
    std::string to;
    std::string sipMessage; // the INVITE; for the module only
};

// 41
struct CallConnectedData {
    uint32_t callId = 0;
    std::string from;
    std::string to;
    std::string sipMessage; // 200 of an outgoing call, ACK of an incoming one; for the module only
    bool withVideo = false;
};

// 42
struct CallTerminatedData {
    uint32_t callId = 0;
    uint32_t statusCode = 0; // 0 when the participant was destroyed
    bool destroyed = false;
};

// 43
struct CallProceedingData {
    uint32_t callId = 0;
    std::string response;   // "<status code> <reason phrase>"
    std::string sipMessage; // for the module only
    uint32_t statusCode = 0;
};

// 44
struct CallDtmfReceivedData {
    uint32_t callId = 0;
    uint16_t tone = 0;
};

// 45 (the type name is the one hosts and producers know)
struct CallTrasferredData {
    uint32_t callId = 0;
    uint32_t statusCode = 0; // 0 when the transfer succeeded
    std::string text;        // always empty; not delivered
};

// 46, 47, 49, 52
struct CallIdData {
    uint32_t callId = 0;
};

// 48
struct CallHeldData {
    uint32_t callId = 0;
    bool localHold = false;
    bool remoteHold = false;
    int32_t statusCode = 0; // passed through from the call layer; not delivered
};

// 50
struct CallRedirectData {
    uint32_t origCallId = 0;
    uint32_t relatedCallId = 0;
    std::string referTo;    // empty when the message had no Refer-To
    std::string sipMessage; // for the module only
};

// 51
struct CallVideoUpgradeData {
    uint32_t callId = 0;
    bool withVideo = false;
};

// 71
struct TransportData {
    uint32_t transportId = 0;
    uint32_t boundPort = 0;
};

// 100
struct MessageSentData {
    uint32_t msgId = 0;
    bool success = false;
    std::string response;
};

// 101
struct MessageReceivedData {
    uint32_t msgId = 0;
    uint32_t accId = 0;
    std::string from;
    std::string body;
};

// 102
struct SipNotifyData {
    uint32_t accId = 0;
    std::string event; // empty without an Event header
    std::string body;
};

// 103
struct VuMeterData {
    int32_t micLevel = 0;
    int32_t spkLevel = 0;
};

} // namespace Orvane
