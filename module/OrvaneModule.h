#pragma once
// The one module object of the process: the call frame of every operation
// (argument tests, the module mutex, the initialisation test) and the small
// operations that need no running system.

#include "AccountOperations.h"
#include "CallOperations.h"
#include "CallbackBookkeeping.h"
#include "CallbackMsgHandler.h"
#include "CallbackMsgId.h"
#include "CallbackThread.h"
#include "ModuleRegistry.h"
#include "NetMonitor.h"
#include "SettingsRecords.h"
#include "orvane.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <set>
#include <thread>

namespace recon {
class LibWebRTCMediaStackAdapter;
class UserAgentMasterProfile;
} // namespace recon

namespace Orvane {

class ModuleRegistry;
class OrvaneConvMgr;
class OrvaneUserAgent;

class OrvaneModule final : public IOrvaneModule, private CallbackBookkeeping {
public:
    OrvaneModule();
    ~OrvaneModule() override;
    OrvaneModule(const OrvaneModule&) = delete;
    OrvaneModule& operator=(const OrvaneModule&) = delete;

    int32_t initialize(IniData* settings) noexcept override;
    int32_t unInitialize() noexcept override;
    uint8_t isInitialized() noexcept override;
    const char* homeFolder() noexcept override;
    const char* version() noexcept override;
    int32_t versionCode() noexcept override;
    uint8_t zipLogFile() noexcept override;
    void reserved1() noexcept override;
    int32_t reserved2() noexcept override;
    void writeLog(const char* text) noexcept override;
    void reserved3() noexcept override;
    void reserved4() noexcept override;

    int32_t accAdd(AccData* account, uint32_t* accId) noexcept override;
    int32_t accUpdate(AccData* account, uint32_t accId) noexcept override;
    int32_t accGetRegState(uint32_t accId, uint8_t* regState) noexcept override;
    int32_t accRegister(uint32_t accId, uint32_t expireSeconds) noexcept override;
    int32_t accUnRegister(uint32_t accId) noexcept override;
    int32_t accDelete(uint32_t accId) noexcept override;

    int32_t invite(DestData* destination, uint32_t* callId) noexcept override;
    int32_t reject(uint32_t callId, uint16_t statusCode) noexcept override;
    int32_t accept(uint32_t callId, uint8_t withVideo) noexcept override;
    int32_t hold(uint32_t callId) noexcept override;
    int32_t getHoldState(uint32_t callId, uint8_t* holdState) noexcept override;
    int32_t getVideoState(uint32_t callId, uint8_t* hasVideo) noexcept override;
    int32_t muteMic(uint32_t callId, uint8_t mute) noexcept override;
    int32_t muteCam(uint32_t callId, uint8_t mute) noexcept override;
    int32_t sendDtmf(uint32_t callId, const char* digits, uint16_t durationMs, uint16_t gapMs,
                     uint8_t method) noexcept override;
    int32_t playFile(uint32_t callId, const char* mp3Path, uint8_t loop, uint32_t* playerId) noexcept override;
    int32_t stopPlayFile(uint32_t playerId) noexcept override;
    int32_t recordFile(uint32_t callId, const char* mp3Path) noexcept override;
    int32_t stopRecordFile(uint32_t callId) noexcept override;
    int32_t transferBlind(uint32_t callId, const char* extension) noexcept override;
    int32_t transferAttended(uint32_t callId, uint32_t destCallId) noexcept override;
    int32_t setVideoRenderer(uint32_t callId, void* target, uint8_t window) noexcept override;
    int32_t acceptVideoUpgrade(uint32_t callId, uint8_t withVideo) noexcept override;
    int32_t upgradeToVideo(uint32_t callId, uint8_t withVideo) noexcept override;
    int32_t renegotiate(uint32_t callId) noexcept override;
    int32_t bye(uint32_t callId) noexcept override;
    int32_t getSipHeader(uint32_t callId, const char* headerName, char* buffer, uint32_t* length) noexcept override;
    int32_t getNonce(uint32_t callId, char* buffer, uint32_t* length) noexcept override;
    int32_t getStats(uint32_t callId, char* buffer, uint32_t* length) noexcept override;
    int32_t stopRingtone() noexcept override;
    int32_t switchToCall(uint32_t callId) noexcept override;
    int32_t makeConference() noexcept override;

    int32_t subscriptionCreate(SubscrData* subscription, uint32_t* subscrId) noexcept override;
    int32_t subscriptionDestroy(uint32_t subscrId) noexcept override;
    int32_t messageSend(MsgData* message, uint32_t* msgId) noexcept override;

