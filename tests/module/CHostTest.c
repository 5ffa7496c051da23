/* A plain C99 host of liborvane: it calls every export while the module has
 * never been started and compares each answer with the expected one, and it
 * checks the text of every result code. Records handed to operations must be
 * freed by them: the sanitizer build reports any that leak. */

#include "orvane.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Runs a fixed series of calls against the library and tallies each answer in two counters shared
   by the whole program. main first checks the result texts, then creates the module and passes its
   pointer to one check function after another. The life cycle check comes first: it starts the
   module once and stops it again, and the later functions count on finding it stopped. The
   filled... builders supply the records for those calls, and the empty callbacks serve as
   arguments for the setters. A mismatch is printed to stderr and the run goes on, so one run
   reports all mismatches; the exit status tells whether there were any. */
static int passed;
/* Decides the exit status in main, so a check that does not end in expectCode or expectText cannot
   make the run fail. */
static int failed;

/* Compares as long, which holds every int32_t result code on any platform, so codes, flags and
   small counts share one function. It returns nothing and never stops the run: the caller carries
   on after a mismatch. */
static void expectCode(const char* what, long got, long want)
{
    if (got == want) {
        ++passed;
        return;
    }
    ++failed;
    fprintf(stderr, "FAIL %s: got %ld, want %ld\n", what, got, want);
}

/* Compares by content, not by pointer. A NULL answer counts as a failure, even though strcmp could
   not be called on it. */
static void expectText(const char* what, const char* got, const char* want)
{
    if (got && strcmp(got, want) == 0) {
        ++passed;
        return;
    }
    ++failed;
    /* NULL is replaced by a literal because passing a null pointer for %s is undefined behaviour. */
    fprintf(stderr, "FAIL %s: got \"%s\", want \"%s\"\n", what, got ? got : "(null)", want);
}

/* #call turns the argument into text as it is written, so a failure reads like "FAIL
   Account_Delete(m, 1): got ...". The call itself is evaluated just once, which matters because
   many arguments build a record that the operation then takes over. */
#define EXPECT(call, want) expectCode(#call, (long)(call), (long)(want))

/* ---- Result texts ------------------------------------------------------- */

static const struct {
    /* The number is written out instead of the ORVN_ERR_ name, so the table also notices a
       constant and its text drifting apart from the published value. */
    int32_t code;
    /* Compared byte for byte through strcmp, so wording, spelling and punctuation must be changed
       together with the library's own text. */
    const char* text;
} kResultTexts[] = {
    {0, "Success"},
    {-1000, "Already initialized"},
    {-1001, "Not initialized"},
    {-1002, "Initialize failure"},
    {-1003, "Object null"},
    {-1004, "Argument null"},
    {-1005, "Not implemented"},
    {-1010, "SIP server can't be empty"},
    {-1011, "SIP extension can't be empty"},
    {-1012, "Wrong secure media mode value. Allowed are: Disabled/SdesSrtp/DtlsSrtp"},
    {-1013, "Wrong transport protocol value. Allowed are: UDP/TCP/TLS"},
    {-1014, "SIP port should be in range 1024..65535 or 0"},
    {-1021, "Account with same extension@server already exists"},
    {-1022, "Account with specified 'accId' not found"},
    {-1023, "Can't update/delete account as is has unfinished calls"},
    {-1024, "Can't update account's server and extension. Create new one"},
    {-1025, "Can't add one more account as 'single account mode' activated"},
    {-1026, "Can't delete account as is has subscriptions"},
    {-1030, "Destination extension(number) can't be empty"},
    {-1031, "Destination extension(number) can't contain only spaces"},
    {-1032, "Destination extension(number) can't contain only sip/sips scheme"},
    {-1033, "Destination extension(number) has bad format"},
    {-1034, "Specified 'sip'/'sips' scheme does not match selected account's scheme"},
    {-1035, "In single call mode only one call allowed"},
    {-1040, "Call with specified 'callId' not found"},
    {-1041, "Call with specified 'callId' exists, but it's not incoming and can can't be accepted/rejected"},
    {-1042, "Call with specified 'callId' has alredy accepted/rejected"},
    {-1043, "Call with specified 'callId' exists, but its state is not 'connected'"},
    {-1044, "DTMF sequence is empty or contains only invalid symbols"},
    {-1045, "Specified file doesn't exist"},
    {-1046, "File name has to have 'mp3' extension"},
    {-1047, "Mixer has already switched to specified 'callId'"},
    {-1048, "Call already muted/unmuted"},
    {-1049, "Recording has already started"},
    {-1050, "Recording hasn't started yet"},
    {-1051, "Transfer allowed only for connected or incoming not accepted calls"},
    {-1052, "Call has alredy sent refer request and is awaiting response"},
    {-1053, "Transfer allowed only for connected calls"},
    {-1054, "Can't transfer, source and destination callId is the same"},
    {-1055, "Conference requires to have at least 2 calls connected"},
    {-1056, "Call already is in holding state"},
    {-1057, "Specified renderer has already been assigned"},
    {-1058, "Specified SIP header not found in the last received message"},
    {-1070, "Bad device index"},
    {-1080, "Subscription 'EventType' can't be empty"},
    {-1081, "Subscription 'MimeSubtype' can't be empty"},
    {-1082, "Subscription with specified id doesn't exist"},
    {-1083, "Subscription with specified extension and accId already exists"},
    {-1085, "Message body can't be empty"},
    {-1111, "Microphone permission required"},
};

