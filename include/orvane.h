/*
 * orvane.h - public interface of liborvane, a SIP user agent for voice and
 * video calls.
 *
 * The same header serves C (C99 and later) and C++ (C++17 and later) hosts.
 * C hosts see opaque handles and the exported functions; C++ hosts also see
 * the module interface Orvane::IOrvaneModule, the event-handler interface
 * and the video renderer interfaces.
 *
 * Ownership and lifetimes:
 * - A settings record is made only by its _GetDefault function and filled
 *   through its setters. The operation that receives a record takes it over
 *   and frees it before it returns, whatever its result; the host must not
 *   use the record again. A record that is never handed to an operation is
 *   never freed.
 * - Texts returned by GetErrorText and Module_Version live as long as the
 *   library.
 * - The text returned by Module_HomeFolder is valid until the next
 *   Module_Initialize.
 * - The text returned by Acc_GenerateInstanceId is one shared buffer that
 *   every call overwrites: copy it before the next call.
 * - Texts handed to host callbacks are valid only during the callback.
 * - Call_GetSipHeader is a plain text search in the last SIP message of the
 *   call, not a parsed header lookup: it can also find "Name: value" text in
 *   another header or in a body.
 * - Callbacks run on one thread of the library, never on a host thread. A
 *   callback may call every export except Module_UnInitialize.
 * - After Callback_SetEventHandler(NULL) returns, events already queued may
 *   still reach the old handler: keep a cleared handler alive until
 *   Module_UnInitialize returns or a later event has been delivered.
 * - A host video renderer must not call any export from its frame callback.
 * - No export ever lets a C++ exception out; failures are result codes.
 */
#ifndef ORVANE_H
#define ORVANE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(ORVN_BUILDING_LIBRARY)
#define ORVN_API __attribute__((visibility("default")))
#else
#define ORVN_API
#endif

/* ---- Result codes (every operation that can fail returns one) ---------- */

enum {
    ORVN_OK = 0,
    ORVN_ERR_ALREADY_INITIALIZED = -1000,
    ORVN_ERR_NOT_INITIALIZED = -1001,
    ORVN_ERR_INITIALIZE_FAILURE = -1002,
    ORVN_ERR_OBJECT_NULL = -1003,
    ORVN_ERR_ARGUMENT_NULL = -1004,
    ORVN_ERR_NOT_IMPLEMENTED = -1005,
    ORVN_ERR_SIP_SERVER_EMPTY = -1010,
    ORVN_ERR_SIP_EXTENSION_EMPTY = -1011,
    ORVN_ERR_BAD_SECURE_MEDIA_MODE = -1012,
    ORVN_ERR_BAD_TRANSPORT_PROTOCOL = -1013,
    ORVN_ERR_BAD_SIP_PORT = -1014,
    ORVN_ERR_ACCOUNT_EXISTS = -1021,
    ORVN_ERR_ACCOUNT_NOT_FOUND = -1022,
    ORVN_ERR_ACCOUNT_HAS_CALLS = -1023,
    ORVN_ERR_ACCOUNT_SERVER_CHANGE = -1024,
    ORVN_ERR_SINGLE_ACCOUNT_MODE = -1025,
    ORVN_ERR_ACCOUNT_HAS_SUBSCRIPTIONS = -1026,
    ORVN_ERR_DEST_EMPTY = -1030,
    ORVN_ERR_DEST_ONLY_SPACES = -1031,
    ORVN_ERR_DEST_ONLY_SCHEME = -1032,
    ORVN_ERR_DEST_BAD_FORMAT = -1033,
    ORVN_ERR_DEST_SCHEME_MISMATCH = -1034,
    ORVN_ERR_SINGLE_CALL_MODE = -1035,
    ORVN_ERR_CALL_NOT_FOUND = -1040,
    ORVN_ERR_CALL_NOT_INCOMING = -1041,
    ORVN_ERR_CALL_ALREADY_ANSWERED = -1042,
    ORVN_ERR_CALL_NOT_CONNECTED = -1043,
    ORVN_ERR_DTMF_EMPTY = -1044,
    ORVN_ERR_FILE_NOT_FOUND = -1045,
    ORVN_ERR_FILE_NOT_MP3 = -1046,
    ORVN_ERR_MIXER_ALREADY_SWITCHED = -1047,
    ORVN_ERR_ALREADY_MUTED = -1048,
    ORVN_ERR_RECORDING_STARTED = -1049,
    ORVN_ERR_RECORDING_NOT_STARTED = -1050,
    ORVN_ERR_TRANSFER_BAD_STATE = -1051,
    ORVN_ERR_REFER_PENDING = -1052,
    ORVN_ERR_TRANSFER_NOT_CONNECTED = -1053,
    ORVN_ERR_TRANSFER_SAME_CALL = -1054,
    ORVN_ERR_CONFERENCE_NEEDS_TWO = -1055,
    ORVN_ERR_ALREADY_HOLDING = -1056,
    ORVN_ERR_RENDERER_ASSIGNED = -1057,
    ORVN_ERR_SIP_HEADER_NOT_FOUND = -1058,
    ORVN_ERR_BAD_DEVICE_INDEX = -1070,
    ORVN_ERR_SUBSCR_EVENT_EMPTY = -1080,
    ORVN_ERR_SUBSCR_MIME_EMPTY = -1081,
    ORVN_ERR_SUBSCR_NOT_FOUND = -1082,
    ORVN_ERR_SUBSCR_EXISTS = -1083,
    ORVN_ERR_MESSAGE_EMPTY = -1085,
    ORVN_ERR_MIC_PERMISSION = -1111
};

