// Calls through the host's operations of a started module against sipp on
// loopback: the call legs are real participants over a media side with fixed
// SDP, so the whole road from the exports to the wire and back to the host's
// callbacks runs, and the events each call gives the host are checked in
// order, each once.

#include "ModuleCallFixture.h"
#include "support/SwitchReports.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>

namespace {

using callback_test::Host;
using module_call_test::ModuleCalls;
using module_call_test::scenario;
using namespace std::chrono_literals;
using namespace orvane::testsupport;

// sipp calls; the host answers from inside its incoming-call callback; sipp
// hangs up.
TEST_F(ModuleCalls, AnIncomingCallIsAnsweredFromTheCallbackAndEndsOnceForTheHost)
{
    std::atomic<uint32_t> answered{0};
    std::atomic<int32_t> answerCode{1};
    callback_test::HookScope hookScope;
    Host::get().setHook([&](const std::string& call) {
        if (call.rfind("onCallIncoming(", 0) != 0)
            return;
        answered = callIdOf(call);
        // A wrong-state request first: the call is not connected yet.
        EXPECT_EQ(module.hold(answered), ORVN_ERR_CALL_NOT_CONNECTED);
        answerCode = module.accept(answered, 0);
    });
    SippOptions options;
    options.scenario = scenario("uac_answered.xml");
    options.remotePort = port;
    options.timeout = 15s;
    Sipp sipp(options, &logs);
    const int exit = sipp.run();
    ASSERT_EQ(exit, 0) << sipp.errors() << sipp.messages();
    ASSERT_TRUE(waitForPrefix("onCallTerminated(")) << toldText();
    const uint32_t id = answered;
    ASSERT_NE(id, 0u);
    EXPECT_EQ(answerCode, ORVN_OK);
    EXPECT_EQ(namesFor(id),
              (std::vector<std::string>{"onCallIncoming", "onCallSwitched", "onCallConnected", "onCallTerminated"}))
        << toldText();
    // Display addresses without a display name stand alone.
    EXPECT_EQ(told.front(), "onCallIncoming(" + std::to_string(id) + "," + std::to_string(account) +
                                ",0,sip:bob@127.0.0.1:" + std::to_string(sipp.localPort()) +
                                ",sip:alice@127.0.0.1:" + std::to_string(port) + ")");
    // The host hears the end once; afterwards the call is gone for every
    // request.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (module.bye(id) != ORVN_ERR_CALL_NOT_FOUND && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(module.bye(id), ORVN_ERR_CALL_NOT_FOUND);
    EXPECT_EQ(module.accept(id, 0), ORVN_ERR_CALL_NOT_FOUND);
    uint32_t length = 5;
    EXPECT_EQ(module.getSipHeader(id, "From", nullptr, &length), ORVN_ERR_CALL_NOT_FOUND);
    EXPECT_EQ(length, 0u);
    std::this_thread::sleep_for(200ms);
    for (auto& call : Host::get().takeCalls())
        told.push_back(std::move(call));
    EXPECT_EQ(namesFor(id).size(), 4u) << toldText();
}

// The host calls sipp, which rings and answers; the host hangs up.
TEST_F(ModuleCalls, AnOutgoingCallRingsConnectsAndIsHungUpByTheHost)
{
    SippOptions options;
    options.scenario = scenario("uas_ring_answer.xml");
    options.timeout = 15s;
    Sipp sipp(options, &logs);
    sipp.start();
    ASSERT_TRUE(sipp.waitListening());
    auto* d = new DestData;
    d->extension = "sip:bob@127.0.0.1:" + std::to_string(sipp.localPort());
    d->accountId = account;
    uint32_t id = 0;
    ASSERT_EQ(module.invite(d, &id), ORVN_OK);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(waitForPrefix("onCallConnected(" + std::to_string(id) + ",")) << toldText();
    // The last message of the call is the 200 that connected it.
    char buffer[64] = {};
    uint32_t length = sizeof buffer - 1;
    ASSERT_EQ(module.getSipHeader(id, "Content-Type", buffer, &length), ORVN_OK);
    EXPECT_EQ(std::string(buffer, length), "application/sdp");
    uint8_t hold = 9;
    EXPECT_EQ(module.getHoldState(id, &hold), ORVN_OK);
    EXPECT_EQ(hold, 0);
    EXPECT_EQ(module.accept(id, 0), ORVN_ERR_CALL_NOT_INCOMING);
    ASSERT_EQ(module.bye(id), ORVN_OK);
    EXPECT_EQ(sipp.wait(), 0) << sipp.errors() << sipp.messages();
    ASSERT_TRUE(waitForPrefix("onCallTerminated(" + std::to_string(id) + ",")) << toldText();
    EXPECT_EQ(switchReportsAsOneFirst(namesFor(id)), (std::vector<std::string>{"onCallSwitched", "onCallProceeding", "onCallConnected",
                                                      "onCallTerminated"}))
        << toldText();
    EXPECT_NE(toldText().find("onCallProceeding(" + std::to_string(id) + ",180 Ringing)"), std::string::npos)
        << toldText();
}

// The peer sends a digit by INFO; the host holds on hearing it, resumes on
// the held report and answers with a digit by INFO; the peer hangs up.
TEST_F(ModuleCalls, DtmfByInfoAndHoldAndResumeReachTheHostInOrder)
{
    std::atomic<uint32_t> callId{0};
    std::vector<int32_t> codes; // the callback thread's, read after the end
    callback_test::HookScope hookScope;
    Host::get().setHook([&](const std::string& call) {
        if (call.rfind("onCallIncoming(", 0) == 0) {
            callId = callIdOf(call);
            codes.push_back(module.accept(callId, 0));
        } else if (call.rfind("onCallDtmfReceived(", 0) == 0) {
            codes.push_back(module.hold(callId));
            codes.push_back(module.hold(callId)); // before the report: still holding
        } else if (call == "onCallHeld(" + std::to_string(callId) + ",1)") {
            codes.push_back(module.muteMic(callId, 1)); // held: not connected
            codes.push_back(module.hold(callId));       // held here: resumes
        } else if (call == "onCallHeld(" + std::to_string(callId) + ",0)") {
            codes.push_back(module.sendDtmf(callId, "x1", 100, 50, 1));
        }
    });
    SippOptions options;
    options.scenario = scenario("uac_info_then_held.xml");
    options.remotePort = port;
    options.timeout = 20s;
    Sipp sipp(options, &logs);
    ASSERT_EQ(sipp.run(), 0) << sipp.errors() << sipp.messages();
    ASSERT_TRUE(waitForPrefix("onCallTerminated(")) << toldText();
    const uint32_t id = callId;
    EXPECT_EQ(namesFor(id), (std::vector<std::string>{"onCallIncoming", "onCallSwitched", "onCallConnected",
                                                      "onCallDtmfReceived", "onCallHeld", "onCallHeld",
                                                      "onCallTerminated"}))
        << toldText();
    const std::string text = toldText();
    const std::string n = std::to_string(id);
    EXPECT_NE(text.find("onCallDtmfReceived(" + n + ",5)"), std::string::npos) << text;
    EXPECT_LT(text.find("onCallHeld(" + n + ",1)"), text.find("onCallHeld(" + n + ",0)")) << text;
    EXPECT_EQ(codes, (std::vector<int32_t>{ORVN_OK, ORVN_OK, ORVN_ERR_ALREADY_HOLDING, ORVN_ERR_CALL_NOT_CONNECTED,
                                           ORVN_OK, ORVN_OK}));
}

// A callee that challenges the INVITE: the account's credentials answer it,
// and the challenge's nonce is the host's to read while the call lasts.
TEST_F(ModuleCalls, TheNonceOfAChallengedCallIsTheHostsToRead)
{
    auto* update = new AccData;
    update->sipAuthId.set("alice");
    update->sipPassword.set("secret");
    ASSERT_EQ(module.accUpdate(update, account), ORVN_OK);
    SippOptions options;
    options.scenario = scenario("uas_challenge_ring_answer.xml");
    options.timeout = 15s;
    Sipp sipp(options, &logs);
    sipp.start();
    ASSERT_TRUE(sipp.waitListening());
    auto* d = new DestData;
    d->extension = "sip:bob@127.0.0.1:" + std::to_string(sipp.localPort());
    d->accountId = account;
    uint32_t id = 0;
    ASSERT_EQ(module.invite(d, &id), ORVN_OK);
    ASSERT_TRUE(waitForPrefix("onCallConnected(" + std::to_string(id) + ",")) << toldText();
    uint32_t length = 0;
    ASSERT_EQ(module.getNonce(id, nullptr, &length), ORVN_OK);
    EXPECT_EQ(length, 17u);
    char nonce[32] = {};
    length = sizeof nonce;
    ASSERT_EQ(module.getNonce(id, nonce, &length), ORVN_OK);
    EXPECT_EQ(std::string(nonce, length), "orvane-nonce-4711");
    ASSERT_EQ(module.bye(id), ORVN_OK);
    EXPECT_EQ(sipp.wait(), 0) << sipp.errors() << sipp.messages();
    ASSERT_TRUE(waitForPrefix("onCallTerminated(" + std::to_string(id) + ",")) << toldText();
}

class ModuleCallsExternalRinger : public ModuleCalls {
protected:
    void configure(IniData& ini) override { ini.useExternalRinger = 1; }
};

// The caller gives up before the host answers: the host rings with its own
// ringer (it is told to start and to stop), hears the call end once, and the
// call is gone for its requests.
TEST_F(ModuleCallsExternalRinger, ACallerThatCancelsRingsTheHostsRingerAndEndsOnce)
{
    SippOptions options;
    options.scenario = scenario("uac_cancel_after_ringing.xml");
    options.remotePort = port;
    options.timeout = 15s;
    Sipp sipp(options, &logs);
    ASSERT_EQ(sipp.run(), 0) << sipp.errors() << sipp.messages();
    ASSERT_TRUE(waitForPrefix("onCallTerminated(")) << toldText();
    ASSERT_TRUE(waitForPrefix("onRingerState(0)")) << toldText();
    const uint32_t id = callIdOf(told.front());
    // The switch report may come before or after the end: the end may
    // overtake the mixer switch that the incoming call asked for.
    std::vector<std::string> names = namesFor(id);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "onCallIncoming") << toldText();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"onCallIncoming", "onCallSwitched", "onCallTerminated"}))
        << toldText();
    std::vector<std::string> ringer;
    for (const auto& call : told)
        if (call.rfind("onRingerState(", 0) == 0)
            ringer.push_back(call);
    EXPECT_EQ(ringer, (std::vector<std::string>{"onRingerState(1)", "onRingerState(0)"})) << toldText();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (module.accept(id, 0) != ORVN_ERR_CALL_NOT_FOUND && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(module.accept(id, 0), ORVN_ERR_CALL_NOT_FOUND);
}