/* Values that must fall through to the fallback text. Several sit right beside known codes: -999
   before -1000, -1006 after -1005, -1020 before -1021, -1084 between -1083 and -1085, -1112 after
   -1111. 1001 is a known code without its sign, and the two limits cover the ends of the int32_t
   range. */
static const int32_t kUnknownCodes[] = {1, -1, -999, -1006, -1020, -1059, -1084, -1112, 1001, INT32_MIN, INT32_MAX};

/* Walks both tables by their element count, so a new row is checked without any other change. It
   runs before the module is created, which shows that the lookup needs no module. */
static void checkResultTexts(void)
{
    /* The longest label is the one for INT32_MIN: 13 characters of "GetErrorText(", 11 for
       "-2147483648", the closing bracket and the terminator make 26 bytes, well inside 64. */
    char what[64];
    size_t i;
    for (i = 0; i < sizeof kResultTexts / sizeof kResultTexts[0]; ++i) {
        /* The cast to long matches %ld, since int32_t may be a plain int or a long depending on
           the platform. */
        sprintf(what, "GetErrorText(%ld)", (long)kResultTexts[i].code);
        expectText(what, GetErrorText(kResultTexts[i].code), kResultTexts[i].text);
    }
    for (i = 0; i < sizeof kUnknownCodes / sizeof kUnknownCodes[0]; ++i) {
        sprintf(what, "GetErrorText(%ld)", (long)kUnknownCodes[i]);
        expectText(what, GetErrorText(kUnknownCodes[i]), "Unknown error");
    }
}

/* ---- Records filled through every setter ------------------------------- */

static IniData* filledIni(void)
{
    /* This record goes only to the second Module_Initialize, which is expected to refuse it, so
       these settings should never take effect. Its home folder differs from the one in quietIni on
       purpose of the later comparison: if the refused record were applied, Module_HomeFolder would
       no longer return "/tmp/". */
    IniData* ini = Ini_GetDefault();
    Ini_SetHomeFolder(ini, "/tmp/orvane-c-host");
    Ini_SetBrandName(ini, "C Host");
    Ini_SetLogLevelFile(ini, 1);
    Ini_SetLogLevelIde(ini, 5);
    Ini_SetTlsVerifyServer(ini, 1);
    Ini_SetSingleCallMode(ini, 0);
    Ini_SetVideoCallEnabled(ini, 1);
    Ini_SetShareUdpTransport(ini, 1);
    Ini_SetUnregOnDestroy(ini, 1);
    Ini_SetRecordStereo(ini, 0);
    Ini_SetUseExternalRinger(ini, 0);
    Ini_SetDmpOnUnhandledExc(ini, 0);
    Ini_SetUseDnsSrv(ini, 1);
    Ini_SetTranspForceIPv4(ini, 0);
    Ini_SetAes128Sha32Enabled(ini, 0);
    Ini_SetVUmeterEnabled(ini, 1);
    Ini_SetRtpStartPort(ini, 40000);
    Ini_AddDnsServer(ini, "127.0.0.53");
    return ini;
}