/* ---- States reported to the host (passed as fixed-width integers) ------ */

/* RegState: Account_GetRegState (8 bits) and the registration callback. */
enum {
    ORVN_REG_SUCCEEDED = 0,
    ORVN_REG_FAILED = 1,
    ORVN_REG_REMOVED = 2,
    ORVN_REG_IN_PROGRESS = 3 /* only from Account_GetRegState: no report yet */
};

/* SubscriptionState */
enum {
    ORVN_SUBSCR_CREATED = 0,
    ORVN_SUBSCR_UPDATED = 1,
    ORVN_SUBSCR_TERMINATED = 2
};

/* NetworkState */
enum {
    ORVN_NET_LOST = 0,
    ORVN_NET_RESTORED = 1, /* a network is available after none */
    ORVN_NET_CHANGED = 2   /* the local addresses changed while connected */
};

/* PlayerState */
enum {
    ORVN_PLAYER_STARTED = 0,
    ORVN_PLAYER_STOPPED = 1,
    ORVN_PLAYER_FAILED = 2
};

/* HoldState bits */
enum {
    ORVN_HOLD_LOCAL = 1,
    ORVN_HOLD_REMOTE = 2
};

/* Secure media modes (Acc_SetSecureMediaMode) */
enum {
    ORVN_SECURE_MEDIA_DISABLED = 0,
    ORVN_SECURE_MEDIA_SDES_SRTP = 1,
    ORVN_SECURE_MEDIA_DTLS_SRTP = 2
};

/* Transport protocols (Acc_SetTranspProtocol) */
enum {
    ORVN_TRANSPORT_UDP = 0,
    ORVN_TRANSPORT_TCP = 1,
    ORVN_TRANSPORT_TLS = 2
};

/* Upgrade-to-video modes (Acc_SetUpgradeToVideoMode) */
enum {
    ORVN_VIDEO_UPGRADE_ACCEPT = 0,          /* accept with the camera on */
    ORVN_VIDEO_UPGRADE_ACCEPT_CAM_MUTED = 1, /* accept with the camera muted */
    ORVN_VIDEO_UPGRADE_REFUSE = 2,
    ORVN_VIDEO_UPGRADE_ASK_HOST = 3
};

/* Codec ids (Acc_AddAudioCodec, Acc_AddVideoCodec); the values are the
 * letters 'A'..'J' and 'P'..'S'. */
enum {
    ORVN_CODEC_OPUS = 65,
    ORVN_CODEC_ISAC_16K = 66,
    ORVN_CODEC_ISAC_32K = 67,
    ORVN_CODEC_G722 = 68,
    ORVN_CODEC_ILBC = 69,
    ORVN_CODEC_PCMU = 70,
    ORVN_CODEC_PCMA = 71,
    ORVN_CODEC_TELEPHONE_EVENT = 72,
    ORVN_CODEC_CN = 73,
    ORVN_CODEC_G729 = 74,
    ORVN_CODEC_H264 = 80,
    ORVN_CODEC_VP8 = 81,
    ORVN_CODEC_VP9 = 82,
    ORVN_CODEC_AV1 = 83
};

/* DTMF methods (Call_SendDtmf): 1 is SIP INFO, any other value RTP. */
enum {
    ORVN_DTMF_RTP = 0,
    ORVN_DTMF_SIP_INFO = 1
};

/* ---- Opaque types ------------------------------------------------------ */

typedef struct IniData IniData;       /* module settings */
typedef struct AccData AccData;       /* account settings */
typedef struct DestData DestData;     /* call destination */
typedef struct SubscrData SubscrData; /* subscription */
typedef struct MsgData MsgData;       /* instant message */
typedef struct VdoData VdoData;       /* video capture parameters */

/* A host window for video: an X11 window id, (OrvnWindow)(uintptr_t)xid. */
typedef void* OrvnWindow;

#ifdef __cplusplus
namespace Orvane {
class IOrvaneModule;
class IOrvaneEventHandler;
class IVideoRenderer;
} // namespace Orvane
typedef Orvane::IOrvaneModule OrvnModule;
typedef Orvane::IOrvaneEventHandler OrvnEventHandler;
typedef Orvane::IVideoRenderer OrvnVideoRenderer;
#else
typedef struct OrvnModule OrvnModule;
typedef struct OrvnEventHandler OrvnEventHandler;
typedef struct OrvnVideoRenderer OrvnVideoRenderer;
#endif