class ModuleCallsWithTheEngine : public ModuleCalls {
protected:
    bool testLegs() const override { return false; }
};

// The product's call legs over the media engine: the host answers a caller
// that offers PCMU without ICE, the call connects and ends once.
TEST_F(ModuleCallsWithTheEngine, AnIncomingCallIsAnsweredByTheEngineAndEndsOnce)
{
    std::atomic<uint32_t> answered{0};
    callback_test::HookScope hookScope;
    Host::get().setHook([&](const std::string& call) {
        if (call.rfind("onCallIncoming(", 0) == 0) {
            answered = callIdOf(call);
            module.accept(answered, 0);
        }
    });
    SippOptions options;
    options.scenario = scenario("uac_answered.xml");
    options.remotePort = port;
    options.timeout = 15s;
    Sipp sipp(options, &logs);
    ASSERT_EQ(sipp.run(), 0) << sipp.errors() << sipp.messages();
    ASSERT_TRUE(waitForPrefix("onCallTerminated(")) << toldText();
    EXPECT_EQ(namesFor(answered),
              (std::vector<std::string>{"onCallIncoming", "onCallSwitched", "onCallConnected", "onCallTerminated"}))
        << toldText();
}

// A call whose offer the engine cannot answer (only a codec we lack): the
// host was told of it and answered, so it must also hear that it ended.
TEST_F(ModuleCallsWithTheEngine, ACallRefusedWhileItsAnswerIsBuiltEndsOnceForTheHost)
{
    const std::string refused = "<recv response=\"488\"/>";
    const std::string file = scenarioWith(
        "uac_media_refused.xml", "refused.xml",
        {{"@MEDIA@", "m=audio [media_port] RTP/AVP 18\na=rtpmap:18 G729/8000"},
         // The module rings before the host answers.
         {refused, "<recv response=\"180\" optional=\"true\"/>" + refused}});

    std::atomic<uint32_t> answered{0};
    callback_test::HookScope hookScope;
    Host::get().setHook([&](const std::string& call) {
        if (call.rfind("onCallIncoming(", 0) == 0) {
            answered = callIdOf(call);
            module.accept(answered, 0);
        }
    });
    SippOptions options;
    options.scenario = file;
    options.remotePort = port;
    options.timeout = 15s;
    Sipp sipp(options, &logs);
    ASSERT_EQ(sipp.run(), 0) << sipp.errors() << sipp.messages();
    ASSERT_TRUE(waitForPrefix("onCallTerminated(")) << toldText();
    const auto names = namesFor(answered);
    ASSERT_FALSE(names.empty()) << toldText();
    EXPECT_EQ(names.front(), "onCallIncoming") << toldText();
    EXPECT_EQ(std::count(names.begin(), names.end(), "onCallTerminated"), 1) << toldText();
    EXPECT_EQ(names.back(), "onCallTerminated") << toldText();
}