/* A start that writes no log file and no crash dump. */
static IniData* quietIni(void)
{
    /* This is the record the module really starts with. The folder is given without a trailing
       slash, while the life cycle check expects "/tmp/" back. */
    IniData* ini = Ini_GetDefault();
    Ini_SetHomeFolder(ini, "/tmp");
    Ini_SetBrandName(ini, "C Host");
    Ini_SetLogLevelFile(ini, 5);
    Ini_SetLogLevelIde(ini, 5);
    Ini_SetDmpOnUnhandledExc(ini, 0);
    return ini;
}

/* Builds a new record on each call. One record must not be reused for two checks, because the
   operation that receives it also frees it, even when it answers with an error. */
static AccData* filledAccount(void)
{
    AccData* acc = Acc_GetDefault();
    Acc_SetSipServer(acc, "127.0.0.1:5060");
    Acc_SetSipExtension(acc, "1001");
    Acc_SetSipAuthId(acc, "1001");
    Acc_SetSipPassword(acc, "secret");
    Acc_SetExpireTime(acc, 600);
    Acc_SetSipProxyServer(acc, "");
    Acc_SetStunServer(acc, "");
    Acc_SetTurnServer(acc, "");
    Acc_SetTurnUser(acc, "");
    Acc_SetTurnPassword(acc, "");
    Acc_SetUserAgent(acc, "C host");
    Acc_SetDisplayName(acc, "C Host");
    /* The generated id is passed straight on and not kept, so no check depends on its value. */
    Acc_SetInstanceId(acc, Acc_GenerateInstanceId());
    /* The one text setter here that is given NULL, which exercises a null text as well as the
       empty ones around it. */
    Acc_SetRingToneFile(acc, NULL);
    Acc_SetSecureMediaMode(acc, ORVN_SECURE_MEDIA_SDES_SRTP);
    Acc_SetUpgradeToVideoMode(acc, ORVN_VIDEO_UPGRADE_ASK_HOST);
    Acc_SetRtcpMuxEnabled(acc, 1);
    Acc_SetUseSipSchemeForTls(acc, 0);
    Acc_SetIceEnabled(acc, 0);
    Acc_SetRewriteContactIp(acc, 1);
    Acc_SetVerifyIncomingCall(acc, 0);
    Acc_SetForceSipProxy(acc, 0);
    Acc_SetKeepAliveTime(acc, 15);
    Acc_SetTranspProtocol(acc, ORVN_TRANSPORT_TCP);
    Acc_SetTranspPreferIPv6(acc, 0);
    Acc_SetTranspPort(acc, 0);
    Acc_SetTranspTlsCaCert(acc, "");
    Acc_SetTranspBindAddr(acc, "127.0.0.1");
    Acc_AddXHeader(acc, "X-Host", "c99");
    Acc_AddXContactUriParam(acc, "ob", "1");
    Acc_ResetAudioCodecs(acc);
    Acc_AddAudioCodec(acc, ORVN_CODEC_PCMU);
    Acc_ResetVideoCodecs(acc);
    Acc_AddVideoCodec(acc, ORVN_CODEC_VP8);
    return acc;
}

/* The caller hands the result to Call_Invite and must not touch it afterwards. Account 1 is never
   added by this program; the invite is expected to fail on the module state. */
static DestData* filledDest(void)
{
    DestData* dest = Dest_GetDefault();
    Dest_SetExtension(dest, "1002");
    Dest_SetAccountId(dest, 1);
    Dest_SetVideoCall(dest, 1);
    Dest_SetInviteTimeout(dest, 30);
    Dest_AddXHeader(dest, "X-Call", "1");
    Dest_SetDisplayName(dest, "Callee");
    return dest;
}

/* Fills a default record by hand, whereas the ready-made one from Subscr_GetBLF is passed on as it
   comes. Both must be released by Subscription_Create, although it refuses them. */
static SubscrData* filledSubscr(void)
{
    SubscrData* subscr = Subscr_GetDefault();
    Subscr_SetExtension(subscr, "1003");
    Subscr_SetAccountId(subscr, 1);
    Subscr_SetEventType(subscr, "presence");
    Subscr_SetMimeSubtype(subscr, "pidf+xml");
    Subscr_SetExpireTime(subscr, 600);
    return subscr;
}

/* Used for the one Message_Send that gets a real record; the other call passes NULL and expects
   the same answer. */