/* ---- Host callbacks ------------------------------------------------------
 * One function per event; states are the constants above as 32-bit values.
 * Every text is valid only during the call. */

typedef void (*DevicesAudioChangedCallback)(void);
typedef void (*AccountRegStateCallback)(uint32_t accId, int32_t state, const char* response);
typedef void (*SubscriptionStateCallback)(uint32_t subscrId, int32_t state, const char* text);
typedef void (*NetworkStateCallback)(const char* name, int32_t state);
typedef void (*PlayerStateCallback)(uint32_t playerId, int32_t state);
typedef void (*RingerStateCallback)(bool started);
typedef void (*CallIncomingCallback)(uint32_t callId, uint32_t accId, bool withVideo, const char* from,
                                     const char* to);
typedef void (*CallConnectedCallback)(uint32_t callId, const char* from, const char* to, bool withVideo);
typedef void (*CallTerminatedCallback)(uint32_t callId, uint32_t statusCode);
typedef void (*CallProceedingCallback)(uint32_t callId, const char* response);
typedef void (*CallTransferredCallback)(uint32_t callId, uint32_t statusCode);
typedef void (*CallRedirectedCallback)(uint32_t origCallId, uint32_t relatedCallId, const char* referTo);
typedef void (*CallDtmfReceivedCallback)(uint32_t callId, uint16_t tone);
typedef void (*CallSwitchedCallback)(uint32_t callId);
typedef void (*CallHeldCallback)(uint32_t callId, int32_t holdState);
typedef void (*CallVideoUpgradedCallback)(uint32_t callId, bool withVideo);
typedef void (*CallVideoUpgradeRequestedCallback)(uint32_t callId);
typedef void (*MessageSentStateCallback)(uint32_t msgId, bool success, const char* response);
typedef void (*MessageIncomingCallback)(uint32_t msgId, uint32_t accId, const char* from, const char* body);
typedef void (*SipNotifyCallback)(uint32_t accId, const char* event, const char* body);
typedef void (*VuMeterLevelCallback)(int32_t micLevel, int32_t spkLevel);

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Module ------------------------------------------------------------ */

/* The one module object of the process; every call returns the same handle. */
ORVN_API OrvnModule* Module_Create(void);
ORVN_API int32_t Module_Initialize(OrvnModule* module, IniData* settings);
ORVN_API int32_t Module_UnInitialize(OrvnModule* module);
ORVN_API uint8_t Module_IsInitialized(OrvnModule* module);
ORVN_API const char* Module_HomeFolder(OrvnModule* module);
ORVN_API const char* Module_Version(OrvnModule* module);
ORVN_API int32_t Module_VersionCode(OrvnModule* module);
/* Writes one information line into the log; does nothing for NULL arguments. */
ORVN_API void Module_WriteLog(OrvnModule* module, const char* text);

/* ---- Accounts ---------------------------------------------------------- */

ORVN_API int32_t Account_Add(OrvnModule* module, AccData* account, uint32_t* accId);
ORVN_API int32_t Account_Update(OrvnModule* module, AccData* account, uint32_t accId);
ORVN_API int32_t Account_Register(OrvnModule* module, uint32_t accId, uint32_t expireSeconds);
ORVN_API int32_t Account_Unregister(OrvnModule* module, uint32_t accId);
ORVN_API int32_t Account_Delete(OrvnModule* module, uint32_t accId);
ORVN_API int32_t Account_GetRegState(OrvnModule* module, uint32_t accId, uint8_t* regState);

/* ---- Calls --------------------------------------------------------------
 * Flags are 0 (false) or any other value (true). Text results use an in-out
 * length: the buffer may be NULL to ask for the length; at most *length bytes
 * are copied, no terminating zero is added, and *length is set to the full
 * size of the value. */

ORVN_API int32_t Call_Invite(OrvnModule* module, DestData* destination, uint32_t* callId);
ORVN_API int32_t Call_Reject(OrvnModule* module, uint32_t callId, uint16_t statusCode);
ORVN_API int32_t Call_Accept(OrvnModule* module, uint32_t callId, uint8_t withVideo);
ORVN_API int32_t Call_Hold(OrvnModule* module, uint32_t callId);
ORVN_API int32_t Call_GetHoldState(OrvnModule* module, uint32_t callId, uint8_t* holdState);
ORVN_API int32_t Call_GetVideoState(OrvnModule* module, uint32_t callId, uint8_t* hasVideo);
ORVN_API int32_t Call_MuteMic(OrvnModule* module, uint32_t callId, uint8_t mute);
ORVN_API int32_t Call_MuteCam(OrvnModule* module, uint32_t callId, uint8_t mute);
ORVN_API int32_t Call_SendDtmf(OrvnModule* module, uint32_t callId, const char* digits, uint16_t durationMs,
                               uint16_t gapMs, uint8_t method);
/* callId 0 plays without a call. */
ORVN_API int32_t Call_PlayFile(OrvnModule* module, uint32_t callId, const char* mp3Path, uint8_t loop,
                               uint32_t* playerId);
