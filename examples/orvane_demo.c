/* orvane_demo - a small host of liborvane.
 *
 * It starts the module, prints every event it receives through its C
 * callbacks and stops cleanly. Given a registrar (ORVANE_DEMO_SERVER,
 * ORVANE_DEMO_USER and ORVANE_DEMO_PASSWORD in the environment; scripts/demo
 * starts a kamailio on loopback and sets them), it adds one account and waits
 * for its registration result. Then, by ORVANE_DEMO_ROLE:
 *   (none)   deletes the account again and waits for the removal;
 *   callee   waits for a call, answers it and prints the level of what it
 *            hears and the RTP packets received until the caller hangs up;
 *            exit status 0 only when it heard sound;
 *   caller   calls ORVANE_DEMO_CALLEE, plays the MP3 file ORVANE_DEMO_TONE
 *            into the call for ORVANE_DEMO_SECONDS (default 4) and hangs up.
 * The password comes from the environment so that it never shows in a
 * process list. */

#define _POSIX_C_SOURCE 200809L

#include <orvane.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Callbacks run on the module's callback thread; main waits on this. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int regEvents = 0;
static int lastRegState = -1;
static uint32_t incomingCall = 0;
static uint32_t connectedCall = 0;
static uint32_t endedCall = 0;
static int speakerLevel = 0;

static void stamp(void)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    printf("[%02ld:%02ld:%02ld.%03ld] ", (long)(now.tv_sec / 3600 % 24), (long)(now.tv_sec / 60 % 60),
           (long)(now.tv_sec % 60), (long)(now.tv_nsec / 1000000));
}

