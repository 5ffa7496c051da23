/*
 * A host of the library in its own process (the module is one per process),
 * driven line by line through stdin, for tests, benchmarks and the demo that
 * need several hosts calling each other.
 *
 * usage: orvane_call_host <home folder>
 *
 * Input: one command per line, words separated by blanks (so paths and texts
 * cannot hold blanks). Before `start`, `ini <name> <value>` lines fill the
 * module and account settings (the table `settings` below); `start` starts
 * the module with the callbacks set and adds the account, which registers.
 * Then the call commands of the table `commands` below. End of input, or
 * `quit`, stops the module, joins its threads and exits 0 (1 when the stop
 * failed).
 *
 * Output, one line each, flushed at once:
 *   ready                           at the start
 *   rc <command> <result> [value]   every command: the export's result code,
 *                                   or the host's own: 1 bad arguments or
 *                                   unknown command, 2 not started yet,
 *                                   3 already started, 4 time limit reached
 *   <event name> <fields>           every host callback, e.g.
 *                                   "onCallIncoming 3 1 0 <from> <to>"
 *   <command> <fields>              results with text (stats, header)
 *   stopped <result>                at the end, Module_UnInitialize's result
 * Texts are written last or one per field, with '%', blanks and control
 * characters written as %XX so that every field is one word.
 *
 * The password comes through stdin, so it shows in no process list.
 */
#define _POSIX_C_SOURCE 200809L

#include "orvane.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_WORDS 8
#define TEXT_LIMIT 65536

static OrvnModule* module;
static IniData* ini;
static AccData* acc;
static uint32_t account;
static int started;

/* Shared with the callback thread. */
static pthread_mutex_t hostLock = PTHREAD_MUTEX_INITIALIZER;
static int autoAnswer;

/* When each call placed by `call` was asked for, for `waitmedia`. */
#define PLACED_CALLS 1024
static struct {
    uint32_t callId;
    struct timespec at;
} placed[PLACED_CALLS];
static unsigned placedCount;

/* ---- Output ------------------------------------------------------------ */

/* One whole line per call, so that event lines from the callback thread and
   command lines from the main thread never interleave. */
static void emit(const char* format, ...)
{
    va_list args;
    flockfile(stdout);
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
    funlockfile(stdout);
}

/* `text` as one word: '%', blanks and control characters as %XX; an empty
   or missing text as "-". The result lives in `out`. */
static const char* word(const char* text, size_t length, char* out, size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t i;
    size_t n = 0;
    if (!text || length == 0) {
        snprintf(out, size, "-");
        return out;
    }
    for (i = 0; i < length && n + 4 < size; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c <= ' ' || c == '%' || c == 0x7f) {
            out[n++] = '%';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        } else {
            out[n++] = (char)c;
        }
    }
    out[n] = '\0';
    return out;
}