static MsgData* filledMsg(void)
{
    MsgData* msg = Msg_GetDefault();
    Msg_SetExtension(msg, "1004");
    Msg_SetAccountId(msg, 1);
    Msg_SetBody(msg, "hello");
    return msg;
}

/* Pairs with the NULL case of Dvc_SetVideoParams: with a real record the call gets past the
   pointer test and is expected to stop at the module state. */
static VdoData* filledVdo(void)
{
    VdoData* vdo = Vdo_GetDefault();
    Vdo_SetNoCameraImgPath(vdo, "/tmp/none.png");
    Vdo_SetBitrate(vdo, 800);
    Vdo_SetWidth(vdo, 1280);
    Vdo_SetHeight(vdo, 720);
    Vdo_SetFramerate(vdo, 30);
    Vdo_SetRotation(vdo, 90);
    return vdo;
}

/* ---- Host callbacks: each type must be usable from C -------------------- */

static void onDevicesAudioChanged(void) {}
/* Registered twice: once while the module runs, where the setter must succeed, and once after the
   stop, where it must be refused. As with the other callbacks here, the parameter list has to
   match the header's function type, or the compiler complains where it is passed to its setter. */
static void onAccountRegState(uint32_t accId, int32_t state, const char* response) {}
static void onSubscriptionState(uint32_t subscrId, int32_t state, const char* text) {}
static void onNetworkState(const char* name, int32_t state) {}
static void onPlayerState(uint32_t playerId, int32_t state) {}
/* bool reaches this file through orvane.h, since stdbool.h is not included here. */
static void onRingerState(bool started) {}
static void onCallIncoming(uint32_t callId, uint32_t accId, bool withVideo, const char* from, const char* to) {}
static void onCallConnected(uint32_t callId, const char* from, const char* to, bool withVideo) {}
static void onCallTerminated(uint32_t callId, uint32_t statusCode) {}
static void onCallProceeding(uint32_t callId, const char* response) {}
static void onCallTransferred(uint32_t callId, uint32_t statusCode) {}
static void onCallRedirected(uint32_t origCallId, uint32_t relatedCallId, const char* referTo) {}
static void onCallDtmfReceived(uint32_t callId, uint16_t tone) {}
static void onCallSwitched(uint32_t callId) {}
static void onCallHeld(uint32_t callId, int32_t holdState) {}
static void onCallVideoUpgraded(uint32_t callId, bool withVideo) {}
static void onCallVideoUpgradeRequested(uint32_t callId) {}
static void onMessageSentState(uint32_t msgId, bool success, const char* response) {}
static void onMessageIncoming(uint32_t msgId, uint32_t accId, const char* from, const char* body) {}
static void onSipNotify(uint32_t accId, const char* event, const char* body) {}
static void onVuMeterLevel(int32_t micLevel, int32_t spkLevel) {}

/* ---- Every module export before the first start -------------------------- */

