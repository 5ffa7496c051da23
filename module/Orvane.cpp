// The exported C functions of the module families. Each forwards to one
// operation of the module object, which tests, locks and never throws.

#include "OrvaneModule.h"
#include "ResultCodes.h"
#include "orvane.h"

// The first call constructs the object, which C++ makes thread-safe for a local static, and later
// calls return the same pointer. Settings and callbacks made through one handle are therefore seen
// through another. The pointer is not heap memory, so the host must not free it.
OrvnModule* Module_Create(void)
{
    // Needs no construction work, so it is usable as soon as the library is
    // loaded; destroyed at exit, which stops a module that is still running.
    static Orvane::OrvaneModule module;
    return &module;
}

// The result code passes through unchanged, here and below, and GetErrorText turns a code into
// text.
int32_t Module_Initialize(OrvnModule* m, IniData* settings) { return m->initialize(settings); }
int32_t Module_UnInitialize(OrvnModule* m) { return m->unInitialize(); }
uint8_t Module_IsInitialized(OrvnModule* m) { return m->isInitialized(); }
const char* Module_HomeFolder(OrvnModule* m) { return m->homeFolder(); }
const char* Module_Version(OrvnModule* m) { return m->version(); }
int32_t Module_VersionCode(OrvnModule* m) { return m->versionCode(); }

void Module_WriteLog(OrvnModule* m, const char* text)
{
    // With no result code to return, a null handle or null text is dropped silently and no log
    // line is written.
    if (m && text)
        m->writeLog(text);
}

// The new id goes out through accId, so the return value stays free for the result code. The
// functions below take that id by value to name the account.
int32_t Account_Add(OrvnModule* m, AccData* account, uint32_t* accId) { return m->accAdd(account, accId); }
int32_t Account_Update(OrvnModule* m, AccData* account, uint32_t accId) { return m->accUpdate(account, accId); }
int32_t Account_Register(OrvnModule* m, uint32_t accId, uint32_t expireSeconds)
{
    return m->accRegister(accId, expireSeconds);
}
int32_t Account_Unregister(OrvnModule* m, uint32_t accId) { return m->accUnRegister(accId); }
int32_t Account_Delete(OrvnModule* m, uint32_t accId) { return m->accDelete(accId); }
int32_t Account_GetRegState(OrvnModule* m, uint32_t accId, uint8_t* regState)
{
    return m->accGetRegState(accId, regState);
}

// callId is an output. In the events, the call id is the participant handle that OrvaneConvMgr
// puts in its records, so an incoming call gets its id from the callIncoming record instead.
int32_t Call_Invite(OrvnModule* m, DestData* destination, uint32_t* callId) { return m->invite(destination, callId); }
int32_t Call_Reject(OrvnModule* m, uint32_t callId, uint16_t statusCode) { return m->reject(callId, statusCode); }
int32_t Call_Accept(OrvnModule* m, uint32_t callId, uint8_t withVideo) { return m->accept(callId, withVideo); }
int32_t Call_Hold(OrvnModule* m, uint32_t callId) { return m->hold(callId); }
int32_t Call_GetHoldState(OrvnModule* m, uint32_t callId, uint8_t* holdState)
{
    return m->getHoldState(callId, holdState);
}
int32_t Call_GetVideoState(OrvnModule* m, uint32_t callId, uint8_t* hasVideo)
{
    return m->getVideoState(callId, hasVideo);
}
int32_t Call_MuteMic(OrvnModule* m, uint32_t callId, uint8_t mute) { return m->muteMic(callId, mute); }
int32_t Call_MuteCam(OrvnModule* m, uint32_t callId, uint8_t mute) { return m->muteCam(callId, mute); }
// Both times are milliseconds in 16 bits, so neither can exceed 65535, about 65 seconds. A wider
// value is cut before the module sees it: 70000 arrives as 4464.
int32_t Call_SendDtmf(OrvnModule* m, uint32_t callId, const char* digits, uint16_t durationMs, uint16_t gapMs,
                      uint8_t method)
{
    return m->sendDtmf(callId, digits, durationMs, gapMs, method);
}
// A playback has an id of its own, so playerId has to be kept: stopping goes by it, and the
// playerState events carry it.
int32_t Call_PlayFile(OrvnModule* m, uint32_t callId, const char* mp3Path, uint8_t loop, uint32_t* playerId)
{
    return m->playFile(callId, mp3Path, loop, playerId);
}
// Takes the player's id, not the call's. Both are uint32_t, so the compiler does not catch a
// mix-up.
int32_t Call_StopPlayFile(OrvnModule* m, uint32_t playerId) { return m->stopPlayFile(playerId); }
int32_t Call_RecordFile(OrvnModule* m, uint32_t callId, const char* mp3Path) { return m->recordFile(callId, mp3Path); }
int32_t Call_StopRecordFile(OrvnModule* m, uint32_t callId) { return m->stopRecordFile(callId); }
int32_t Call_TransferBlind(OrvnModule* m, uint32_t callId, const char* extension)
{
    return m->transferBlind(callId, extension);
}
// The target is another call's id, where the blind form takes an extension as text. The two ids
// have the same type, so their order needs care.
int32_t Call_TransferAttended(OrvnModule* m, uint32_t callId, uint32_t destCallId)
{
    return m->transferAttended(callId, destCallId);
}
int32_t Call_Bye(OrvnModule* m, uint32_t callId) { return m->bye(callId); }