#define WORD(name, text) \
    char name##Buf[1024]; \
    const char* name = word((text), (text) ? strlen(text) : 0, name##Buf, sizeof name##Buf)

/* ---- Host callbacks (on the module's callback thread) ------------------ */

static void onDevicesAudioChanged(void)
{
    emit("onDevicesAudioChanged");
}

static void onAccountRegState(uint32_t accId, int32_t state, const char* response)
{
    WORD(r, response);
    emit("onAccountRegState %u %d %s", (unsigned)accId, (int)state, r);
}

static void onSubscriptionState(uint32_t subscrId, int32_t state, const char* text)
{
    WORD(t, text);
    emit("onSubscriptionState %u %d %s", (unsigned)subscrId, (int)state, t);
}

static void onNetworkState(const char* name, int32_t state)
{
    WORD(n, name);
    emit("onNetworkState %s %d", n, (int)state);
}

static void onPlayerState(uint32_t playerId, int32_t state)
{
    emit("onPlayerState %u %d", (unsigned)playerId, (int)state);
}

static void onRingerState(bool started)
{
    emit("onRingerState %d", started ? 1 : 0);
}

static void onCallIncoming(uint32_t callId, uint32_t accId, bool withVideo, const char* from, const char* to)
{
    WORD(f, from);
    WORD(t, to);
    int answer;
    emit("onCallIncoming %u %u %d %s %s", (unsigned)callId, (unsigned)accId, withVideo ? 1 : 0, f, t);
    pthread_mutex_lock(&hostLock);
    answer = autoAnswer;
    pthread_mutex_unlock(&hostLock);
    if (answer)
        emit("rc answer %d %u", (int)Call_Accept(module, callId, 0), (unsigned)callId);
}

static void onCallConnected(uint32_t callId, const char* from, const char* to, bool withVideo)
{
    WORD(f, from);
    WORD(t, to);
    emit("onCallConnected %u %d %s %s", (unsigned)callId, withVideo ? 1 : 0, f, t);
}

static void onCallTerminated(uint32_t callId, uint32_t statusCode)
{
    emit("onCallTerminated %u %u", (unsigned)callId, (unsigned)statusCode);
}

static void onCallProceeding(uint32_t callId, const char* response)
{
    WORD(r, response);
    emit("onCallProceeding %u %s", (unsigned)callId, r);
}

static void onCallTransferred(uint32_t callId, uint32_t statusCode)
{
    emit("onCallTransferred %u %u", (unsigned)callId, (unsigned)statusCode);
}

static void onCallRedirected(uint32_t origCallId, uint32_t relatedCallId, const char* referTo)
{
    WORD(r, referTo);
    emit("onCallRedirected %u %u %s", (unsigned)origCallId, (unsigned)relatedCallId, r);
}

static void onCallDtmfReceived(uint32_t callId, uint16_t tone)
{
    emit("onCallDtmfReceived %u %u", (unsigned)callId, (unsigned)tone);
}

static void onCallSwitched(uint32_t callId)
{
    emit("onCallSwitched %u", (unsigned)callId);
}

static void onCallHeld(uint32_t callId, int32_t holdState)
{
    emit("onCallHeld %u %d", (unsigned)callId, (int)holdState);
}

static void onCallVideoUpgraded(uint32_t callId, bool withVideo)
{
    emit("onCallVideoUpgraded %u %d", (unsigned)callId, withVideo ? 1 : 0);
}

static void onCallVideoUpgradeRequested(uint32_t callId)
{
    emit("onCallVideoUpgradeRequested %u", (unsigned)callId);
}

static void onMessageSentState(uint32_t msgId, bool success, const char* response)
{
    WORD(r, response);
    emit("onMessageSentState %u %d %s", (unsigned)msgId, success ? 1 : 0, r);
}

static void onMessageIncoming(uint32_t msgId, uint32_t accId, const char* from, const char* body)
{
    WORD(f, from);
    WORD(b, body);
    emit("onMessageIncoming %u %u %s %s", (unsigned)msgId, (unsigned)accId, f, b);
}

static void onSipNotify(uint32_t accId, const char* event, const char* body)
{
    WORD(e, event);
    WORD(b, body);
    emit("onSipNotify %u %s %s", (unsigned)accId, e, b);
}

static void onVuMeterLevel(int32_t micLevel, int32_t spkLevel)
{
    emit("onVuMeterLevel %d %d", (int)micLevel, (int)spkLevel);
}

static void setCallbacks(void)
{
    Callback_SetDevicesAudioChanged(module, onDevicesAudioChanged);
    Callback_SetAccountRegState(module, onAccountRegState);
    Callback_SetSubscriptionState(module, onSubscriptionState);
    Callback_SetNetworkState(module, onNetworkState);
    Callback_SetPlayerState(module, onPlayerState);
    Callback_SetRingerState(module, onRingerState);
    Callback_SetCallIncoming(module, onCallIncoming);
    Callback_SetCallConnected(module, onCallConnected);
    Callback_SetCallTerminated(module, onCallTerminated);
    Callback_SetCallProceeding(module, onCallProceeding);
    Callback_SetCallTransferred(module, onCallTransferred);
    Callback_SetCallRedirected(module, onCallRedirected);
    Callback_SetCallDtmfReceived(module, onCallDtmfReceived);
    Callback_SetCallSwitched(module, onCallSwitched);
    Callback_SetCallHeld(module, onCallHeld);
    Callback_SetCallVideoUpgraded(module, onCallVideoUpgraded);
    Callback_SetCallVideoUpgradeRequested(module, onCallVideoUpgradeRequested);
    Callback_SetMessageSentState(module, onMessageSentState);
    Callback_SetMessageIncoming(module, onMessageIncoming);
    Callback_SetSipNotify(module, onSipNotify);
    Callback_SetVuMeterLevel(module, onVuMeterLevel);
}

/* ---- Values ------------------------------------------------------------- */

/* A whole decimal number in [min, max]; 0 when it is not one. */
static int number(const char* text, long min, long max, long* value)
{
    char* end = NULL;
    long v = strtol(text, &end, 10);
    if (!*text || *end || v < min || v > max)
        return 0;
    *value = v;
    return 1;
}

static uint32_t callIdOf(const char* text)
{
    long v = 0;
    return number(text, 0, 0xffffffffL, &v) ? (uint32_t)v : 0;
}

struct Named {
    const char* name;
    int32_t value;
};

/* A name of `names` or a number. */
static int named(const char* text, const struct Named* names, int32_t* value)
{
    long v;
    for (; names && names->name; ++names) {
        if (strcmp(text, names->name) == 0) {
            *value = names->value;
            return 1;
        }
    }
    if (!number(text, -2147483647L, 2147483647L, &v))
        return 0;
    *value = (int32_t)v;
    return 1;
}

static const struct Named flags[] = {{"on", 1}, {"off", 0}, {"yes", 1}, {"no", 0}, {NULL, 0}};
static const struct Named transports[] = {
    {"udp", ORVN_TRANSPORT_UDP}, {"tcp", ORVN_TRANSPORT_TCP}, {"tls", ORVN_TRANSPORT_TLS}, {NULL, 0}};
static const struct Named secureModes[] = {{"none", ORVN_SECURE_MEDIA_DISABLED},
                                           {"sdes", ORVN_SECURE_MEDIA_SDES_SRTP},
                                           {"dtls", ORVN_SECURE_MEDIA_DTLS_SRTP},
                                           {NULL, 0}};
static const struct Named upgradeModes[] = {{"accept", ORVN_VIDEO_UPGRADE_ACCEPT},
                                            {"muted", ORVN_VIDEO_UPGRADE_ACCEPT_CAM_MUTED},
                                            {"refuse", ORVN_VIDEO_UPGRADE_REFUSE},
                                            {"ask", ORVN_VIDEO_UPGRADE_ASK_HOST},
                                            {NULL, 0}};
static const struct Named codecs[] = {{"opus", ORVN_CODEC_OPUS},   {"isac16", ORVN_CODEC_ISAC_16K},
                                      {"isac32", ORVN_CODEC_ISAC_32K}, {"g722", ORVN_CODEC_G722},
                                      {"ilbc", ORVN_CODEC_ILBC},   {"pcmu", ORVN_CODEC_PCMU},
                                      {"pcma", ORVN_CODEC_PCMA},   {"telephone-event", ORVN_CODEC_TELEPHONE_EVENT},
                                      {"cn", ORVN_CODEC_CN},       {"g729", ORVN_CODEC_G729},
                                      {"h264", ORVN_CODEC_H264},   {"vp8", ORVN_CODEC_VP8},
                                      {"vp9", ORVN_CODEC_VP9},     {"av1", ORVN_CODEC_AV1},
                                      {NULL, 0}};

/* ---- Settings: `ini <name> <value>` before start ----------------------- */

enum ValueKind { TEXT, INT, FLAG, TRANSPORT, SECURE_MODE, UPGRADE_MODE, CODEC_LIST };

struct Setting {
    const char* name;
    enum ValueKind kind;
    void (*iniText)(IniData*, const char*);
    void (*iniInt)(IniData*, int32_t);
    void (*accText)(AccData*, const char*);
    void (*accInt)(AccData*, int32_t);
    void (*resetCodecs)(AccData*); /* CODEC_LIST: reset, then add each */
};

static const struct Setting settings[] = {
    /* module */
    {"brand", TEXT, Ini_SetBrandName, NULL, NULL, NULL, NULL},
    {"loglevel", INT, NULL, Ini_SetLogLevelFile, NULL, NULL, NULL},
    {"loglevelide", INT, NULL, Ini_SetLogLevelIde, NULL, NULL, NULL},
    {"tlsverify", FLAG, NULL, Ini_SetTlsVerifyServer, NULL, NULL, NULL},
    {"singlecall", FLAG, NULL, Ini_SetSingleCallMode, NULL, NULL, NULL},
    {"videocalls", FLAG, NULL, Ini_SetVideoCallEnabled, NULL, NULL, NULL},
    {"shareudp", FLAG, NULL, Ini_SetShareUdpTransport, NULL, NULL, NULL},
    {"unregondestroy", FLAG, NULL, Ini_SetUnregOnDestroy, NULL, NULL, NULL},
    {"recordstereo", FLAG, NULL, Ini_SetRecordStereo, NULL, NULL, NULL},
    {"externalringer", FLAG, NULL, Ini_SetUseExternalRinger, NULL, NULL, NULL},
    {"dnssrv", FLAG, NULL, Ini_SetUseDnsSrv, NULL, NULL, NULL},
    {"forceipv4", FLAG, NULL, Ini_SetTranspForceIPv4, NULL, NULL, NULL},
    {"aes128sha32", FLAG, NULL, Ini_SetAes128Sha32Enabled, NULL, NULL, NULL},
    {"vumeter", FLAG, NULL, Ini_SetVUmeterEnabled, NULL, NULL, NULL},
    {"rtpstartport", INT, NULL, Ini_SetRtpStartPort, NULL, NULL, NULL},
    {"dnsserver", TEXT, Ini_AddDnsServer, NULL, NULL, NULL, NULL},
    /* account */
    {"server", TEXT, NULL, NULL, Acc_SetSipServer, NULL, NULL},
    {"extension", TEXT, NULL, NULL, Acc_SetSipExtension, NULL, NULL},
    {"authid", TEXT, NULL, NULL, Acc_SetSipAuthId, NULL, NULL},
    {"password", TEXT, NULL, NULL, Acc_SetSipPassword, NULL, NULL},
    {"expire", INT, NULL, NULL, NULL, Acc_SetExpireTime, NULL},
    {"proxy", TEXT, NULL, NULL, Acc_SetSipProxyServer, NULL, NULL},
    {"forceproxy", FLAG, NULL, NULL, NULL, Acc_SetForceSipProxy, NULL},
    {"stun", TEXT, NULL, NULL, Acc_SetStunServer, NULL, NULL},
    {"turn", TEXT, NULL, NULL, Acc_SetTurnServer, NULL, NULL},
    {"turnuser", TEXT, NULL, NULL, Acc_SetTurnUser, NULL, NULL},
    {"turnpassword", TEXT, NULL, NULL, Acc_SetTurnPassword, NULL, NULL},
    {"useragent", TEXT, NULL, NULL, Acc_SetUserAgent, NULL, NULL},
    {"displayname", TEXT, NULL, NULL, Acc_SetDisplayName, NULL, NULL},
    {"instanceid", TEXT, NULL, NULL, Acc_SetInstanceId, NULL, NULL},
    {"ringtone", TEXT, NULL, NULL, Acc_SetRingToneFile, NULL, NULL},
    {"srtp", SECURE_MODE, NULL, NULL, NULL, Acc_SetSecureMediaMode, NULL},
    {"videoupgrade", UPGRADE_MODE, NULL, NULL, NULL, Acc_SetUpgradeToVideoMode, NULL},
    {"rtcpmux", FLAG, NULL, NULL, NULL, Acc_SetRtcpMuxEnabled, NULL},
    {"sipschemefortls", FLAG, NULL, NULL, NULL, Acc_SetUseSipSchemeForTls, NULL},
    {"ice", FLAG, NULL, NULL, NULL, Acc_SetIceEnabled, NULL},
    {"rewritecontact", FLAG, NULL, NULL, NULL, Acc_SetRewriteContactIp, NULL},
    {"verifyincoming", FLAG, NULL, NULL, NULL, Acc_SetVerifyIncomingCall, NULL},
    {"keepalive", INT, NULL, NULL, NULL, Acc_SetKeepAliveTime, NULL},
    {"transport", TRANSPORT, NULL, NULL, NULL, Acc_SetTranspProtocol, NULL},
    {"preferipv6", FLAG, NULL, NULL, NULL, Acc_SetTranspPreferIPv6, NULL},
    {"port", INT, NULL, NULL, NULL, Acc_SetTranspPort, NULL},
    {"cacert", TEXT, NULL, NULL, Acc_SetTranspTlsCaCert, NULL, NULL},
    {"bind", TEXT, NULL, NULL, Acc_SetTranspBindAddr, NULL, NULL},
    {"audiocodecs", CODEC_LIST, NULL, NULL, NULL, Acc_AddAudioCodec, Acc_ResetAudioCodecs},
    {"videocodecs", CODEC_LIST, NULL, NULL, NULL, Acc_AddVideoCodec, Acc_ResetVideoCodecs},
    {NULL, TEXT, NULL, NULL, NULL, NULL, NULL}};

/* A comma-separated list of codec names (or numbers), in order. */
static int applyCodecs(const struct Setting* s, const char* value)
{
    char list[256];
    char* save = NULL;
    char* name;
    int32_t ids[32];
    int count = 0;
    int i;
    if (strlen(value) >= sizeof list)
        return 0;
    strcpy(list, value);
    for (name = strtok_r(list, ",", &save); name; name = strtok_r(NULL, ",", &save)) {
        if (count == 32 || !named(name, codecs, &ids[count]))
            return 0;
        ++count;
    }
    s->resetCodecs(acc);
    for (i = 0; i < count; ++i)
        s->accInt(acc, ids[i]);
    return 1;
}

static int applySetting(const char* name, const char* value)
{
    const struct Setting* s;
    int32_t v = 0;
    int ok = 1;
    for (s = settings; s->name && strcmp(s->name, name) != 0; ++s) {
    }
    if (!s->name)
        return 0;
    if (!ini)
        ini = Ini_GetDefault();
    if (!acc)
        acc = Acc_GetDefault();
    switch (s->kind) {
    case TEXT:
        break;
    case INT:
        ok = named(value, NULL, &v);
        break;
    case FLAG:
        ok = named(value, flags, &v);
        break;
    case TRANSPORT:
        ok = named(value, transports, &v);
        break;
    case SECURE_MODE:
        ok = named(value, secureModes, &v);
        break;
    case UPGRADE_MODE:
        ok = named(value, upgradeModes, &v);
        break;
    case CODEC_LIST:
        return applyCodecs(s, value);
    }
    if (!ok)
        return 0;
    if (s->iniText)
        s->iniText(ini, value);
    else if (s->iniInt)
        s->iniInt(ini, v);
    else if (s->accText)
        s->accText(acc, value);
    else
        s->accInt(acc, v);
    return 1;
}

/* ---- Commands ------------------------------------------------------------ */

/* Results the host itself gives, apart from the library's codes. */
enum { RC_BAD_ARGUMENT = 1, RC_NOT_STARTED = 2, RC_STARTED = 3, RC_TIMEOUT = 4 };

static const char* homeFolder;
static int quitting;

static void rc(const char* command, int32_t result)
{
    emit("rc %s %d", command, (int)result);
}

static void rcWithValue(const char* command, int32_t result, unsigned long value)
{
    emit("rc %s %d %lu", command, (int)result, value);
}

static void cmdIni(char** a)
{
    if (started) {
        rc("ini", RC_STARTED);
        return;
    }
    rc("ini", applySetting(a[0], a[1]) ? 0 : RC_BAD_ARGUMENT);
}

static void cmdStart(char** a)
{
    int32_t result;
    (void)a;
    if (started) {
        rc("start", RC_STARTED);
        return;
    }
    if (!ini)
        ini = Ini_GetDefault();
    if (!acc)
        acc = Acc_GetDefault();
    Ini_SetHomeFolder(ini, homeFolder);
    Ini_SetDmpOnUnhandledExc(ini, 0);
    result = Module_Initialize(module, ini);
    ini = NULL; /* taken over */
    if (result != ORVN_OK) {
        rc("start", result);
        return;
    }
    started = 1;
    setCallbacks();
    result = Account_Add(module, acc, &account);
    acc = NULL;
    rcWithValue("start", result, account);
}

static int needStarted(const char* command)
{
    if (!started)
        rc(command, RC_NOT_STARTED);
    return started;
}

static void cmdCall(char** a)
{
    DestData* dest;
    uint32_t callId = 0;
    int32_t result;
    if (!needStarted("call"))
        return;
    dest = Dest_GetDefault();
    Dest_SetExtension(dest, a[0]);
    Dest_SetAccountId(dest, (int32_t)account);
    if (a[1])
        Dest_SetVideoCall(dest, strcmp(a[1], "video") == 0);
    clock_gettime(CLOCK_MONOTONIC, &placed[placedCount % PLACED_CALLS].at);
    result = Call_Invite(module, dest, &callId);
    placed[placedCount++ % PLACED_CALLS].callId = callId;
    rcWithValue("call", result, callId);
}

static void cmdAnswer(char** a)
{
    if (needStarted("answer"))
        rc("answer", Call_Accept(module, callIdOf(a[0]), a[1] && strcmp(a[1], "video") == 0));
}

static void cmdReject(char** a)
{
    long code;
    if (!needStarted("reject"))
        return;
    if (!number(a[1], 0, 65535, &code))
        rc("reject", RC_BAD_ARGUMENT);
    else
        rc("reject", Call_Reject(module, callIdOf(a[0]), (uint16_t)code));
}

/* autoanswer <0|1>: answer every incoming call from the callback itself. */
static void cmdAutoAnswer(char** a)
{
    long on;
    if (!number(a[0], 0, 1, &on)) {
        rc("autoanswer", RC_BAD_ARGUMENT);
        return;
    }
    pthread_mutex_lock(&hostLock);
    autoAnswer = (int)on;
    pthread_mutex_unlock(&hostLock);
    rc("autoanswer", 0);
}

static void cmdHangup(char** a)
{
    if (needStarted("hangup"))
        rc("hangup", Call_Bye(module, callIdOf(a[0])));
}

/* Call_Hold toggles; hold and unhold first look at the local hold bit, so
   that a script never flips the call the wrong way. */
static void holdTo(const char* command, char** a, int wantHeld)
{
    uint8_t state = 0;
    int32_t result;
    uint32_t callId;
    if (!needStarted(command))
        return;
    callId = callIdOf(a[0]);
    result = Call_GetHoldState(module, callId, &state);
    if (result == ORVN_OK && ((state & ORVN_HOLD_LOCAL) != 0) == wantHeld)
        result = wantHeld ? ORVN_ERR_ALREADY_HOLDING : ORVN_ERR_CALL_NOT_CONNECTED;
    else if (result == ORVN_OK)
        result = Call_Hold(module, callId);
    rc(command, result);
}

static void cmdHold(char** a)
{
    holdTo("hold", a, 1);
}

static void cmdUnhold(char** a)
{
    holdTo("unhold", a, 0);
}

static void cmdHoldState(char** a)
{
    uint8_t state = 0;
    int32_t result;
    if (!needStarted("holdstate"))
        return;
    result = Call_GetHoldState(module, callIdOf(a[0]), &state);
    rcWithValue("holdstate", result, state);
}

static void cmdMute(char** a)
{
    long on;
    if (!needStarted("mute"))
        return;
    if (!number(a[1], 0, 1, &on))
        rc("mute", RC_BAD_ARGUMENT);
    else
        rc("mute", Call_MuteMic(module, callIdOf(a[0]), (uint8_t)on));
}

/* dtmf <id> <digits> <rtp|info> [duration ms] [gap ms] */
static void cmdDtmf(char** a)
{
    long duration = 100;
    long gap = 50;
    uint8_t method;
    if (!needStarted("dtmf"))
        return;
    if (strcmp(a[2], "rtp") == 0)
        method = ORVN_DTMF_RTP;
    else if (strcmp(a[2], "info") == 0)
        method = ORVN_DTMF_SIP_INFO;
    else {
        rc("dtmf", RC_BAD_ARGUMENT);
        return;
    }
    if ((a[3] && !number(a[3], 0, 65535, &duration)) || (a[4] && !number(a[4], 0, 65535, &gap))) {
        rc("dtmf", RC_BAD_ARGUMENT);
        return;
    }
    rc("dtmf", Call_SendDtmf(module, callIdOf(a[0]), a[1], (uint16_t)duration, (uint16_t)gap, method));
}

/* play <id> <mp3> <loop 0|1>; id 0 plays without a call. */
static void cmdPlay(char** a)
{
    long loop;
    uint32_t playerId = 0;
    int32_t result;
    if (!needStarted("play"))
        return;
    if (!number(a[2], 0, 1, &loop)) {
        rc("play", RC_BAD_ARGUMENT);
        return;
    }
    result = Call_PlayFile(module, callIdOf(a[0]), a[1], (uint8_t)loop, &playerId);
    rcWithValue("play", result, playerId);
}

static void cmdStopPlay(char** a)
{
    if (needStarted("stopplay"))
        rc("stopplay", Call_StopPlayFile(module, callIdOf(a[0])));
}

static void cmdRecord(char** a)
{
    if (needStarted("record"))
        rc("record", Call_RecordFile(module, callIdOf(a[0]), a[1]));
}

static void cmdStopRecord(char** a)
{
    if (needStarted("stoprecord"))
        rc("stoprecord", Call_StopRecordFile(module, callIdOf(a[0])));
}

/* Text results: the length first, then the text as one word. */
static void textResult(const char* command, uint32_t callId,
                       int32_t (*query)(uint32_t callId, const char* arg, char* buffer, uint32_t* length),
                       const char* arg)
{
    uint32_t length = 0;
    uint32_t capacity;
    int32_t result = query(callId, arg, NULL, &length);
    char* text;
    char* shown;
    if (result != ORVN_OK || length > TEXT_LIMIT) {
        rc(command, result);
        return;
    }
    text = malloc(length + 1);
    shown = malloc(length * 3 + 2);
    if (!text || !shown) {
        free(text);
        free(shown);
        rc(command, RC_BAD_ARGUMENT);
        return;
    }
    capacity = length;
    result = query(callId, arg, text, &length);
    /* Live texts (statistics) may have grown since the size was asked. */
    if (length > capacity)
        length = capacity;
    text[length] = '\0';
    if (result == ORVN_OK)
        emit("%s %u %s", command, (unsigned)callId, word(text, length, shown, length * 3 + 2));
    free(text);
    free(shown);
    rc(command, result);
}

static int32_t statsQuery(uint32_t callId, const char* arg, char* buffer, uint32_t* length)
{
    (void)arg;
    return Call_GetStats(module, callId, buffer, length);
}

static int32_t headerQuery(uint32_t callId, const char* arg, char* buffer, uint32_t* length)
{
    return Call_GetSipHeader(module, callId, arg, buffer, length);
}

/* videowindow <id> <X11 window id>: the call's video (id 0: the preview)
   drawn into that window; 0 takes it away. */
static void cmdVideoWindow(char** a)
{
    long window;
    if (!needStarted("videowindow"))
        return;
    if (!number(a[1], 0, 0x7fffffffL, &window))
        rc("videowindow", RC_BAD_ARGUMENT);
    else
        rc("videowindow", Call_SetVideoWindow(module, callIdOf(a[0]), (OrvnWindow)(uintptr_t)window));
}

static void cmdUpgrade(char** a)
{
    if (needStarted("upgrade"))
        rc("upgrade", Call_UpgradeToVideo(module, callIdOf(a[0])));
}

/* acceptupgrade <id> <0|1> */
static void cmdAcceptUpgrade(char** a)
{
    long on;
    if (!needStarted("acceptupgrade"))
        return;
    if (!number(a[1], 0, 1, &on))
        rc("acceptupgrade", RC_BAD_ARGUMENT);
    else
        rc("acceptupgrade", Call_AcceptVideoUpgrade(module, callIdOf(a[0]), (uint8_t)on));
}

/* In the host's C++ part (CallHostInterface.cpp). */
int32_t callHostRemoveVideo(OrvnModule* module, uint32_t callId);
int32_t callHostCountFrames(OrvnModule* module, uint32_t callId);
unsigned long callHostFrames(uint32_t callId);

/* downgrade <id>: the call's video removed (no export asks for that). */
static void cmdDowngrade(char** a)
{
    if (needStarted("downgrade"))
        rc("downgrade", callHostRemoveVideo(module, callIdOf(a[0])));
}

/* framecounter <id>: the call's video counted by a host renderer object;
   frames <id> tells the count. */
static void cmdFrameCounter(char** a)
{
    if (needStarted("framecounter"))
        rc("framecounter", callHostCountFrames(module, callIdOf(a[0])));
}

static void cmdFrames(char** a)
{
    rcWithValue("frames", 0, callHostFrames(callIdOf(a[0])));
}

static void cmdVideoState(char** a)
{
    uint8_t video = 0;
    int32_t result;
    if (!needStarted("videostate"))
        return;
    result = Call_GetVideoState(module, callIdOf(a[0]), &video);
    rcWithValue("videostate", result, video);
}

/* camimage <ppm path> <width> <height> [fps]: with no camera, calls send
   this picture. */
static void cmdCamImage(char** a)
{
    long width, height, fps = 0;
    VdoData* vdo;
    if (!needStarted("camimage"))
        return;
    if (!number(a[1], 120, 1920, &width) || !number(a[2], 120, 1920, &height)
        || (a[3] && !number(a[3], 1, 30, &fps))) {
        rc("camimage", RC_BAD_ARGUMENT);
        return;
    }
    vdo = Vdo_GetDefault();
    Vdo_SetNoCameraImgPath(vdo, a[0]);
    Vdo_SetWidth(vdo, (int32_t)width);
    Vdo_SetHeight(vdo, (int32_t)height);
    if (fps)
        Vdo_SetFramerate(vdo, (int32_t)fps);
    rc("camimage", Dvc_SetVideoParams(module, vdo));
}

static void cmdStats(char** a)
{
    if (needStarted("stats"))
        textResult("stats", callIdOf(a[0]), statsQuery, NULL);
}

static long microsSince(const struct timespec* start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start->tv_sec) * 1000000L + (now.tv_nsec - start->tv_nsec) / 1000L;
}