ORVN_API int32_t Call_StopPlayFile(OrvnModule* module, uint32_t playerId);
ORVN_API int32_t Call_RecordFile(OrvnModule* module, uint32_t callId, const char* mp3Path);
ORVN_API int32_t Call_StopRecordFile(OrvnModule* module, uint32_t callId);
ORVN_API int32_t Call_TransferBlind(OrvnModule* module, uint32_t callId, const char* extension);
ORVN_API int32_t Call_TransferAttended(OrvnModule* module, uint32_t callId, uint32_t destCallId);
ORVN_API int32_t Call_Bye(OrvnModule* module, uint32_t callId);
/* callId 0 is the local camera preview. */
ORVN_API int32_t Call_SetVideoWindow(OrvnModule* module, uint32_t callId, OrvnWindow window);
ORVN_API int32_t Call_SetVideoRenderer(OrvnModule* module, uint32_t callId, OrvnVideoRenderer* renderer);
ORVN_API int32_t Call_AcceptVideoUpgrade(OrvnModule* module, uint32_t callId, uint8_t withVideo);
ORVN_API int32_t Call_UpgradeToVideo(OrvnModule* module, uint32_t callId);
ORVN_API int32_t Call_Renegotiate(OrvnModule* module, uint32_t callId);
ORVN_API int32_t Call_GetSipHeader(OrvnModule* module, uint32_t callId, const char* headerName, char* buffer,
                                   uint32_t* length);
ORVN_API int32_t Call_GetNonce(OrvnModule* module, uint32_t callId, char* buffer, uint32_t* length);
ORVN_API int32_t Call_GetStats(OrvnModule* module, uint32_t callId, char* buffer, uint32_t* length);
ORVN_API int32_t Call_StopRingtone(OrvnModule* module);

/* ---- Mixer, subscriptions, messages ------------------------------------
 * Subscription_Create and Message_Send return the new id at once; what the
 * server or the peer answered arrives later through the subscription-state
 * and message-sent callbacks with that id. A subscription keeps its id until
 * its terminated report (state 2), also after Subscription_Destroy. */

ORVN_API int32_t Mixer_SwitchToCall(OrvnModule* module, uint32_t callId);
ORVN_API int32_t Mixer_MakeConference(OrvnModule* module);
ORVN_API int32_t Subscription_Create(OrvnModule* module, SubscrData* subscription, uint32_t* subscrId);
ORVN_API int32_t Subscription_Destroy(OrvnModule* module, uint32_t subscrId);
ORVN_API int32_t Message_Send(OrvnModule* module, MsgData* message, uint32_t* msgId);

/* ---- Devices ------------------------------------------------------------
 * Dvc_Get*Device copy at most size - 1 bytes of the name and the identifier
 * and end each with a zero byte. */

ORVN_API int32_t Dvc_GetPlayoutDevices(OrvnModule* module, int32_t* count);
ORVN_API int32_t Dvc_GetRecordingDevices(OrvnModule* module, int32_t* count);
ORVN_API int32_t Dvc_GetVideoDevices(OrvnModule* module, int32_t* count);
ORVN_API int32_t Dvc_GetPlayoutDevice(OrvnModule* module, uint16_t index, char* name, uint32_t nameSize, char* id,
                                      uint32_t idSize);
ORVN_API int32_t Dvc_GetRecordingDevice(OrvnModule* module, uint16_t index, char* name, uint32_t nameSize,
                                        char* id, uint32_t idSize);
ORVN_API int32_t Dvc_GetVideoDevice(OrvnModule* module, uint16_t index, char* name, uint32_t nameSize, char* id,
                                    uint32_t idSize);
ORVN_API int32_t Dvc_SetPlayoutDevice(OrvnModule* module, uint16_t index);
ORVN_API int32_t Dvc_SetRecordingDevice(OrvnModule* module, uint16_t index);
ORVN_API int32_t Dvc_SetVideoDevice(OrvnModule* module, uint16_t index);
ORVN_API int32_t Dvc_SetVideoParams(OrvnModule* module, VdoData* params);

/* ---- Host callbacks -----------------------------------------------------
 * NULL clears a callback. When an event handler object is set, the C
 * callbacks are not called. Every Module_Initialize clears all of them. */