// A window and a host renderer reach the same operation; the flag tells them apart.
int32_t Call_SetVideoWindow(OrvnModule* m, uint32_t callId, OrvnWindow window)
{
    // The flag has to match the pointer's kind, 1 for a window and 0 for a renderer object, or one
    // would be taken for the other.
    return m->setVideoRenderer(callId, window, 1);
}
int32_t Call_SetVideoRenderer(OrvnModule* m, uint32_t callId, OrvnVideoRenderer* renderer)
{
    return m->setVideoRenderer(callId, renderer, 0);
}

// The host's reply to a callVideoUpgradeRequested event, with its choice in withVideo;
// Call_UpgradeToVideo is the way to begin an upgrade from this side.
int32_t Call_AcceptVideoUpgrade(OrvnModule* m, uint32_t callId, uint8_t withVideo)
{
    return m->acceptVideoUpgrade(callId, withVideo);
}
// The second argument is fixed at 1, so a host cannot pass another value through this function.
int32_t Call_UpgradeToVideo(OrvnModule* m, uint32_t callId) { return m->upgradeToVideo(callId, 1); }
int32_t Call_Renegotiate(OrvnModule* m, uint32_t callId) { return m->renegotiate(callId); }
// length goes by address, so the operation can read a capacity from it and write a size back; the
// device functions below pass their sizes by value.
int32_t Call_GetSipHeader(OrvnModule* m, uint32_t callId, const char* headerName, char* buffer, uint32_t* length)
{
    return m->getSipHeader(callId, headerName, buffer, length);
}
int32_t Call_GetNonce(OrvnModule* m, uint32_t callId, char* buffer, uint32_t* length)
{
    return m->getNonce(callId, buffer, length);
}
int32_t Call_GetStats(OrvnModule* m, uint32_t callId, char* buffer, uint32_t* length)
{
    return m->getStats(callId, buffer, length);
}
int32_t Call_StopRingtone(OrvnModule* m) { return m->stopRingtone(); }

int32_t Mixer_SwitchToCall(OrvnModule* m, uint32_t callId) { return m->switchToCall(callId); }
int32_t Mixer_MakeConference(OrvnModule* m) { return m->makeConference(); }
int32_t Subscription_Create(OrvnModule* m, SubscrData* subscription, uint32_t* subscrId)
{
    return m->subscriptionCreate(subscription, subscrId);
}
int32_t Subscription_Destroy(OrvnModule* m, uint32_t subscrId) { return m->subscriptionDestroy(subscrId); }
// The id written to msgId ties this message to its later messageSentState event, whose record
// carries a message id.
int32_t Message_Send(OrvnModule* m, MsgData* message, uint32_t* msgId) { return m->messageSend(message, msgId); }

// The count bounds the index that Dvc_GetPlayoutDevice takes. An index is only a place in the
// current list, so it is best read again after a devicesAudioChanged event.
int32_t Dvc_GetPlayoutDevices(OrvnModule* m, int32_t* count) { return m->getPlayoutDevices(count); }
int32_t Dvc_GetRecordingDevices(OrvnModule* m, int32_t* count) { return m->getRecordingDevices(count); }
int32_t Dvc_GetVideoDevices(OrvnModule* m, int32_t* count) { return m->getVideoDevices(count); }
int32_t Dvc_GetPlayoutDevice(OrvnModule* m, uint16_t index, char* name, uint32_t nameSize, char* id, uint32_t idSize)
{
    return m->getPlayoutDevice(index, name, nameSize, id, idSize);
}
int32_t Dvc_GetRecordingDevice(OrvnModule* m, uint16_t index, char* name, uint32_t nameSize, char* id,
                               uint32_t idSize)
{
    return m->getRecordingDevice(index, name, nameSize, id, idSize);
}
int32_t Dvc_GetVideoDevice(OrvnModule* m, uint16_t index, char* name, uint32_t nameSize, char* id, uint32_t idSize)
{
    return m->getVideoDevice(index, name, nameSize, id, idSize);
}
int32_t Dvc_SetPlayoutDevice(OrvnModule* m, uint16_t index) { return m->setPlayoutDevice(index); }
int32_t Dvc_SetRecordingDevice(OrvnModule* m, uint16_t index) { return m->setRecordingDevice(index); }
int32_t Dvc_SetVideoDevice(OrvnModule* m, uint16_t index) { return m->setVideoDevice(index); }
int32_t Dvc_SetVideoParams(OrvnModule* m, VdoData* params) { return m->setVideoParams(params); }