/* Whether the statistics of the call count a received RTP packet. */
static int receivesMedia(uint32_t callId)
{
    static char stats[TEXT_LIMIT + 1];
    uint32_t length = TEXT_LIMIT;
    const char* at;
    if (Call_GetStats(module, callId, stats, &length) != ORVN_OK)
        return -1;
    stats[length < TEXT_LIMIT ? length : TEXT_LIMIT] = '\0';
    for (at = strstr(stats, "\"packetsReceived\":"); at; at = strstr(at + 1, "\"packetsReceived\":")) {
        if (strtol(at + strlen("\"packetsReceived\":"), NULL, 10) > 0)
            return 1;
    }
    return 0;
}

/* waitmedia <id> <timeout ms>: waits until the call receives RTP; the value
   is the time in microseconds since the `call` that placed it (since this
   command for a call it did not place). */
static void cmdWaitMedia(char** a)
{
    struct timespec start;
    const struct timespec tick = {0, 1000000L};
    long timeout;
    uint32_t callId = callIdOf(a[0]);
    unsigned i;
    int state;
    if (!needStarted("waitmedia"))
        return;
    if (!number(a[1], 0, 600000, &timeout)) {
        rc("waitmedia", RC_BAD_ARGUMENT);
        return;
    }
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (i = 0; i < PLACED_CALLS && i < placedCount; ++i) {
        if (placed[i].callId == callId)
            start = placed[i].at;
    }
    while ((state = receivesMedia(callId)) == 0 && microsSince(&start) < timeout * 1000L)
        nanosleep(&tick, NULL);
    if (state < 0)
        rc("waitmedia", ORVN_ERR_CALL_NOT_FOUND);
    else if (state == 0)
        rc("waitmedia", RC_TIMEOUT);
    else
        rcWithValue("waitmedia", 0, (unsigned long)microsSince(&start));
}