static void checkModuleLifeCycle(OrvnModule* m)
{
    /* Asks for the module a second time and expects the same pointer that main holds, so there is
       one shared module and its state carries over from one check function to the next. */
    expectCode("Module_Create is one object", Module_Create() == m, 1);
    EXPECT(Module_IsInitialized(m), 0);
    /* Holds only before the first start: after a stop the folder is expected to remain "/tmp/".
       This function therefore cannot run twice in one process, nor after another start. */
    expectText("Module_HomeFolder", Module_HomeFolder(m), "");
    /* The same version text is expected again after the start, so both places must change
       together. */
    expectText("Module_Version", Module_Version(m), "orvane 1.0.32 from 20251205_1315");
    EXPECT(Module_VersionCode(m), 4);
    /* The three log calls add nothing to the counters. They show only that a stopped module, a
       NULL text and a NULL module can be passed without ending the program. */
    Module_WriteLog(m, "written by the C host");
    Module_WriteLog(m, NULL);
    Module_WriteLog(NULL, "no module");
    /* On a stopped module a missing record is reported as such. The next line expects a stop
       without a start to be refused too, so neither call may change the state. */
    EXPECT(Module_Initialize(m, NULL), ORVN_ERR_ARGUMENT_NULL);
    EXPECT(Module_UnInitialize(m), ORVN_ERR_NOT_INITIALIZED);
    /* The whole system starts and stops; the checks that follow see a
       stopped module. */
    EXPECT(Module_Initialize(m, quietIni()), ORVN_OK);
    EXPECT(Module_IsInitialized(m), 1);
    /* The running state wins over the valid record. The record has still been handed over, so the
       module must free it on this path as well. */
    EXPECT(Module_Initialize(m, filledIni()), ORVN_ERR_ALREADY_INITIALIZED);
    /* "/tmp" from quietIni comes back with a slash added, and the refused second record has left
       no trace. */
    expectText("Module_HomeFolder after a start", Module_HomeFolder(m), "/tmp/");
    expectText("Module_Version after a start", Module_Version(m), "orvane 1.0.32 from 20251205_1315");
    /* The only setter call in the program that is expected to succeed; checkCallbacks repeats it
       on the stopped module and expects a refusal. */
    EXPECT(Callback_SetAccountRegState(m, onAccountRegState), ORVN_OK);
    /* Needed for everything that follows: if the module stayed up, the many checks that expect
       ORVN_ERR_NOT_INITIALIZED would fail. */
    EXPECT(Module_UnInitialize(m), ORVN_OK);
    EXPECT(Module_IsInitialized(m), 0);
    EXPECT(Module_UnInitialize(m), ORVN_ERR_NOT_INITIALIZED);
    /* The stop does not clear the folder, unlike the empty text seen before the first start. */
    expectText("Module_HomeFolder after a stop", Module_HomeFolder(m), "/tmp/");
}

/* Most operations appear first with a bad argument and then with good ones, so the change of
   answer shows which test comes first. Each accepted or refused account record is a separate one. */
static void checkAccounts(OrvnModule* m)
{
    uint32_t accId = 0;
    uint8_t regState = 0;
    /* Account operations test their pointers before the module state. */
    EXPECT(Account_Add(m, NULL, &accId), ORVN_ERR_ARGUMENT_NULL);
    /* The record is valid and only the output pointer is missing. This is an early exit on which
       the record still has to be freed. */
    EXPECT(Account_Add(m, filledAccount(), NULL), ORVN_ERR_ARGUMENT_NULL);
    EXPECT(Account_Add(m, filledAccount(), &accId), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Account_Update(m, NULL, 1), ORVN_ERR_ARGUMENT_NULL);
    /* An account id of 0 is expected to count as a missing argument, although the record is
       present; with id 1 the same call gets as far as the module state. */
    EXPECT(Account_Update(m, filledAccount(), 0), ORVN_ERR_ARGUMENT_NULL);
    EXPECT(Account_Update(m, filledAccount(), 1), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Account_Register(m, 1, 300), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Account_Unregister(m, 1), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Account_Delete(m, 1), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Account_GetRegState(m, 1, NULL), ORVN_ERR_ARGUMENT_NULL);
    EXPECT(Account_GetRegState(m, 1, &regState), ORVN_ERR_NOT_INITIALIZED);
}

/* Uses made-up call ids 201 and 202, as no call can exist on a stopped module. The order of tests
   differs between operations, and the paired calls pin it down for each one. */