static void onAccountRegState(uint32_t accId, int32_t state, const char* response)
{
    static const char* const names[] = {"registered", "failed", "removed", "in progress"};
    stamp();
    printf("event: account %u %s (%s)\n", (unsigned)accId, state >= 0 && state <= 3 ? names[state] : "?",
           response ? response : "");
    fflush(stdout);
    pthread_mutex_lock(&lock);
    ++regEvents;
    lastRegState = state;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static void onNetworkState(const char* name, int32_t state)
{
    stamp();
    printf("event: network \"%s\" state %d\n", name ? name : "", (int)state);
    fflush(stdout);
}

static void onSubscriptionState(uint32_t subscrId, int32_t state, const char* text)
{
    stamp();
    printf("event: subscription %u state %d %s\n", (unsigned)subscrId, (int)state, text ? text : "");
    fflush(stdout);
}

static void onDevicesAudioChanged(void)
{
    stamp();
    printf("event: audio devices changed\n");
    fflush(stdout);
}

static void onCallIncoming(uint32_t callId, uint32_t accId, bool withVideo, const char* from, const char* to)
{
    stamp();
    printf("event: incoming call %u on account %u%s from %s to %s\n", (unsigned)callId, (unsigned)accId,
           withVideo ? " with video" : "", from ? from : "", to ? to : "");
    fflush(stdout);
    pthread_mutex_lock(&lock);
    if (incomingCall == 0)
        incomingCall = callId;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static void onCallConnected(uint32_t callId, const char* from, const char* to, bool withVideo)
{
    stamp();
    printf("event: call %u connected%s, from %s to %s\n", (unsigned)callId, withVideo ? " with video" : "",
           from ? from : "", to ? to : "");
    fflush(stdout);
    pthread_mutex_lock(&lock);
    connectedCall = callId;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static void onCallTerminated(uint32_t callId, uint32_t statusCode)
{
    stamp();
    printf("event: call %u ended (%u)\n", (unsigned)callId, (unsigned)statusCode);
    fflush(stdout);
    pthread_mutex_lock(&lock);
    endedCall = callId;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static void onCallProceeding(uint32_t callId, const char* response)
{
    stamp();
    printf("event: call %u proceeding (%s)\n", (unsigned)callId, response ? response : "");
    fflush(stdout);
}

static void onPlayerState(uint32_t playerId, int32_t state)
{
    static const char* const names[] = {"started", "stopped", "failed"};
    stamp();
    printf("event: player %u %s\n", (unsigned)playerId, state >= 0 && state <= 2 ? names[state] : "?");
    fflush(stdout);
}

/* Ten times a second while the VU meter is on: only kept, printed by main. */
static void onVuMeterLevel(int32_t micLevel, int32_t spkLevel)
{
    (void)micLevel;
    pthread_mutex_lock(&lock);
    speakerLevel = spkLevel;
    pthread_mutex_unlock(&lock);
}

/* Waits until *value is not 0 (and not `except`) or the seconds passed;
   returns the value. */
static uint32_t waitForCall(const uint32_t* value, uint32_t except, int seconds)
{
    struct timespec until;
    uint32_t seen;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    pthread_mutex_lock(&lock);
    while ((*value == 0 || *value == except) && pthread_cond_timedwait(&changed, &lock, &until) == 0) {
    }
    seen = *value == except ? 0 : *value;
    pthread_mutex_unlock(&lock);
    return seen;
}

static void pause_ms(long ms)
{
    struct timespec pause;
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&pause, NULL);
}

/* The RTP packets the call received so far, from its statistics. */
static long packetsReceived(OrvnModule* module, uint32_t callId)
{
    static char stats[16384];
    uint32_t length = sizeof stats - 1;
    const char* key = "\"packetsReceived\":";
    const char* at;
    long total = 0;
    if (Call_GetStats(module, callId, stats, &length) != ORVN_OK)
        return -1;
    stats[length < sizeof stats - 1 ? length : sizeof stats - 1] = '\0';
    for (at = strstr(stats, key); at; at = strstr(at + 1, key))
        total += strtol(at + strlen(key), NULL, 10);
    return total;
}

/* Answers the first call and reports what it hears until it ends. */
static int runCallee(OrvnModule* module)
{
    uint32_t callId;
    int32_t result;
    int loudest = 0;
    int rounds;
    printf("callee:       waiting for a call\n");
    fflush(stdout);
    callId = waitForCall(&incomingCall, 0, 60);
    if (callId == 0) {
        printf("callee:       no call within 60 s\n");
        return 1;
    }
    result = Call_Accept(module, callId, 0);
    printf("answer:       %d \"%s\"\n", (int)result, GetErrorText(result));
    if (result != ORVN_OK || waitForCall(&connectedCall, 0, 10) == 0)
        return 1;
    for (rounds = 0; rounds < 120; ++rounds) {
        int level;
        long packets;
        pause_ms(500);
        if (waitForCall(&endedCall, 0, 0) == callId)
            break;
        pthread_mutex_lock(&lock);
        level = speakerLevel;
        pthread_mutex_unlock(&lock);
        packets = packetsReceived(module, callId);
        if (packets < 0)
            break;
        if (level > loudest)
            loudest = level;
        stamp();
        /* The level is the loudest sample of the last 0.1 s, 0..32767. */
        printf("callee hears: peak %5d of 32767 |%-16.*s| %ld RTP packets received\n", level, (level + 2047) / 2048,
               "################", packets);
        fflush(stdout);
    }
    printf("callee:       %s (loudest level %d)\n", loudest > 0 ? "the call carried sound" : "heard only silence",
           loudest);
    return loudest > 0 ? 0 : 1;
}

/* Calls the callee, plays the tone file into the call and hangs up. */
static int runCaller(OrvnModule* module, uint32_t accId)
{
    const char* callee = getenv("ORVANE_DEMO_CALLEE");
    const char* tone = getenv("ORVANE_DEMO_TONE");
    const char* secondsText = getenv("ORVANE_DEMO_SECONDS");
    int seconds = secondsText && atoi(secondsText) > 0 ? atoi(secondsText) : 4;
    DestData* dest;
    uint32_t callId = 0;
    uint32_t playerId = 0;
    int32_t result;
    if (!callee || !tone) {
        printf("caller:       ORVANE_DEMO_CALLEE and ORVANE_DEMO_TONE are needed\n");
        return 1;
    }
    dest = Dest_GetDefault();
    Dest_SetExtension(dest, callee);
    Dest_SetAccountId(dest, (int32_t)accId);
    result = Call_Invite(module, dest, &callId); /* takes the record over */
    printf("call:         %d \"%s\" (call %u to %s)\n", (int)result, GetErrorText(result), (unsigned)callId, callee);
    if (result != ORVN_OK)
        return 1;
    if (waitForCall(&connectedCall, 0, 15) != callId) {
        printf("caller:       not answered within 15 s\n");
        Call_Bye(module, callId);
        return 1;
    }
    result = Call_PlayFile(module, callId, tone, 1, &playerId);
    printf("play:         %d \"%s\" (%s into call %u, player %u, for %d s)\n", (int)result, GetErrorText(result), tone,
           (unsigned)callId, (unsigned)playerId, seconds);
    pause_ms(seconds * 1000L);
    result = Call_Bye(module, callId);
    printf("hang up:      %d \"%s\"\n", (int)result, GetErrorText(result));
    waitForCall(&endedCall, 0, 10);
    return result == ORVN_OK ? 0 : 1;
}

/* Waits until more than `seen` registration events arrived or the seconds
   passed; returns the number of events. */
static int waitForRegEvent(int seen, int seconds)
{
    struct timespec until;
    int events;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    pthread_mutex_lock(&lock);
    while (regEvents <= seen && pthread_cond_timedwait(&changed, &lock, &until) == 0) {
    }
    events = regEvents;
    pthread_mutex_unlock(&lock);
    return events;
}

static int runAccount(OrvnModule* module, const char* server, const char* user, const char* password,
                      const char* role, const char* port)
{
    AccData* account = Acc_GetDefault();
    uint32_t accId = 0;
    int32_t result;
    int seen;

    Acc_SetSipServer(account, server);
    Acc_SetSipExtension(account, user);
    Acc_SetSipAuthId(account, user);
    Acc_SetSipPassword(account, password);
    Acc_SetExpireTime(account, 300);
    /* Two demo hosts on one machine need a SIP port each. */
    if (port) {
        Acc_SetTranspBindAddr(account, "127.0.0.1");
        Acc_SetTranspPort(account, atoi(port));
    }
    result = Account_Add(module, account, &accId); /* takes the record over */
    printf("account add:  %d \"%s\" (account %u at %s as %s)\n", (int)result, GetErrorText(result), (unsigned)accId,
           server, user);
    if (result != ORVN_OK)
        return 1;

    seen = waitForRegEvent(0, 10);
    if (seen == 0) {
        printf("no registration result within 10 s\n");
        return 1;
    }
    if (role && strcmp(role, "callee") == 0)
        return lastRegState == 0 ? runCallee(module) : 1;
    if (role && strcmp(role, "caller") == 0)
        return lastRegState == 0 ? runCaller(module, accId) : 1;
    result = Account_Delete(module, accId);
    printf("account del:  %d \"%s\"\n", (int)result, GetErrorText(result));
    waitForRegEvent(seen, 5);
    return lastRegState == 0 || lastRegState == 2 ? 0 : 1;
}

int main(void)
{
    OrvnModule* module = Module_Create();
    IniData* settings;
    int32_t result;
    int status = 0;
    const char* server = getenv("ORVANE_DEMO_SERVER");
    const char* user = getenv("ORVANE_DEMO_USER");
    const char* password = getenv("ORVANE_DEMO_PASSWORD");
    const char* home = getenv("ORVANE_DEMO_HOME");
    const char* role = getenv("ORVANE_DEMO_ROLE");
    const char* port = getenv("ORVANE_DEMO_PORT");

    printf("Orvane demo host\n");
    printf("library:      %s (version code %d)\n", Module_Version(module), (int)Module_VersionCode(module));

    settings = Ini_GetDefault();
    Ini_SetBrandName(settings, "Orvane Demo");
    /* The callee shows the level of what it hears. */
    Ini_SetVUmeterEnabled(settings, role && strcmp(role, "callee") == 0);
    if (home)
        Ini_SetHomeFolder(settings, home);
    result = Module_Initialize(module, settings); /* takes the record over */
    printf("start:        %d \"%s\"\n", (int)result, GetErrorText(result));
    if (result != ORVN_OK)
        return 1;
    printf("home folder:  %s\n", Module_HomeFolder(module));

    /* Callbacks are set after every start. */
    Callback_SetAccountRegState(module, onAccountRegState);
    Callback_SetNetworkState(module, onNetworkState);
    Callback_SetSubscriptionState(module, onSubscriptionState);
    Callback_SetDevicesAudioChanged(module, onDevicesAudioChanged);
    Callback_SetCallIncoming(module, onCallIncoming);
    Callback_SetCallConnected(module, onCallConnected);
    Callback_SetCallTerminated(module, onCallTerminated);
    Callback_SetCallProceeding(module, onCallProceeding);
    Callback_SetPlayerState(module, onPlayerState);
    Callback_SetVuMeterLevel(module, onVuMeterLevel);

    if (server && user && password)
        status = runAccount(module, server, user, password, role, port);
    else
        printf("no registrar given (ORVANE_DEMO_SERVER, ORVANE_DEMO_USER, ORVANE_DEMO_PASSWORD): "
               "start and stop only\n");

    result = Module_UnInitialize(module);
    printf("stop:         %d \"%s\"\n", (int)result, GetErrorText(result));
    return result == ORVN_OK ? status : 1;
}