static void cmdHeader(char** a)
{
    if (needStarted("header"))
        textResult("header", callIdOf(a[0]), headerQuery, a[1]);
}

static void cmdTransfer(char** a)
{
    if (needStarted("transfer"))
        rc("transfer", Call_TransferBlind(module, callIdOf(a[0]), a[1]));
}

static void cmdAttended(char** a)
{
    if (needStarted("attended"))
        rc("attended", Call_TransferAttended(module, callIdOf(a[0]), callIdOf(a[1])));
}

static void cmdSwitch(char** a)
{
    if (needStarted("switch"))
        rc("switch", Mixer_SwitchToCall(module, callIdOf(a[0])));
}

static void cmdConference(char** a)
{
    (void)a;
    if (needStarted("conference"))
        rc("conference", Mixer_MakeConference(module));
}

static void cmdMessage(char** a)
{
    MsgData* msg;
    uint32_t msgId = 0;
    int32_t result;
    if (!needStarted("message"))
        return;
    msg = Msg_GetDefault();
    Msg_SetExtension(msg, a[0]);
    Msg_SetAccountId(msg, (int32_t)account);
    Msg_SetBody(msg, a[1]);
    result = Message_Send(module, msg, &msgId);
    rcWithValue("message", result, msgId);
}

/* subscribe <ext>: a busy-lamp watch (dialog event package) of the account. */
static void cmdSubscribe(char** a)
{
    SubscrData* subscr;
    uint32_t subscrId = 0;
    int32_t result;
    if (!needStarted("subscribe"))
        return;
    subscr = Subscr_GetBLF();
    Subscr_SetExtension(subscr, a[0]);
    Subscr_SetAccountId(subscr, (int32_t)account);
    result = Subscription_Create(module, subscr, &subscrId);
    rcWithValue("subscribe", result, subscrId);
}