static void checkCalls(OrvnModule* m)
{
    uint32_t callId = 0;
    uint32_t playerId = 0;
    uint8_t state = 0;
    char buffer[32];
    uint32_t length;

    /* The module state is tested before the record. */
    EXPECT(Call_Invite(m, NULL, &callId), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_Invite(m, filledDest(), NULL), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_Invite(m, filledDest(), &callId), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_Reject(m, 201, 486), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_Accept(m, 201, 1), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_Hold(m, 201), ORVN_ERR_NOT_INITIALIZED);
    /* Unlike Call_Invite, the two state queries test their output pointer first, so NULL gives a
       different answer from a valid address. */
    EXPECT(Call_GetHoldState(m, 201, NULL), ORVN_ERR_ARGUMENT_NULL);
    EXPECT(Call_GetHoldState(m, 201, &state), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_GetVideoState(m, 201, NULL), ORVN_ERR_ARGUMENT_NULL);
    EXPECT(Call_GetVideoState(m, 201, &state), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_MuteMic(m, 201, 1), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_MuteCam(m, 201, 1), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_SendDtmf(m, 201, "123#", 100, 50, ORVN_DTMF_SIP_INFO), ORVN_ERR_NOT_INITIALIZED);
    /* A missing tone text does not change the answer here, because the module state is tested
       earlier. */
    EXPECT(Call_SendDtmf(m, 201, NULL, 100, 50, ORVN_DTMF_RTP), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_PlayFile(m, 0, "/tmp/tone.mp3", 1, &playerId), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_PlayFile(m, 201, NULL, 0, NULL), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_StopPlayFile(m, 201), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_RecordFile(m, 201, NULL), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_RecordFile(m, 201, "/tmp/call.mp3"), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_StopRecordFile(m, 201), ORVN_ERR_NOT_INITIALIZED);
    /* Here the text pointer is tested before the state, in contrast to Call_RecordFile and
       Call_PlayFile above. */
    EXPECT(Call_TransferBlind(m, 201, NULL), ORVN_ERR_ARGUMENT_NULL);
    EXPECT(Call_TransferBlind(m, 201, "1005"), ORVN_ERR_NOT_INITIALIZED);
    /* Equal ids are rejected before the module state is looked at: 201 to 201 gives the same-call
       error, while 201 to 202 gets through to the state test. */
    EXPECT(Call_TransferAttended(m, 201, 201), ORVN_ERR_TRANSFER_SAME_CALL);
    EXPECT(Call_TransferAttended(m, 201, 202), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_Bye(m, 201), ORVN_ERR_NOT_INITIALIZED);
    /* An arbitrary number stands in for a window handle. Going through uintptr_t gives it pointer
       width before the cast to the handle type. The call is expected to be refused before the
       handle matters. */
    EXPECT(Call_SetVideoWindow(m, 0, (OrvnWindow)(uintptr_t)0x2a00001), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_SetVideoWindow(m, 201, NULL), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_SetVideoRenderer(m, 201, NULL), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_AcceptVideoUpgrade(m, 201, 0), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_UpgradeToVideo(m, 201), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Call_Renegotiate(m, 201), ORVN_ERR_NOT_INITIALIZED);
    /* The exception among these operations: stopping a ringtone succeeds even though the module is
       stopped. */
    EXPECT(Call_StopRingtone(m), ORVN_OK);

    /* Text queries: no call exists, and the length says so. */
    EXPECT(Call_GetSipHeader(m, 201, "Contact", buffer, NULL), ORVN_ERR_ARGUMENT_NULL);
    /* length is set again before each query, because the previous one is expected to leave it at
       0. It goes in as 32, the size of buffer. */
    length = sizeof buffer;
    /* The three text queries report an unknown call instead of a stopped module, once the length
       pointer has passed its own test. */
    EXPECT(Call_GetSipHeader(m, 201, "Contact", buffer, &length), ORVN_ERR_CALL_NOT_FOUND);
    EXPECT(length, 0);
    EXPECT(Call_GetNonce(m, 201, NULL, NULL), ORVN_ERR_ARGUMENT_NULL);
    /* Starts from a value other than 0, so the 0 checked afterwards must have been written by the
       call. A NULL buffer is allowed to go with a valid length pointer. */
    length = 7;
    EXPECT(Call_GetNonce(m, 201, NULL, &length), ORVN_ERR_CALL_NOT_FOUND);
    EXPECT(length, 0);
    EXPECT(Call_GetStats(m, 201, buffer, NULL), ORVN_ERR_ARGUMENT_NULL);
    length = sizeof buffer;
    EXPECT(Call_GetStats(m, 201, buffer, &length), ORVN_ERR_CALL_NOT_FOUND);
    EXPECT(length, 0);
}

/* All these operations test the module state first, so NULL records and NULL output pointers get
   the same answer as valid ones. */
static void checkMixerSubscriptionsMessages(OrvnModule* m)
{
    uint32_t id = 0;
    EXPECT(Mixer_SwitchToCall(m, 201), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Mixer_MakeConference(m), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Subscription_Create(m, NULL, NULL), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Subscription_Create(m, filledSubscr(), NULL), ORVN_ERR_NOT_INITIALIZED);
    /* The library builds this record itself and it is passed on unchanged. It too becomes the
       property of the operation. */
    EXPECT(Subscription_Create(m, Subscr_GetBLF(), &id), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Subscription_Destroy(m, 101), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Message_Send(m, NULL, NULL), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Message_Send(m, filledMsg(), &id), ORVN_ERR_NOT_INITIALIZED);
}