ORVN_API int32_t Callback_SetDevicesAudioChanged(OrvnModule* module, DevicesAudioChangedCallback callback);
ORVN_API int32_t Callback_SetSubscriptionState(OrvnModule* module, SubscriptionStateCallback callback);
ORVN_API int32_t Callback_SetAccountRegState(OrvnModule* module, AccountRegStateCallback callback);
ORVN_API int32_t Callback_SetNetworkState(OrvnModule* module, NetworkStateCallback callback);
ORVN_API int32_t Callback_SetPlayerState(OrvnModule* module, PlayerStateCallback callback);
ORVN_API int32_t Callback_SetRingerState(OrvnModule* module, RingerStateCallback callback);
ORVN_API int32_t Callback_SetCallIncoming(OrvnModule* module, CallIncomingCallback callback);
ORVN_API int32_t Callback_SetCallConnected(OrvnModule* module, CallConnectedCallback callback);
ORVN_API int32_t Callback_SetCallTerminated(OrvnModule* module, CallTerminatedCallback callback);
ORVN_API int32_t Callback_SetCallProceeding(OrvnModule* module, CallProceedingCallback callback);
ORVN_API int32_t Callback_SetCallDtmfReceived(OrvnModule* module, CallDtmfReceivedCallback callback);
ORVN_API int32_t Callback_SetCallTransferred(OrvnModule* module, CallTransferredCallback callback);
ORVN_API int32_t Callback_SetCallRedirected(OrvnModule* module, CallRedirectedCallback callback);
ORVN_API int32_t Callback_SetCallVideoUpgradeRequested(OrvnModule* module,
                                                       CallVideoUpgradeRequestedCallback callback);
ORVN_API int32_t Callback_SetCallVideoUpgraded(OrvnModule* module, CallVideoUpgradedCallback callback);
ORVN_API int32_t Callback_SetCallSwitched(OrvnModule* module, CallSwitchedCallback callback);
ORVN_API int32_t Callback_SetCallHeld(OrvnModule* module, CallHeldCallback callback);
ORVN_API int32_t Callback_SetMessageSentState(OrvnModule* module, MessageSentStateCallback callback);
ORVN_API int32_t Callback_SetMessageIncoming(OrvnModule* module, MessageIncomingCallback callback);
ORVN_API int32_t Callback_SetSipNotify(OrvnModule* module, SipNotifyCallback callback);
ORVN_API int32_t Callback_SetVuMeterLevel(OrvnModule* module, VuMeterLevelCallback callback);
ORVN_API int32_t Callback_SetEventHandler(OrvnModule* module, OrvnEventHandler* handler);

/* ---- Error texts ------------------------------------------------------- */

/* Never NULL; "Unknown error" for a code that is not listed above. */
ORVN_API const char* GetErrorText(int32_t code);

/* ---- Settings records ---------------------------------------------------
 * Numeric and flag setters take int32_t and keep the low bits of the field's
 * width (flags: the low 8 bits, 0 false). A NULL text stores the empty text.
 * A setter given a NULL record does nothing. */

ORVN_API IniData* Ini_GetDefault(void);
ORVN_API void Ini_SetHomeFolder(IniData* ini, const char* folder);
ORVN_API void Ini_SetBrandName(IniData* ini, const char* brand);
ORVN_API void Ini_SetLogLevelFile(IniData* ini, int32_t level);
ORVN_API void Ini_SetLogLevelIde(IniData* ini, int32_t level);
ORVN_API void Ini_SetTlsVerifyServer(IniData* ini, int32_t on);
ORVN_API void Ini_SetSingleCallMode(IniData* ini, int32_t on);
ORVN_API void Ini_SetVideoCallEnabled(IniData* ini, int32_t on);
ORVN_API void Ini_SetShareUdpTransport(IniData* ini, int32_t on);
ORVN_API void Ini_SetUnregOnDestroy(IniData* ini, int32_t on);
ORVN_API void Ini_SetRecordStereo(IniData* ini, int32_t on);
ORVN_API void Ini_SetUseExternalRinger(IniData* ini, int32_t on);
ORVN_API void Ini_SetDmpOnUnhandledExc(IniData* ini, int32_t on);
ORVN_API void Ini_SetUseDnsSrv(IniData* ini, int32_t on);
ORVN_API void Ini_SetTranspForceIPv4(IniData* ini, int32_t on);
ORVN_API void Ini_SetAes128Sha32Enabled(IniData* ini, int32_t on);
ORVN_API void Ini_SetVUmeterEnabled(IniData* ini, int32_t on);
ORVN_API void Ini_SetRtpStartPort(IniData* ini, int32_t port);
/* A NULL text is ignored; the same server twice is kept once. */
ORVN_API void Ini_AddDnsServer(IniData* ini, const char* server);