static void cmdUnsubscribe(char** a)
{
    if (needStarted("unsubscribe"))
        rc("unsubscribe", Subscription_Destroy(module, callIdOf(a[0])));
}

/* The number of threads of this process: a test compares it before and
   after a call to see that every call thread ended. */
static void cmdThreads(char** a)
{
    char line[256];
    long threads = -1;
    FILE* status = fopen("/proc/self/status", "r");
    (void)a;
    while (status && fgets(line, sizeof line, status)) {
        if (strncmp(line, "Threads:", 8) == 0)
            threads = strtol(line + 8, NULL, 10);
    }
    if (status)
        fclose(status);
    rcWithValue("threads", threads < 0 ? RC_BAD_ARGUMENT : 0, threads < 0 ? 0UL : (unsigned long)threads);
}

/* echo <word>: a marker that shows that every earlier line was handled. */
static void cmdEcho(char** a)
{
    emit("echo %s", a[0]);
}

static void cmdSleep(char** a)
{
    long ms;
    struct timespec pause;
    if (!number(a[0], 0, 600000, &ms)) {
        rc("sleep", RC_BAD_ARGUMENT);
        return;
    }
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&pause, NULL);
    rc("sleep", 0);
}

static void cmdQuit(char** a)
{
    (void)a;
    quitting = 1;
}

