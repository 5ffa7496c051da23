#pragma once
// The work of the call and mixer exports over the conversation manager, and
// the module's side of every call event. The call table of the registry is
// what the exports validate against; the events move its records through
// their states, keep the internal tones and the mixer on the right call and
// decide whether the host hears of a call at all.
//
// Every operation runs with the module mutex held by its caller: the exports
// on the host's thread after the caller's pointer and initialisation tests,
// the event steps on the callback thread. The conversation manager's
// operations only post to the SIP processing thread, except the queries and
// canAcceptCall, which wait for it; that thread never takes the module
// mutex.

#include "ModuleRegistry.h"
#include "SettingsRecords.h"

#include <cstdint>
#include <memory>
#include <string>

namespace recon {
class ConversationManager;
}

namespace Orvane {

class CallOperations {
public:
    // settings: the module's copy of the start settings; every argument
    // outlives this object.
    CallOperations(ModuleRegistry& registry, recon::ConversationManager& conversationManager,
                   const IniData& settings);

    // ---- Exports (host thread) ----
    // Frees the record on every path.
    int32_t invite(std::unique_ptr<DestData> destination, uint32_t* callId);
    int32_t reject(uint32_t callId, uint16_t statusCode);
    int32_t accept(uint32_t callId, bool withVideo);
    // Asks for hold, or for unhold on a call held here.
    int32_t hold(uint32_t callId);
    int32_t getHoldState(uint32_t callId, uint8_t& holdState);
    int32_t getVideoState(uint32_t callId, uint8_t& hasVideo);
    int32_t mute(uint32_t callId, bool mute, bool microphone);
    int32_t sendDtmf(uint32_t callId, const char* digits, uint16_t durationMs, uint16_t gapMs, uint8_t method);
    int32_t playFile(uint32_t callId, const char* path, bool loop, uint32_t* playerId);
    int32_t stopPlayFile(uint32_t playerId);
    int32_t recordFile(uint32_t callId, const char* path);
    int32_t stopRecordFile(uint32_t callId);
    int32_t transferBlind(uint32_t callId, const std::string& destination);
    int32_t transferAttended(uint32_t callId, uint32_t destCallId);
    // target: an OrvnWindow when window is set, else an IVideoRenderer; null
    // detaches. Waits for the SIP processing thread while an old output is
    // taken off its track.
    int32_t setVideoRenderer(uint32_t callId, void* target, bool window);
    int32_t acceptVideoUpgrade(uint32_t callId, bool withVideo);
    int32_t upgradeToVideo(uint32_t callId, bool withVideo);
    int32_t renegotiate(uint32_t callId);
    // An empty or null name asks for the whole last message.
    int32_t getSipHeader(uint32_t callId, const char* name, char* buffer, uint32_t& length);
    int32_t getNonce(uint32_t callId, char* buffer, uint32_t& length);
    int32_t getStats(uint32_t callId, char* buffer, uint32_t& length);
    void stopRingtone();
    int32_t switchToCall(uint32_t callId);
    int32_t makeConference();

    // ---- Shared by the exports and the event steps ----
    // Ends a call: state disconnecting, its player stopped, tones, and the
    // SIP side told. 0 or -1040.
    int32_t byeUnlocked(uint32_t callId);
    // A call that just connected or was unheld takes the mixer unless the
    // mixer's call is itself connected (or a conference runs).
    void switchToConnectedCall(uint32_t callId);

    // ---- The module's side of call events (callback thread) ----
    // Whether the host is told of the call.
    bool onCallIncoming(uint32_t callId, uint32_t accId, std::string sipMessage);
    void onCallConnected(uint32_t callId, std::string sipMessage);
    // Whether the host is told: once per call.
    bool onCallTerminated(uint32_t callId, bool destroyed);
    void onCallProceeding(uint32_t callId, uint32_t statusCode, std::string sipMessage);
    void onCallRedirected(uint32_t origCallId, uint32_t relatedCallId, std::string sipMessage);
    void applyTransferResult(uint32_t callId, uint32_t statusCode);
    void applyFirstRtpPacket(uint32_t callId);
    void applyCallSwitched(uint32_t callId);
    void applyHoldState(uint32_t callId, int32_t holdState);
    void applyInviteTimeout(uint32_t callId);
    void applyVideoUpgraded(uint32_t callId);

private:
    // Takes the adapter of callId off its track (waiting for that) and
    // deletes it.
    void dropRenderer(uint32_t callId, bool detach);

    // The record of a registered call; null otherwise.
    CallRecord* find(uint32_t callId) { return registry.findCall(callId); }

    ModuleRegistry& registry;
    recon::ConversationManager& manager;
    const IniData& settings;
};

// The digits that may go out as DTMF, in their order.
std::string filterDtmfDigits(const char* digits);

// Copies at most `length` bytes of `answer` into buffer (when not null, no
// terminating zero) and sets length to the answer's full size.
void copyTextAnswer(const std::string& answer, char* buffer, uint32_t& length);

} // namespace Orvane