    int32_t getPlayoutDevices(int32_t* count) noexcept override;
    int32_t getRecordingDevices(int32_t* count) noexcept override;
    int32_t getVideoDevices(int32_t* count) noexcept override;
    int32_t getPlayoutDevice(uint16_t index, char* name, uint32_t nameSize, char* id,
                             uint32_t idSize) noexcept override;
    int32_t getRecordingDevice(uint16_t index, char* name, uint32_t nameSize, char* id,
                               uint32_t idSize) noexcept override;
    int32_t getVideoDevice(uint16_t index, char* name, uint32_t nameSize, char* id,
                           uint32_t idSize) noexcept override;
    int32_t setPlayoutDevice(uint16_t index) noexcept override;
    int32_t setRecordingDevice(uint16_t index) noexcept override;
    int32_t setVideoDevice(uint16_t index) noexcept override;
    int32_t setVideoParams(VdoData* params) noexcept override;

    int32_t callbackSetDevicesAudioChanged(DevicesAudioChangedCallback callback) noexcept override;
    int32_t callbackSetSubscriptionState(SubscriptionStateCallback callback) noexcept override;
    int32_t callbackSetAccountRegState(AccountRegStateCallback callback) noexcept override;
    int32_t callbackSetNetworkState(NetworkStateCallback callback) noexcept override;
    int32_t callbackSetPlayerState(PlayerStateCallback callback) noexcept override;
    int32_t callbackSetRingerState(RingerStateCallback callback) noexcept override;
    int32_t callbackSetCallIncoming(CallIncomingCallback callback) noexcept override;
    int32_t callbackSetCallConnected(CallConnectedCallback callback) noexcept override;
    int32_t callbackSetCallTerminated(CallTerminatedCallback callback) noexcept override;
    int32_t callbackSetCallProceeding(CallProceedingCallback callback) noexcept override;
    int32_t callbackSetCallDtmfReceived(CallDtmfReceivedCallback callback) noexcept override;
    int32_t callbackSetCallTransferred(CallTransferredCallback callback) noexcept override;
    int32_t callbackSetCallRedirected(CallRedirectedCallback callback) noexcept override;
    int32_t callbackSetCallVideoUpgradeRequested(CallVideoUpgradeRequestedCallback callback) noexcept override;
    int32_t callbackSetCallVideoUpgraded(CallVideoUpgradedCallback callback) noexcept override;
    int32_t callbackSetCallSwitched(CallSwitchedCallback callback) noexcept override;
    int32_t callbackSetCallHeld(CallHeldCallback callback) noexcept override;
    int32_t callbackSetMessageSentState(MessageSentStateCallback callback) noexcept override;
    int32_t callbackSetMessageIncoming(MessageIncomingCallback callback) noexcept override;
    int32_t callbackSetSipNotify(SipNotifyCallback callback) noexcept override;
    int32_t callbackSetVuMeterLevel(VuMeterLevelCallback callback) noexcept override;
    int32_t callbackSetEventHandler(IOrvaneEventHandler* handler) noexcept override;

    void freeHostString(const char* text) noexcept override;

    // The callback thread. Module start calls startCallbackThread with the
    // module mutex held, after the SIP processing thread runs: a new
    // dispatcher (every callback and the event handler cleared) replaces the
    // one of an earlier start, then the thread starts. Module stop calls
    // stopCallbackThread once the SIP side is down, with shuttingDown set and
    // without the module mutex, because the callback thread may be waiting
    // for that mutex or be inside a host callback that calls an export.
    bool startCallbackThread(bool copyStrings) noexcept;
    void stopCallbackThread() noexcept;
    // True on the callback thread, where Module_UnInitialize must not run.
    bool onCallbackThread() const noexcept { return callbackThread.isCurrent(); }
    // Where every producer posts its events.
    CallbackThread& callbackGate() noexcept { return callbackThread; }

    // Start's settings of the master profile.
    static void configureMasterProfile(recon::UserAgentMasterProfile& profile, const IniData& settings);

    // Test seam: runs inside every locked frame, with the mutex held, before
    // the state tests; it may throw. nullptr removes it.
    using FrameProbe = void (*)();
    static void setFrameProbe(FrameProbe probe) noexcept;

private:
    // From the end of a successful start until stop has taken the callback
    // thread out (under the mutex); the callback setters test the thread
    // itself.
    bool initialized() const noexcept { return started; }