struct Command {
    const char* name;
    int minArgs;
    int maxArgs;
    void (*run)(char** args); /* args[minArgs..maxArgs-1] are NULL when left out */
};

static const struct Command commands[] = {
    {"ini", 2, 2, cmdIni},
    {"start", 0, 0, cmdStart},
    {"call", 1, 2, cmdCall},          /* call <ext> [video] */
    {"answer", 1, 2, cmdAnswer},      /* answer <id> [video] */
    {"autoanswer", 1, 1, cmdAutoAnswer},
    {"reject", 2, 2, cmdReject},      /* reject <id> <code> */
    {"hangup", 1, 1, cmdHangup},
    {"hold", 1, 1, cmdHold},
    {"unhold", 1, 1, cmdUnhold},
    {"holdstate", 1, 1, cmdHoldState},
    {"mute", 2, 2, cmdMute},          /* mute <id> <0|1> */
    {"dtmf", 3, 5, cmdDtmf},          /* dtmf <id> <digits> <rtp|info> [duration] [gap] */
    {"play", 3, 3, cmdPlay},          /* play <id> <mp3> <loop> */
    {"stopplay", 1, 1, cmdStopPlay},  /* stopplay <player id> */
    {"record", 2, 2, cmdRecord},      /* record <id> <mp3> */
    {"stoprecord", 1, 1, cmdStopRecord},
    {"stats", 1, 1, cmdStats},
    {"videowindow", 2, 2, cmdVideoWindow}, /* videowindow <id> <xid> */
    {"upgrade", 1, 1, cmdUpgrade},
    {"acceptupgrade", 2, 2, cmdAcceptUpgrade}, /* acceptupgrade <id> <0|1> */
    {"videostate", 1, 1, cmdVideoState},
    {"downgrade", 1, 1, cmdDowngrade},
    {"framecounter", 1, 1, cmdFrameCounter},
    {"frames", 1, 1, cmdFrames},
    {"camimage", 3, 4, cmdCamImage},  /* camimage <ppm> <width> <height> [fps] */
    {"waitmedia", 2, 2, cmdWaitMedia}, /* waitmedia <id> <timeout ms> */
    {"header", 2, 2, cmdHeader},      /* header <id> <name> */
    {"transfer", 2, 2, cmdTransfer},  /* transfer <id> <ext> */
    {"attended", 2, 2, cmdAttended},  /* attended <id> <dest id> */
    {"switch", 1, 1, cmdSwitch},
    {"conference", 0, 0, cmdConference},
    {"message", 2, 2, cmdMessage},    /* message <ext> <body> */
    {"subscribe", 1, 1, cmdSubscribe}, /* subscribe <ext> */
    {"unsubscribe", 1, 1, cmdUnsubscribe}, /* unsubscribe <subscription id> */
    {"threads", 0, 0, cmdThreads},
    {"echo", 1, 1, cmdEcho},
    {"sleep", 1, 1, cmdSleep},
    {"quit", 0, 0, cmdQuit},
    {NULL, 0, 0, NULL}};