ORVN_API AccData* Acc_GetDefault(void);
ORVN_API void Acc_SetSipServer(AccData* acc, const char* server);
ORVN_API void Acc_SetSipExtension(AccData* acc, const char* extension);
ORVN_API void Acc_SetSipAuthId(AccData* acc, const char* authId);
ORVN_API void Acc_SetSipPassword(AccData* acc, const char* password);
ORVN_API void Acc_SetExpireTime(AccData* acc, int32_t seconds);
ORVN_API void Acc_SetSipProxyServer(AccData* acc, const char* proxy);
ORVN_API void Acc_SetStunServer(AccData* acc, const char* server);
ORVN_API void Acc_SetTurnServer(AccData* acc, const char* server);
ORVN_API void Acc_SetTurnUser(AccData* acc, const char* user);
ORVN_API void Acc_SetTurnPassword(AccData* acc, const char* password);
ORVN_API void Acc_SetUserAgent(AccData* acc, const char* userAgent);
ORVN_API void Acc_SetDisplayName(AccData* acc, const char* displayName);
ORVN_API void Acc_SetInstanceId(AccData* acc, const char* instanceId);
ORVN_API void Acc_SetRingToneFile(AccData* acc, const char* path);
/* The three range-tested setters keep the field and log a bad value. */
ORVN_API void Acc_SetSecureMediaMode(AccData* acc, int32_t mode);
ORVN_API void Acc_SetUpgradeToVideoMode(AccData* acc, int32_t mode);
ORVN_API void Acc_SetRtcpMuxEnabled(AccData* acc, int32_t on);
ORVN_API void Acc_SetUseSipSchemeForTls(AccData* acc, int32_t on);
ORVN_API void Acc_SetIceEnabled(AccData* acc, int32_t on);
ORVN_API void Acc_SetRewriteContactIp(AccData* acc, int32_t on);
ORVN_API void Acc_SetVerifyIncomingCall(AccData* acc, int32_t on);
ORVN_API void Acc_SetForceSipProxy(AccData* acc, int32_t on);
ORVN_API void Acc_SetKeepAliveTime(AccData* acc, int32_t seconds);
ORVN_API void Acc_SetTranspProtocol(AccData* acc, int32_t protocol);
ORVN_API void Acc_SetTranspPreferIPv6(AccData* acc, int32_t on);
ORVN_API void Acc_SetTranspPort(AccData* acc, int32_t port);
ORVN_API void Acc_SetTranspTlsCaCert(AccData* acc, const char* path);
ORVN_API void Acc_SetTranspBindAddr(AccData* acc, const char* address);
/* A NULL or empty name or value adds nothing; a name added again is replaced. */
ORVN_API void Acc_AddXHeader(AccData* acc, const char* name, const char* value);
ORVN_API void Acc_AddXContactUriParam(AccData* acc, const char* name, const char* value);
/* Appends to the list (the defaults stay in front unless reset first). */
ORVN_API void Acc_AddAudioCodec(AccData* acc, int32_t codecId);
ORVN_API void Acc_ResetAudioCodecs(AccData* acc);
ORVN_API void Acc_AddVideoCodec(AccData* acc, int32_t codecId);
ORVN_API void Acc_ResetVideoCodecs(AccData* acc);
/* "<urn:uuid:...>" with a new random UUID, in one shared buffer. */
ORVN_API const char* Acc_GenerateInstanceId(void);

ORVN_API DestData* Dest_GetDefault(void);
ORVN_API void Dest_SetExtension(DestData* dest, const char* extension);
ORVN_API void Dest_SetAccountId(DestData* dest, int32_t accId);
ORVN_API void Dest_SetVideoCall(DestData* dest, int32_t on);
ORVN_API void Dest_SetInviteTimeout(DestData* dest, int32_t seconds);
ORVN_API void Dest_AddXHeader(DestData* dest, const char* name, const char* value);
ORVN_API void Dest_SetDisplayName(DestData* dest, const char* displayName);

ORVN_API SubscrData* Subscr_GetDefault(void);
/* A busy-lamp subscription: event "dialog", subtype "dialog-info+xml". */
ORVN_API SubscrData* Subscr_GetBLF(void);
ORVN_API void Subscr_SetExtension(SubscrData* subscr, const char* extension);
ORVN_API void Subscr_SetAccountId(SubscrData* subscr, int32_t accId);
ORVN_API void Subscr_SetEventType(SubscrData* subscr, const char* eventType);
ORVN_API void Subscr_SetMimeSubtype(SubscrData* subscr, const char* mimeSubtype);
ORVN_API void Subscr_SetExpireTime(SubscrData* subscr, int32_t seconds);

ORVN_API MsgData* Msg_GetDefault(void);
ORVN_API void Msg_SetExtension(MsgData* msg, const char* extension);
ORVN_API void Msg_SetAccountId(MsgData* msg, int32_t accId);
ORVN_API void Msg_SetBody(MsgData* msg, const char* body);

ORVN_API VdoData* Vdo_GetDefault(void);
ORVN_API void Vdo_SetNoCameraImgPath(VdoData* vdo, const char* path);
ORVN_API void Vdo_SetBitrate(VdoData* vdo, int32_t kbps);
ORVN_API void Vdo_SetWidth(VdoData* vdo, int32_t pixels);
ORVN_API void Vdo_SetHeight(VdoData* vdo, int32_t pixels);
ORVN_API void Vdo_SetFramerate(VdoData* vdo, int32_t fps);
ORVN_API void Vdo_SetRotation(VdoData* vdo, int32_t degrees);

#ifdef __cplusplus
} /* extern "C" */