int32_t Callback_SetDevicesAudioChanged(OrvnModule* m, DevicesAudioChangedCallback cb)
{
    return m->callbackSetDevicesAudioChanged(cb);
}
int32_t Callback_SetSubscriptionState(OrvnModule* m, SubscriptionStateCallback cb)
{
    return m->callbackSetSubscriptionState(cb);
}
int32_t Callback_SetAccountRegState(OrvnModule* m, AccountRegStateCallback cb) { return m->callbackSetAccountRegState(cb); }
int32_t Callback_SetNetworkState(OrvnModule* m, NetworkStateCallback cb) { return m->callbackSetNetworkState(cb); }
int32_t Callback_SetPlayerState(OrvnModule* m, PlayerStateCallback cb) { return m->callbackSetPlayerState(cb); }
// The conversation manager posts ringerState only when it was built with an external ringer;
// otherwise it leaves the ring tone to the stack.
int32_t Callback_SetRingerState(OrvnModule* m, RingerStateCallback cb) { return m->callbackSetRingerState(cb); }
int32_t Callback_SetCallIncoming(OrvnModule* m, CallIncomingCallback cb) { return m->callbackSetCallIncoming(cb); }
int32_t Callback_SetCallConnected(OrvnModule* m, CallConnectedCallback cb) { return m->callbackSetCallConnected(cb); }
// The conversation manager posts callTerminated at two stages: with the status code when the
// participant ends, and with status 0 and a set flag when it is destroyed.
int32_t Callback_SetCallTerminated(OrvnModule* m, CallTerminatedCallback cb) { return m->callbackSetCallTerminated(cb); }
int32_t Callback_SetCallProceeding(OrvnModule* m, CallProceedingCallback cb) { return m->callbackSetCallProceeding(cb); }
int32_t Callback_SetCallDtmfReceived(OrvnModule* m, CallDtmfReceivedCallback cb)
{
    return m->callbackSetCallDtmfReceived(cb);
}
// Success and failure of a transfer arrive as the same event; status 0 marks success.
int32_t Callback_SetCallTransferred(OrvnModule* m, CallTransferredCallback cb) { return m->callbackSetCallTransferred(cb); }
int32_t Callback_SetCallRedirected(OrvnModule* m, CallRedirectedCallback cb) { return m->callbackSetCallRedirected(cb); }
int32_t Callback_SetCallVideoUpgradeRequested(OrvnModule* m, CallVideoUpgradeRequestedCallback cb)
{
    return m->callbackSetCallVideoUpgradeRequested(cb);
}
int32_t Callback_SetCallVideoUpgraded(OrvnModule* m, CallVideoUpgradedCallback cb)
{
    return m->callbackSetCallVideoUpgraded(cb);
}
int32_t Callback_SetCallSwitched(OrvnModule* m, CallSwitchedCallback cb) { return m->callbackSetCallSwitched(cb); }
int32_t Callback_SetCallHeld(OrvnModule* m, CallHeldCallback cb) { return m->callbackSetCallHeld(cb); }
int32_t Callback_SetMessageSentState(OrvnModule* m, MessageSentStateCallback cb)
{
    return m->callbackSetMessageSentState(cb);
}
int32_t Callback_SetMessageIncoming(OrvnModule* m, MessageIncomingCallback cb) { return m->callbackSetMessageIncoming(cb); }
// A NOTIFY without a body is skipped before it becomes an event.
int32_t Callback_SetSipNotify(OrvnModule* m, SipNotifyCallback cb) { return m->callbackSetSipNotify(cb); }
int32_t Callback_SetVuMeterLevel(OrvnModule* m, VuMeterLevelCallback cb) { return m->callbackSetVuMeterLevel(cb); }
int32_t Callback_SetEventHandler(OrvnModule* m, OrvnEventHandler* handler) { return m->callbackSetEventHandler(handler); }

// Needs no module handle, so it can be called before Module_Create.
const char* GetErrorText(int32_t code) { return Orvane::resultText(code); }
