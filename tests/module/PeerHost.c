/*
 * A second host of the library in its own process, for tests that need two
 * modules (the module is one per process). It registers one account at the
 * given server and answers every MESSAGE it receives with a MESSAGE
 * "echo:<body>" to the reply-to extension. Every event goes to stdout as one
 * line; it stops when the stop file appears (or after two minutes).
 *
 * usage: orvane_peer_host <home> <server host:port> <extension> <local port> <reply-to> <stop file>
 */
#define _POSIX_C_SOURCE 200809L
#include "orvane.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static OrvnModule* module;
static uint32_t account;
static const char* replyTo;

static void onRegState(uint32_t accId, int32_t state, const char* response)
{
    printf("reg %u %d %s\n", accId, state, response);
}

static void onMessageIncoming(uint32_t msgId, uint32_t accId, const char* from, const char* body)
{
    char reply[512];
    uint32_t id = 0;
    int32_t rc;
    MsgData* msg = Msg_GetDefault();
    printf("incoming %u %u %s %s\n", msgId, accId, from, body);
    snprintf(reply, sizeof reply, "echo:%s", body);
    Msg_SetExtension(msg, replyTo);
    Msg_SetAccountId(msg, (int32_t)account);
    Msg_SetBody(msg, reply);
    rc = Message_Send(module, msg, &id);
    printf("send %d %u\n", rc, id);
}

static void onMessageSent(uint32_t msgId, bool success, const char* response)
{
    printf("sent %u %d %s\n", msgId, success ? 1 : 0, response);
}

int main(int argc, char** argv)
{
    IniData* ini;
    AccData* acc;
    int rc;
    int waited;
    if (argc != 7) {
        fprintf(stderr, "usage: %s home server extension port reply-to stop-file\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    replyTo = argv[5];
    module = Module_Create();
    ini = Ini_GetDefault();
    Ini_SetHomeFolder(ini, argv[1]);
    Ini_SetBrandName(ini, "peer");
    Ini_SetDmpOnUnhandledExc(ini, 0);
    rc = Module_Initialize(module, ini);
    if (rc != 0) {
        printf("init %d\n", rc);
        return 1;
    }
    Callback_SetAccountRegState(module, onRegState);
    Callback_SetMessageIncoming(module, onMessageIncoming);
    Callback_SetMessageSentState(module, onMessageSent);

    acc = Acc_GetDefault();
    Acc_SetSipServer(acc, argv[2]);
    Acc_SetSipExtension(acc, argv[3]);
    Acc_SetTranspBindAddr(acc, "127.0.0.1");
    Acc_SetTranspPort(acc, atoi(argv[4]));
    Acc_SetExpireTime(acc, 60);
    rc = Account_Add(module, acc, &account);
    printf("account %d %u\n", rc, account);

    for (waited = 0; waited < 120000 && access(argv[6], F_OK) != 0; waited += 20) {
        const struct timespec tick = {0, 20 * 1000 * 1000};
        nanosleep(&tick, NULL);
    }
    rc = Module_UnInitialize(module);
    printf("stopped %d\n", rc);
    return rc == 0 ? 0 : 1;
}