namespace Orvane {

// A video frame handed to a host renderer; valid only during onFrame.
class ORVN_API IVideoFrame {
public:
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    virtual int32_t rotation() const = 0; // 0, 90, 180 or 270 degrees
    // Scales the frame into dst as 32-bit pixels (kind 0: bytes B, G, R, A
    // in memory); a stride of 0 means width * 4. Returns 0 on success.
    virtual int32_t convertToARGB(int32_t kind, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                                  int32_t dstStride) const = 0;

protected:
    ~IVideoFrame() = default;
};

// A host object that receives the frames of one call or of the preview.
// onFrame runs on a media thread and must not call module exports.
class ORVN_API IVideoRenderer {
public:
    virtual void onFrame(const IVideoFrame& frame) = 0;

protected:
    ~IVideoRenderer() = default;
};

// Receives every event in place of the C callbacks; never deleted by the
// library. Runs on the library's callback thread.
class ORVN_API IOrvaneEventHandler {
public:
    virtual void onDevicesAudioChanged() = 0;
    virtual void onAccountRegState(uint32_t accId, int32_t state, const char* response) = 0;
    virtual void onSubscriptionState(uint32_t subscrId, int32_t state, const char* text) = 0;
    virtual void onNetworkState(const char* name, int32_t state) = 0;
    virtual void onPlayerState(uint32_t playerId, int32_t state) = 0;
    virtual void onRingerState(bool started) = 0;
    virtual void onCallIncoming(uint32_t callId, uint32_t accId, bool withVideo, const char* from,
                                const char* to) = 0;
    virtual void onCallConnected(uint32_t callId, const char* from, const char* to, bool withVideo) = 0;
    virtual void onCallTerminated(uint32_t callId, uint32_t statusCode) = 0;
    virtual void onCallProceeding(uint32_t callId, const char* response) = 0;
    virtual void onCallTransferred(uint32_t callId, uint32_t statusCode) = 0;
    virtual void onCallRedirected(uint32_t origCallId, uint32_t relatedCallId, const char* referTo) = 0;
    virtual void onCallDtmfReceived(uint32_t callId, uint16_t tone) = 0;
    virtual void onCallVideoUpgraded(uint32_t callId, bool withVideo) = 0;
    virtual void onCallVideoUpgradeRequested(uint32_t callId) = 0;
    virtual void onCallHeld(uint32_t callId, int32_t holdState) = 0;
    virtual void onCallSwitched(uint32_t callId) = 0;
    virtual void onMessageSentState(uint32_t msgId, bool success, const char* response) = 0;
    virtual void onMessageIncoming(uint32_t msgId, uint32_t accId, const char* from, const char* body) = 0;
    virtual void onSipNotify(uint32_t accId, const char* event, const char* body) = 0;
    virtual void onVuMeterLevel(int32_t micLevel, int32_t spkLevel) = 0;

protected:
    ~IOrvaneEventHandler() = default;
};

// An event handler that is also told when it is set (attach) and cleared
// (detach).
class ORVN_API IOrvaneEventHandlerAndroid : public IOrvaneEventHandler {
public:
    virtual void attach() = 0;
    virtual void detach() = 0;

protected:
    ~IOrvaneEventHandlerAndroid() = default;
};

// The module object behind Module_Create. Each export forwards to one of
// these operations; C++ hosts may call them directly. The last operations
// have no export: zipLogFile, freeHostString and the reserved ones.
class ORVN_API IOrvaneModule {
protected:
    // The one object lives as long as the process; hosts never delete it.
    virtual ~IOrvaneModule() = default;

public:
    virtual int32_t initialize(IniData* settings) = 0;
    virtual int32_t unInitialize() = 0;
    virtual uint8_t isInitialized() = 0;
    virtual const char* homeFolder() = 0;
    virtual const char* version() = 0;
    virtual int32_t versionCode() = 0;
    virtual uint8_t zipLogFile() = 0;
    virtual void reserved1() = 0;
    virtual int32_t reserved2() = 0;
    virtual void writeLog(const char* text) = 0;
    virtual void reserved3() = 0;
    virtual void reserved4() = 0;

    virtual int32_t accAdd(AccData* account, uint32_t* accId) = 0;
    virtual int32_t accUpdate(AccData* account, uint32_t accId) = 0;
    virtual int32_t accGetRegState(uint32_t accId, uint8_t* regState) = 0;
    virtual int32_t accRegister(uint32_t accId, uint32_t expireSeconds) = 0;
    virtual int32_t accUnRegister(uint32_t accId) = 0;
    virtual int32_t accDelete(uint32_t accId) = 0;