class ModuleCallsWithSdes : public ModuleCallsWithTheEngine {
protected:
    void configure(IniData& ini) override { ini.logLevelFile = 0; }
    void configureAccount(AccData& account) override { account.secureMediaMode.set(1); }
};

// The SDES keys of both sides travel in SDP bodies, which the module logs at
// its most verbose level: neither key may reach the log file.
TEST_F(ModuleCallsWithSdes, NeitherSidesKeyReachesTheLogFile)
{
    const std::string peerKey = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    const std::string file = scenarioWith(
        "uac_media_answered.xml", "sdes.xml",
        {{"@MEDIA@",
          "m=audio [media_port] RTP/SAVP 0\na=rtpmap:0 PCMU/8000\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + peerKey}});

    callback_test::HookScope hookScope;
    Host::get().setHook([&](const std::string& call) {
        if (call.rfind("onCallIncoming(", 0) == 0)
            module.accept(callIdOf(call), 0);
    });
    SippOptions options;
    options.scenario = file;
    options.remotePort = port;
    options.timeout = 15s;
    Sipp sipp(options, &logs);
    ASSERT_EQ(sipp.run(), 0) << sipp.errors() << sipp.messages();
    ASSERT_TRUE(waitForPrefix("onCallTerminated(")) << toldText();

    const std::string trace = sipp.messages();
    const std::string inlineMark = "inline:";
    const auto answerAt = trace.find("SIP/2.0 200");
    ASSERT_NE(answerAt, std::string::npos) << trace;
    const auto ourKeyAt = trace.find(inlineMark, answerAt);
    ASSERT_NE(ourKeyAt, std::string::npos) << "the answer carries our key\n" << trace;
    const std::string ourKey = trace.substr(ourKeyAt + inlineMark.size(), 40);

    EXPECT_EQ(module.unInitialize(), ORVN_OK);
    stopped = true;
    std::string logText;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        if (entry.path().extension() == ".log") {
            std::ifstream in(entry.path());
            logText.append(std::istreambuf_iterator<char>(in), {});
        }
    ASSERT_NE(logText.find("m=audio"), std::string::npos) << "SDP bodies are logged at this level\n" << logText.substr(0, 3000);
    EXPECT_EQ(logText.find(peerKey), std::string::npos);
    EXPECT_EQ(logText.find(ourKey), std::string::npos);
}

} // namespace
