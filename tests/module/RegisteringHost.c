/* A host of liborvane that registers against a real registrar: it starts the
 * module, adds one account per transport (UDP, TCP and, when given, TLS) and
 * one with a wrong password, follows them through its event sink and
 * Account_GetRegState, unregisters and deletes them and stops the module.
 * Exit status 0 when every check held.
 *
 * Everything comes from the environment, the password included, so that no
 * secret shows in a process list:
 *   ORVANE_HOST_REGISTRAR    registrar address (127.0.0.1)
 *   ORVANE_HOST_PORT         its UDP and TCP port
 *   ORVANE_HOST_TLS_PORT     its TLS port, or 0
 *   ORVANE_HOST_CA           CA file the TLS account trusts
 *   ORVANE_HOST_PASSWORD     password of the users alice, bob, carol and dave
 *   ORVANE_HOST_LOCAL_PORTS  four free local ports, blank separated
 *   ORVANE_HOST_HOME         home folder of the module
 *   ORVANE_HOST_SCENARIO     "restart": only a TCP account, added while the
 *                            registrar is down; it must fail, then register
 *                            by itself once the registrar is back (the test
 *                            starts it when "registrar down" is printed)
 *                            "switch": a UDP and a TCP account bound to no
 *                            address; prints "registered", then every
 *                            network and registration event, and stops once
 *                            the file ORVANE_HOST_STOP_FILE exists (the test
 *                            changes the network meanwhile)
 *
 * Built as strict C99 with the C callbacks; RegisteringHandlerHost.cpp
 * builds the same flow as C++ with an IOrvaneEventHandler object. */

#ifndef __cplusplus
#define _POSIX_C_SOURCE 200809L
#endif

#include "orvane.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_ACCOUNTS 8

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static struct {
    uint32_t accId;
    int32_t state;
    char response[128];
    int events;
} seen[MAX_ACCOUNTS];
static int accounts;
static int failures;

static void check(int ok, const char* what, uint32_t accId)
{
    if (ok)
        return;
    ++failures;
    printf("FAIL account %u: %s\n", (unsigned)accId, what);
    fflush(stdout);
}