    virtual int32_t invite(DestData* destination, uint32_t* callId) = 0;
    virtual int32_t reject(uint32_t callId, uint16_t statusCode) = 0;
    virtual int32_t accept(uint32_t callId, uint8_t withVideo) = 0;
    virtual int32_t hold(uint32_t callId) = 0;
    virtual int32_t getHoldState(uint32_t callId, uint8_t* holdState) = 0;
    virtual int32_t getVideoState(uint32_t callId, uint8_t* hasVideo) = 0;
    virtual int32_t muteMic(uint32_t callId, uint8_t mute) = 0;
    virtual int32_t muteCam(uint32_t callId, uint8_t mute) = 0;
    virtual int32_t sendDtmf(uint32_t callId, const char* digits, uint16_t durationMs, uint16_t gapMs,
                             uint8_t method) = 0;
    virtual int32_t playFile(uint32_t callId, const char* mp3Path, uint8_t loop, uint32_t* playerId) = 0;
    virtual int32_t stopPlayFile(uint32_t playerId) = 0;
    virtual int32_t recordFile(uint32_t callId, const char* mp3Path) = 0;
    virtual int32_t stopRecordFile(uint32_t callId) = 0;
    virtual int32_t transferBlind(uint32_t callId, const char* extension) = 0;
    virtual int32_t transferAttended(uint32_t callId, uint32_t destCallId) = 0;
    // target is an OrvnWindow when window is non-zero, else an IVideoRenderer.
    virtual int32_t setVideoRenderer(uint32_t callId, void* target, uint8_t window) = 0;
    virtual int32_t acceptVideoUpgrade(uint32_t callId, uint8_t withVideo) = 0;
    virtual int32_t upgradeToVideo(uint32_t callId, uint8_t withVideo) = 0;
    virtual int32_t renegotiate(uint32_t callId) = 0;
    virtual int32_t bye(uint32_t callId) = 0;
    virtual int32_t getSipHeader(uint32_t callId, const char* headerName, char* buffer, uint32_t* length) = 0;
    virtual int32_t getNonce(uint32_t callId, char* buffer, uint32_t* length) = 0;
    virtual int32_t getStats(uint32_t callId, char* buffer, uint32_t* length) = 0;
    virtual int32_t stopRingtone() = 0;
    virtual int32_t switchToCall(uint32_t callId) = 0;
    virtual int32_t makeConference() = 0;

    virtual int32_t subscriptionCreate(SubscrData* subscription, uint32_t* subscrId) = 0;
    virtual int32_t subscriptionDestroy(uint32_t subscrId) = 0;
    virtual int32_t messageSend(MsgData* message, uint32_t* msgId) = 0;

    virtual int32_t getPlayoutDevices(int32_t* count) = 0;
    virtual int32_t getRecordingDevices(int32_t* count) = 0;
    virtual int32_t getVideoDevices(int32_t* count) = 0;
    virtual int32_t getPlayoutDevice(uint16_t index, char* name, uint32_t nameSize, char* id, uint32_t idSize) = 0;
    virtual int32_t getRecordingDevice(uint16_t index, char* name, uint32_t nameSize, char* id,
                                       uint32_t idSize) = 0;
    virtual int32_t getVideoDevice(uint16_t index, char* name, uint32_t nameSize, char* id, uint32_t idSize) = 0;
    virtual int32_t setPlayoutDevice(uint16_t index) = 0;
    virtual int32_t setRecordingDevice(uint16_t index) = 0;
    virtual int32_t setVideoDevice(uint16_t index) = 0;
    virtual int32_t setVideoParams(VdoData* params) = 0;

    virtual int32_t callbackSetDevicesAudioChanged(DevicesAudioChangedCallback callback) = 0;
    virtual int32_t callbackSetSubscriptionState(SubscriptionStateCallback callback) = 0;
    virtual int32_t callbackSetAccountRegState(AccountRegStateCallback callback) = 0;
    virtual int32_t callbackSetNetworkState(NetworkStateCallback callback) = 0;
    virtual int32_t callbackSetPlayerState(PlayerStateCallback callback) = 0;
    virtual int32_t callbackSetRingerState(RingerStateCallback callback) = 0;
    virtual int32_t callbackSetCallIncoming(CallIncomingCallback callback) = 0;
    virtual int32_t callbackSetCallConnected(CallConnectedCallback callback) = 0;
    virtual int32_t callbackSetCallTerminated(CallTerminatedCallback callback) = 0;
    virtual int32_t callbackSetCallProceeding(CallProceedingCallback callback) = 0;
    virtual int32_t callbackSetCallDtmfReceived(CallDtmfReceivedCallback callback) = 0;
    virtual int32_t callbackSetCallTransferred(CallTransferredCallback callback) = 0;
    virtual int32_t callbackSetCallRedirected(CallRedirectedCallback callback) = 0;
    virtual int32_t callbackSetCallVideoUpgradeRequested(CallVideoUpgradeRequestedCallback callback) = 0;
    virtual int32_t callbackSetCallVideoUpgraded(CallVideoUpgradedCallback callback) = 0;
    virtual int32_t callbackSetCallSwitched(CallSwitchedCallback callback) = 0;
    virtual int32_t callbackSetCallHeld(CallHeldCallback callback) = 0;
    virtual int32_t callbackSetMessageSentState(MessageSentStateCallback callback) = 0;
    virtual int32_t callbackSetMessageIncoming(MessageIncomingCallback callback) = 0;
    virtual int32_t callbackSetSipNotify(SipNotifyCallback callback) = 0;
    virtual int32_t callbackSetVuMeterLevel(VuMeterLevelCallback callback) = 0;
    virtual int32_t callbackSetEventHandler(IOrvaneEventHandler* handler) = 0;

    // Releases a callback text that the library copied for the host.
    virtual void freeHostString(const char* text) = 0;
};

} // namespace Orvane
#endif /* __cplusplus */

#endif /* ORVANE_H */