static void runLine(char* line)
{
    char* words[MAX_WORDS + 1];
    char* args[MAX_WORDS];
    char* save = NULL;
    char* w;
    int count = 0;
    int i;
    const struct Command* c;
    for (w = strtok_r(line, " \t\r\n", &save); w; w = strtok_r(NULL, " \t\r\n", &save)) {
        if (count == MAX_WORDS + 1) {
            emit("rc %s %d", words[0], RC_BAD_ARGUMENT);
            return;
        }
        words[count++] = w;
    }
    if (count == 0 || words[0][0] == '#')
        return;
    for (c = commands; c->name && strcmp(c->name, words[0]) != 0; ++c) {
    }
    if (!c->name || count - 1 < c->minArgs || count - 1 > c->maxArgs) {
        WORD(name, words[0]);
        emit("rc %s %d", name, RC_BAD_ARGUMENT);
        return;
    }
    for (i = 0; i < MAX_WORDS; ++i)
        args[i] = i < count - 1 ? words[i + 1] : NULL;
    c->run(args);
}

int main(int argc, char** argv)
{
    char line[4096];
    int32_t result = ORVN_OK;
    if (argc != 2) {
        fprintf(stderr, "usage: %s <home folder>\n", argv[0]);
        return 2;
    }
    homeFolder = argv[1];
    module = Module_Create();
    emit("ready");
    while (!quitting && fgets(line, sizeof line, stdin)) {
        if (!strchr(line, '\n') && !feof(stdin)) {
            int c;
            while ((c = getchar()) != EOF && c != '\n') {
            }
            emit("rc - %d", RC_BAD_ARGUMENT);
            continue;
        }
        runLine(line);
    }
    if (started)
        result = Module_UnInitialize(module);
    emit("stopped %d", (int)result);
    return result == ORVN_OK ? 0 : 1;
}