    // Start's steps after the record checks, with the mutex held. Throws or
    // answers false; the caller then takes down what exists.
    bool startParts(IniData& settings);
    // Takes down whatever start made, in stop's order. Releases the mutex
    // while the callback thread is joined, so a stop-in-progress flag keeps
    // a new start waiting until every part is gone.
    void tearDown(std::unique_lock<std::mutex>& lock) noexcept;
    // unInitialize after its caller test, with shuttingDown set.
    int32_t stop() noexcept;
    // Body of the SIP processing thread.
    void dumProcessingThread();
    // Starts the network monitor made earlier in start; the callback thread
    // runs by then.
    void startNetworkMonitor();

    // Takes the mutex, answers -1001 when not initialised, else runs work.
    template <class Work>
    int32_t lockedFrame(const char* where, Work&& work) noexcept;
    // The same frame for an operation whose work is not available yet.
    int32_t lockedFrame(const char* where) noexcept;
    // Frame of the text queries that answer -1040 with length 0 while there
    // is no call registry.
    template <class Work>
    int32_t textQueryFrame(const char* where, uint32_t* length, Work&& work) noexcept;
    // A call step of the callback thread, unless stop has begun.
    template <class Work>
    void callBookkeeping(Work&& work);
    // The audio device counts.
    int32_t deviceCountFrame(const char* where, int32_t* count, bool playout) noexcept;
    // The conversation manager's media adapter; only while initialised.
    recon::LibWebRTCMediaStackAdapter& mediaAdapter();

    // where: the setter's own name, for the exception line.
    template <class Pointer>
    int32_t callbackSet(const char* where, CallbackMsgId id, Pointer pointer) noexcept;

    // The module's side of each event (run on the callback thread).
    bool isShuttingDown() const noexcept override { return shuttingDown.load(); }
    void applyRegState(uint32_t accId, uint8_t state) override;
    void onInternalNetworkState(const NetMonitorData& report) override;
    // The DNS server text a network switch hands to the user agent (under
    // the mutex).
    std::string switchDnsServers();
    void applySubscriptionState(uint32_t subscrId, uint8_t state) override;
    bool onCallIncoming(uint32_t callId, uint32_t accId, std::string sipMessage) override;
    void onCallConnected(uint32_t callId, std::string sipMessage) override;
    bool onCallTerminated(uint32_t callId, bool destroyed) override;
    void onCallProceeding(uint32_t callId, uint32_t statusCode, std::string sipMessage) override;
    void applyTransferResult(uint32_t callId, uint32_t statusCode) override;
    void applyFirstRtpPacket(uint32_t callId) override;
    void applyCallSwitched(uint32_t callId) override;
    void applyHoldState(uint32_t callId, int32_t holdState) override;
    void applyInviteTimeout(uint32_t callId) override;
    void onCallRedirected(uint32_t origCallId, uint32_t relatedCallId, std::string sipMessage) override;
    void applyVideoUpgraded(uint32_t callId) override;
    void applyTransportPort(uint32_t transportId, uint32_t boundPort) override;
    // Runs work under the module mutex unless stop has begun; false then.
    template <class Work>
    bool bookkeeping(Work&& work);

    // Fills the version text once. Start passes its brand so the first start
    // names the version; before any start the brand is "orvane".
    const char* versionFor(const std::string& brand) noexcept;

    std::shared_ptr<recon::UserAgentMasterProfile> masterProfile;
    std::unique_ptr<OrvaneConvMgr> convManager;   // owns the media stack adapter
    std::unique_ptr<OrvaneUserAgent> userAgent;
    // Stopped (its thread joined) before the callback thread is released;
    // asked for changes on the callback thread and for connectivity by the
    // account operations, both under the module mutex.
    std::unique_ptr<NetMonitor> netMonitor;
    std::unique_ptr<ModuleRegistry> registry;     // null before the first start and after a stop
    std::thread sipThread;                        // the SIP processing thread
    bool stackThreadStarted = false;
    bool started = false;  // see initialized()
    bool stopping = false; // a stop is taking parts down; start waits
    std::condition_variable stopped;
    std::unique_ptr<IniData> iniData; // settings of the last start
    std::mutex mutex;                 // the module mutex, not recursive
    std::atomic<bool> shuttingDown{false}; // set by stop before it takes the mutex
    // Whether the dispatcher of the last start hands out copies of texts.
    std::atomic<bool> hostStringsCopied{false};
    std::unique_ptr<CallbackMsgHandler> callbackHandler;
    // Made by start, once the user agent exists, and deleted by stop before
    // it; the account operations work on the registry under the module mutex.
    std::unique_ptr<AccountOperations> accountOps;
    // Made with accountOps, over the conversation manager and the registry.
    std::unique_ptr<CallOperations> callOps;
    // Declared last: stopped and joined before anything its dispatcher uses.
    CallbackThread callbackThread;
};

} // namespace Orvane