/* Called on the module's callback thread. */
static void recordRegState(uint32_t accId, int32_t state, const char* response)
{
    int i;
    printf("event: account %u state %d (%s)\n", (unsigned)accId, (int)state, response ? response : "(null)");
    fflush(stdout);
    pthread_mutex_lock(&lock);
    for (i = 0; i < accounts; ++i) {
        if (seen[i].accId != accId)
            continue;
        seen[i].state = state;
        seen[i].response[0] = '\0';
        if (response) {
            strncpy(seen[i].response, response, sizeof seen[i].response - 1);
            seen[i].response[sizeof seen[i].response - 1] = '\0';
        }
        ++seen[i].events;
    }
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

#ifndef ORVANE_HOST_EVENT_SINK
static void onAccountRegState(uint32_t accId, int32_t state, const char* response)
{
    recordRegState(accId, state, response);
}

static int32_t setEventSink(OrvnModule* module)
{
    return Callback_SetAccountRegState(module, onAccountRegState);
}
#else
/* int32_t setEventSink(OrvnModule*) comes from the including file. */
static int32_t setEventSink(OrvnModule* module);
#endif

/* Waits until the account reported `state`; a registrar on loopback answers
   in milliseconds, the limit only ends a run that went wrong. */
static int waitFor(int slot, int32_t state, int seconds)
{
    struct timespec until;
    int reached;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    pthread_mutex_lock(&lock);
    while (seen[slot].state != state && pthread_cond_timedwait(&changed, &lock, &until) == 0) {
    }
    reached = seen[slot].state == state;
    pthread_mutex_unlock(&lock);
    return reached;
}

static const char* env(const char* name)
{
    const char* value = getenv(name);
    if (!value) {
        printf("missing %s\n", name);
        exit(2);
    }
    return value;
}

static const char* bindAddress = "127.0.0.1";

static int addAccount(OrvnModule* module, const char* user, const char* password, int32_t protocol, long port,
                      long localPort, const char* caFile)
{
    char server[64];
    AccData* account = Acc_GetDefault();
    uint32_t accId = 0;
    uint8_t state = 99;
    int slot;
    int32_t result;

    snprintf(server, sizeof server, "%s:%ld", env("ORVANE_HOST_REGISTRAR"), port);
    Acc_SetSipServer(account, server);
    Acc_SetSipExtension(account, user);
    Acc_SetSipPassword(account, password);
    Acc_SetExpireTime(account, 300);
    Acc_SetTranspProtocol(account, protocol);
    if (*bindAddress)
        Acc_SetTranspBindAddr(account, bindAddress);
    Acc_SetTranspPort(account, (int32_t)localPort);
    if (caFile)
        Acc_SetTranspTlsCaCert(account, caFile);

    pthread_mutex_lock(&lock);
    slot = accounts;
    result = Account_Add(module, account, &accId); /* takes the record over */
    seen[slot].accId = accId;
    seen[slot].state = -1;
    ++accounts;
    pthread_mutex_unlock(&lock);
    printf("add %s over %d: %d, account %u\n", user, (int)protocol, (int)result, (unsigned)accId);
    check(result == ORVN_OK && accId != 0, "added", accId);
    check(Account_GetRegState(module, accId, &state) == ORVN_OK &&
              (state == ORVN_REG_IN_PROGRESS || state == ORVN_REG_SUCCEEDED || state == ORVN_REG_FAILED),
          "a state right after the add", accId);
    return slot;
}

static void expectRegState(OrvnModule* module, int slot, uint8_t want, const char* what)
{
    uint8_t state = 99;
    check(Account_GetRegState(module, seen[slot].accId, &state) == ORVN_OK && state == want, what, seen[slot].accId);
}

/* The registration retry after a failure waits the account's retry time
   (120 s), so this scenario runs for about two minutes. */
static int restartScenario(OrvnModule* module, const char* password, long port, long localPort)
{
    const int slot = addAccount(module, "bob", password, ORVN_TRANSPORT_TCP, port, localPort, NULL);
    check(waitFor(slot, ORVN_REG_FAILED, 40), "failure event while the registrar is down", seen[slot].accId);
    expectRegState(module, slot, ORVN_REG_FAILED, "failed by Account_GetRegState");
    printf("registrar down: %s\n", seen[slot].response);
    fflush(stdout);
    check(waitFor(slot, ORVN_REG_SUCCEEDED, 180), "registered again by the retry", seen[slot].accId);
    check(strncmp(seen[slot].response, "200", 3) == 0, "the registrar's 200 in the event", seen[slot].accId);
    expectRegState(module, slot, ORVN_REG_SUCCEEDED, "registered by Account_GetRegState");
    check(Account_Delete(module, seen[slot].accId) == ORVN_OK, "delete", seen[slot].accId);
    check(Module_UnInitialize(module) == ORVN_OK, "stop", 0);
    printf("%s: restart, %d failures\n", failures ? "FAILED" : "PASSED", failures);
    return failures ? 1 : 0;
}

static void onNetworkState(const char* name, int32_t state)
{
    printf("network: %s %d\n", name ? name : "(null)", (int)state);
    fflush(stdout);
}

/* The test moves the host's addresses and reads what it prints. */
static int switchScenario(OrvnModule* module, const char* password, long port, const long* local)
{
    const char* stopFile = env("ORVANE_HOST_STOP_FILE");
    struct timespec pause = {0, 50 * 1000 * 1000};
    int udp;
    int tcp;
    bindAddress = "";
    check(Callback_SetNetworkState(module, onNetworkState) == ORVN_OK, "network callback set", 0);
    udp = addAccount(module, "alice", password, ORVN_TRANSPORT_UDP, port, local[0], NULL);
    tcp = addAccount(module, "bob", password, ORVN_TRANSPORT_TCP, port, local[1], NULL);
    check(waitFor(udp, ORVN_REG_SUCCEEDED, 20), "UDP account registered", seen[udp].accId);
    check(waitFor(tcp, ORVN_REG_SUCCEEDED, 20), "TCP account registered", seen[tcp].accId);
    printf("registered\n");
    fflush(stdout);
    while (access(stopFile, F_OK) != 0)
        nanosleep(&pause, NULL);
    expectRegState(module, udp, ORVN_REG_SUCCEEDED, "UDP account registered at the end");
    expectRegState(module, tcp, ORVN_REG_SUCCEEDED, "TCP account registered at the end");
    check(Module_UnInitialize(module) == ORVN_OK, "stop", 0);
    printf("%s: switch, %d failures\n", failures ? "FAILED" : "PASSED", failures);
    return failures ? 1 : 0;
}

int main(void)
{
    OrvnModule* module = Module_Create();
    IniData* settings = Ini_GetDefault();
    const char* password = env("ORVANE_HOST_PASSWORD");
    const long port = strtol(env("ORVANE_HOST_PORT"), NULL, 10);
    const long tlsPort = strtol(env("ORVANE_HOST_TLS_PORT"), NULL, 10);
    const char* localPorts = env("ORVANE_HOST_LOCAL_PORTS");
    char wrongPassword[80];
    long local[4];
    int registered[3];
    int wrong;
    int count = 0;
    int i;
    char* next;
    uint8_t state = 0;

    for (i = 0; i < 4; ++i) {
        local[i] = strtol(localPorts, &next, 10);
        localPorts = next;
    }
    Ini_SetHomeFolder(settings, env("ORVANE_HOST_HOME"));
    Ini_SetBrandName(settings, "Registering Host");
    if (getenv("ORVANE_HOST_LOG_LEVEL"))
        Ini_SetLogLevelFile(settings, (int32_t)strtol(getenv("ORVANE_HOST_LOG_LEVEL"), NULL, 10));
    if (Module_Initialize(module, settings) != ORVN_OK) {
        printf("FAIL start\n");
        return 1;
    }
    check(setEventSink(module) == ORVN_OK, "event sink set", 0);
    if (getenv("ORVANE_HOST_SCENARIO") && strcmp(getenv("ORVANE_HOST_SCENARIO"), "restart") == 0)
        return restartScenario(module, password, port, local[1]);
    if (getenv("ORVANE_HOST_SCENARIO") && strcmp(getenv("ORVANE_HOST_SCENARIO"), "switch") == 0)
        return switchScenario(module, password, port, local);

    registered[count++] = addAccount(module, "alice", password, ORVN_TRANSPORT_UDP, port, local[0], NULL);
    registered[count++] = addAccount(module, "bob", password, ORVN_TRANSPORT_TCP, port, local[1], NULL);
    if (tlsPort != 0)
        registered[count++] =
            addAccount(module, "carol", password, ORVN_TRANSPORT_TLS, tlsPort, local[2], env("ORVANE_HOST_CA"));
    snprintf(wrongPassword, sizeof wrongPassword, "not-%s", password);
    wrong = addAccount(module, "dave", wrongPassword, ORVN_TRANSPORT_TCP, port, local[3], NULL);

    for (i = 0; i < count; ++i) {
        check(waitFor(registered[i], ORVN_REG_SUCCEEDED, 20), "registered event", seen[registered[i]].accId);
        check(strncmp(seen[registered[i]].response, "200", 3) == 0, "the registrar's 200 in the event",
              seen[registered[i]].accId);
        expectRegState(module, registered[i], ORVN_REG_SUCCEEDED, "registered by Account_GetRegState");
    }
    check(waitFor(wrong, ORVN_REG_FAILED, 20), "failure event", seen[wrong].accId);
    check(strstr(seen[wrong].response, "403") != NULL, "the registrar's 403 in the failure event",
          seen[wrong].accId);
    expectRegState(module, wrong, ORVN_REG_FAILED, "failed by Account_GetRegState");

    for (i = 0; i < count; ++i) {
        check(Account_Unregister(module, seen[registered[i]].accId) == ORVN_OK, "unregister",
              seen[registered[i]].accId);
        check(waitFor(registered[i], ORVN_REG_REMOVED, 20), "removed event", seen[registered[i]].accId);
        expectRegState(module, registered[i], ORVN_REG_REMOVED, "removed by Account_GetRegState");
    }
    for (i = 0; i < accounts; ++i) {
        check(Account_Delete(module, seen[i].accId) == ORVN_OK, "delete", seen[i].accId);
        check(Account_GetRegState(module, seen[i].accId, &state) == ORVN_ERR_ACCOUNT_NOT_FOUND, "gone after delete",
              seen[i].accId);
    }
    check(Module_UnInitialize(module) == ORVN_OK, "stop", 0);
    check(Account_GetRegState(module, seen[0].accId, &state) == ORVN_ERR_NOT_INITIALIZED, "stopped", 0);
    printf("%s: %d accounts, %d failures\n", failures ? "FAILED" : "PASSED", accounts, failures);
    return failures ? 1 : 0;
}
