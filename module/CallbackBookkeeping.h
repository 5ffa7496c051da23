#pragma once
// The module's side of each event, done on the callback thread before the
// host is told. Every operation takes the module mutex itself, tests
// shuttingDown once it holds it (stop may have begun meanwhile) and then does
// nothing, and releases the mutex before it returns: the host is never called
// with the mutex held. An entry the registry no longer holds is skipped.

#include "EventRecords.h"

#include <cstdint>
#include <string>

namespace Orvane {

class CallbackBookkeeping {
public:
    // Set by stop before it takes the module mutex; read without a lock.
    virtual bool isShuttingDown() const noexcept = 0;

    // 30: the account's registration state.
    virtual void applyRegState(uint32_t accId, uint8_t state) = 0;
    // 32: may post a network change (31).
    virtual void onInternalNetworkState(const NetMonitorData& report) = 0;
    // 38: a terminated subscription leaves the registry.
    virtual void applySubscriptionState(uint32_t subscrId, uint8_t state) = 0;
    // 40: whether the host is told.
    virtual bool onCallIncoming(uint32_t callId, uint32_t accId, std::string sipMessage) = 0;
    // 41
    virtual void onCallConnected(uint32_t callId, std::string sipMessage) = 0;
    // 42: whether the host is told.
    virtual bool onCallTerminated(uint32_t callId, bool destroyed) = 0;
    // 43
    virtual void onCallProceeding(uint32_t callId, uint32_t statusCode, std::string sipMessage) = 0;
    // 45: the refer-pending flags of the call and of its attended-transfer
    // partner cleared; a successful transfer ends the call.
    virtual void applyTransferResult(uint32_t callId, uint32_t statusCode) = 0;
    // 46: RTP has arrived (early media), tones.
    virtual void applyFirstRtpPacket(uint32_t callId) = 0;
    // 47: the mixer's call, conference mode off, tones.
    virtual void applyCallSwitched(uint32_t callId) = 0;
    // 48: holdState is 1 for local hold plus 2 for remote hold. The call
    // state follows only for calls connected, holding or held: a late report
    // must not revive a call that is being ended.
    virtual void applyHoldState(uint32_t callId, int32_t holdState) = 0;
    // 49: an outgoing call still initiated or proceeding is ended.
    virtual void applyInviteTimeout(uint32_t callId) = 0;
    // 50
    virtual void onCallRedirected(uint32_t origCallId, uint32_t relatedCallId, std::string sipMessage) = 0;
    // 51: the camera-muted flag of an upgraded call.
    virtual void applyVideoUpgraded(uint32_t callId) = 0;
    // 71: the bound port of a transport the registry holds; a late report
    // creates no record.
    virtual void applyTransportPort(uint32_t transportId, uint32_t boundPort) = 0;

protected:
    ~CallbackBookkeeping() = default;
};

} // namespace Orvane
