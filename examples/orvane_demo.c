/* orvane_demo - a small host of liborvane.
 *
 * It starts the module, prints every event it receives through its C
 * callbacks and stops cleanly. Given a registrar (ORVANE_DEMO_SERVER,
 * ORVANE_DEMO_USER and ORVANE_DEMO_PASSWORD in the environment; scripts/demo
 * starts a kamailio on loopback and sets them), it adds one account, waits
 * for its registration result, deletes the account again and waits for the
 * removal. The password comes from the environment so that it never shows
 * in a process list. */

#define _POSIX_C_SOURCE 200809L

#include <orvane.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Callbacks run on the module's callback thread; main waits on this. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int regEvents = 0;
static int lastRegState = -1;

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

static int runAccount(OrvnModule* module, const char* server, const char* user, const char* password)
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

    printf("Orvane demo host\n");
    printf("library:      %s (version code %d)\n", Module_Version(module), (int)Module_VersionCode(module));

    settings = Ini_GetDefault();
    Ini_SetBrandName(settings, "Orvane Demo");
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

    if (server && user && password)
        status = runAccount(module, server, user, password);
    else
        printf("no registrar given (ORVANE_DEMO_SERVER, ORVANE_DEMO_USER, ORVANE_DEMO_PASSWORD): "
               "start and stop only\n");

    result = Module_UnInitialize(module);
    printf("stop:         %d \"%s\"\n", (int)result, GetErrorText(result));
    return result == ORVN_OK ? status : 1;
}