/* The index 0 is never resolved to a device, so the results do not depend on the hardware of the
   machine that runs the test. */
static void checkDevices(OrvnModule* m)
{
    int32_t count = 0;
    char name[64];
    char id[64];
    /* Without a running system the device tests come before the pointers. */
    EXPECT(Dvc_GetPlayoutDevices(m, NULL), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Dvc_GetPlayoutDevices(m, &count), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Dvc_GetRecordingDevices(m, &count), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Dvc_GetVideoDevices(m, &count), ORVN_ERR_NOT_INITIALIZED);
    /* NULL buffers with size 0 and, on the next line, real buffers with their sizes must give the
       same answer. */
    EXPECT(Dvc_GetPlayoutDevice(m, 0, NULL, 0, NULL, 0), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Dvc_GetPlayoutDevice(m, 0, name, sizeof name, id, sizeof id), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Dvc_GetRecordingDevice(m, 0, name, sizeof name, id, sizeof id), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Dvc_GetVideoDevice(m, 0, name, sizeof name, id, sizeof id), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Dvc_SetPlayoutDevice(m, 0), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Dvc_SetRecordingDevice(m, 0), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Dvc_SetVideoDevice(m, 0), ORVN_ERR_NOT_INITIALIZED);
    /* This call goes against the order of the others in this function: its record pointer is
       tested before the module state. */
    EXPECT(Dvc_SetVideoParams(m, NULL), ORVN_ERR_ARGUMENT_NULL);
    EXPECT(Dvc_SetVideoParams(m, filledVdo()), ORVN_ERR_NOT_INITIALIZED);
}

/* Passes each callback to its setter, so a signature that does not fit the header shows up at
   compile time. At run time every setter must refuse, since the module was stopped by the life
   cycle check. */
static void checkCallbacks(OrvnModule* m)
{
    EXPECT(Callback_SetDevicesAudioChanged(m, onDevicesAudioChanged), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetSubscriptionState(m, onSubscriptionState), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetAccountRegState(m, onAccountRegState), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetNetworkState(m, onNetworkState), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetPlayerState(m, onPlayerState), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetRingerState(m, onRingerState), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetCallIncoming(m, onCallIncoming), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetCallConnected(m, onCallConnected), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetCallTerminated(m, onCallTerminated), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetCallProceeding(m, onCallProceeding), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetCallDtmfReceived(m, onCallDtmfReceived), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetCallTransferred(m, onCallTransferred), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetCallRedirected(m, onCallRedirected), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetCallVideoUpgradeRequested(m, onCallVideoUpgradeRequested), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetCallVideoUpgraded(m, onCallVideoUpgraded), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetCallSwitched(m, onCallSwitched), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetCallHeld(m, onCallHeld), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetMessageSentState(m, onMessageSentState), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetMessageIncoming(m, onMessageIncoming), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetSipNotify(m, onSipNotify), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetVuMeterLevel(m, onVuMeterLevel), ORVN_ERR_NOT_INITIALIZED);
    /* NULL in place of a callback gives the same refusal, so the state test comes before any look
       at the pointer. */
    EXPECT(Callback_SetVuMeterLevel(m, NULL), ORVN_ERR_NOT_INITIALIZED);
    EXPECT(Callback_SetEventHandler(m, NULL), ORVN_ERR_NOT_INITIALIZED);
}

/* The order of the calls matters: checkModuleLifeCycle needs a module that was never started and
   leaves behind the stopped one that the other functions expect. */
int main(void)
{
    OrvnModule* m;

    checkResultTexts(); /* needs no module */
    m = Module_Create();
    expectCode("Module_Create is not NULL", m != NULL, 1);
    /* Without a module the remaining checks have nothing to work on. The failure has already been
       printed by expectCode, so the program ends without the summary line. */
    if (!m)
        return 1;
    checkModuleLifeCycle(m);
    checkAccounts(m);
    checkCalls(m);
    checkMixerSubscriptionsMessages(m);
    checkDevices(m);
    checkCallbacks(m);

    printf("%d passed, %d failed\n", passed, failed);
    /* Reduced to 0 or 1 because a POSIX exit status keeps only 8 bits: a raw count of 256 failures
       would read as success. */
    return failed ? 1 : 0;
}
