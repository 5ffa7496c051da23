// Transfers through the exported call operations of a started module
// against sipp on loopback: the host's blind transfer with each way its
// REFER can end, a REFER of the peer inside the call (the host is told of
// the new call, which takes the old one's place), and a REFER outside any
// call, which the host is never asked about. Each ends with every call leg
// gone (the fixture checks that).

#include "ModuleCallFixture.h"
#include "support/SwitchReports.h"

#include <algorithm>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using callback_test::Host;
using module_call_test::ModuleCalls;
using module_call_test::scenario;
using namespace std::chrono_literals;
using namespace orvane::testsupport;

class ModuleTransfers : public ModuleCalls {
protected:
    // One NOTIFY of the transfer target's progress and the 200 it gets.
    static std::string transferNotify(int cseq, const std::string& state, const std::string& frag)
    {
        return "  <send retrans=\"500\"><![CDATA[\n\n"
               "      NOTIFY [$contact] SIP/2.0\n"
               "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "      From: <sip:bob@[local_ip]:[local_port]>;tag=[pid]u[call_number]\n"
               "      To: <sip:alice@[remote_ip]:[remote_port]>[$totag]\n"
               "      Call-ID: [call_id]\n"
               "      CSeq: " +
               std::to_string(cseq) +
               " NOTIFY\n"
               "      Max-Forwards: 70\n"
               "      Contact: <sip:bob@[local_ip]:[local_port]>\n"
               "      Event: refer;id=[$refercseq]\n"
               "      Subscription-State: " +
               state +
               "\n"
               "      Content-Type: message/sipfrag;version=2.0\n"
               "      Content-Length: [len]\n\n"
               "      " +
               frag + "\n\n    ]]></send>\n  <recv response=\"200\"/>\n";
    }

    void answerEveryIncomingCall(std::atomic<uint32_t>& callId)
    {
        Host::get().setHook([this, &callId](const std::string& call) {
            if (call.rfind("onCallIncoming(", 0) != 0)
                return;
            callId = callIdOf(call);
            Call_Accept(&module, callId, 0);
        });
    }

    // The mixer's switch to an incoming call is posted as the host is told
    // of it, so the host's answer can connect the call before the switch
    // reports. What holds is one switch, counted right after the call came.
    std::vector<std::string> namesWithSwitchSecond(uint32_t callId) const
    {
        std::vector<std::string> names = switchReportsAsOneFirst(namesFor(callId));
        if (names.size() > 1 && names[0] == "onCallSwitched")
            std::swap(names[0], names[1]);
        return names;
    }

    // The calls the host was told of that name `callId` in any argument.
    std::vector<std::string> toldAbout(uint32_t callId) const
    {
        std::vector<std::string> out;
        const std::string id = std::to_string(callId);
        for (const auto& call : told) {
            std::string args = "," + call.substr(call.find('(') + 1);
            args.back() = ',';
            if (args.find("," + id + ",") != std::string::npos)
                out.push_back(call);
        }
        return out;
    }
};

// sipp calls the host, which answers and transfers it blind to carol. The
// REFER is accepted and notified, refused, notified as failed, or its
// subscription ends without a final status: the host hears the outcome
// once; a success ends the call, a failure leaves it to the host.
TEST_F(ModuleTransfers, BlindTransferOutcomesReachTheHost)
{
    const std::string active = "active;expires=60";
    const std::string done = "terminated;reason=noresource";
    struct Row {
        const char* name;
        const char* answer;
        std::vector<std::pair<std::string, std::string>> notifies;
        uint32_t status; // of the transfer event
    };
    const std::vector<Row> rows = {
        {"trying, ringing, 200", "202",
         {{active, "SIP/2.0 100 Trying"}, {active, "SIP/2.0 180 Ringing"}, {done, "SIP/2.0 200 OK"}},
         0},
        {"REFER refused", "403", {}, 403},
        {"busy target", "202", {{active, "SIP/2.0 100 Trying"}, {done, "SIP/2.0 486 Busy Here"}}, 486},
        {"subscription ended early", "202", {{done, "SIP/2.0 100 Trying"}}, 408},
    };
    std::atomic<uint32_t> callId{0};
    callback_test::HookScope hookScope;
    answerEveryIncomingCall(callId);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        told.clear();
        callId = 0;
        std::string notifies;
        int cseq = 2;
        for (const auto& [state, frag] : row.notifies)
            notifies += transferNotify(cseq++, state, frag);
        SippOptions options;
        options.scenario = scenarioWith("uac_refer_answered.xml", "refer-" + std::to_string(&row - rows.data()) + ".xml",
                                        {{"@ANSWER@", row.answer}, {"@NOTIFIES@", notifies}});
        options.remotePort = port;
        options.timeout = 15s;
        options.name = "caller" + std::to_string(&row - rows.data());
        Sipp sipp(options, &logs);
        sipp.start();
        ASSERT_TRUE(waitForPrefix("onCallConnected(")) << toldText() << sipp.report();
        const uint32_t id = callId;
        ASSERT_EQ(Call_TransferBlind(&module, id, "carol"), ORVN_OK);
        EXPECT_EQ(Call_TransferBlind(&module, id, "carol"), ORVN_ERR_REFER_PENDING);
        ASSERT_TRUE(waitForPrefix("onCallTransferred(" + std::to_string(id) + ",")) << toldText() << sipp.report();
        if (row.status != 0) {
            EXPECT_EQ(Call_Bye(&module, id), ORVN_OK); // a failed transfer leaves the call up
        }
        EXPECT_EQ(sipp.wait(), 0) << sipp.report();
        ASSERT_TRUE(waitForPrefix("onCallTerminated(" + std::to_string(id) + ",")) << toldText();
        EXPECT_EQ(namesWithSwitchSecond(id), (std::vector<std::string>{"onCallIncoming", "onCallSwitched",
                                                                       "onCallConnected", "onCallTransferred",
                                                                       "onCallTerminated"}))
            << toldText();
        EXPECT_NE(toldText().find("onCallTransferred(" + std::to_string(id) + "," + std::to_string(row.status) + ")"),
                  std::string::npos)
            << toldText();
    }
}

// sipp calls the host and, once answered, refers it to carol (a second
// sipp), with and without the REFER's subscription. The host is told of
// the new call with the Refer-To before the new call's progress; the new
// call connects, the old one ends, and the host hangs up the new one.
TEST_F(ModuleTransfers, ReferInTheCallGivesTheHostARelatedCall)
{
    std::atomic<uint32_t> callId{0};
    callback_test::HookScope hookScope;
    answerEveryIncomingCall(callId);
    for (const bool subscription : {true, false}) {
        SCOPED_TRACE(subscription ? "with subscription" : "Refer-Sub: false");
        told.clear();
        SippOptions targetOptions;
        targetOptions.scenario = scenario("uas_ring_answer.xml");
        targetOptions.timeout = 20s;
        targetOptions.name = subscription ? "carol-sub" : "carol-nosub";
        Sipp target(targetOptions, &logs);
        target.start();
        ASSERT_TRUE(target.waitListening());
        SippOptions options;
        options.scenario = scenario("uac_refers_in_call.xml");
        options.remotePort = port;
        options.timeout = 20s;
        options.name = subscription ? "bob-sub" : "bob-nosub";
        options.keys = {{"target_port", std::to_string(target.localPort())},
                        {"h1", subscription ? "X-Row: subscription" : "Refer-Sub: false"}};
        Sipp caller(options, &logs);
        caller.start();

        ASSERT_TRUE(waitForPrefix("onCallRedirected(")) << toldText() << caller.report();
        const uint32_t old = callId;
        std::string redirected;
        for (const auto& call : told)
            if (call.rfind("onCallRedirected(", 0) == 0)
                redirected = call;
        const std::string oldText = std::to_string(old);
        ASSERT_EQ(redirected.rfind("onCallRedirected(" + oldText + ",", 0), 0u) << redirected;
        const uint32_t related = static_cast<uint32_t>(std::stoul(redirected.substr(redirected.find(',') + 1)));
        ASSERT_NE(related, old);
        EXPECT_EQ(redirected, "onCallRedirected(" + oldText + "," + std::to_string(related) + ",sip:carol@127.0.0.1:" +
                                  std::to_string(target.localPort()) + ")");

        ASSERT_TRUE(waitForPrefix("onCallConnected(" + std::to_string(related) + ",")) << toldText();
        ASSERT_TRUE(waitForPrefix("onCallTerminated(" + oldText + ",")) << toldText();
        EXPECT_EQ(caller.wait(), 0) << caller.report();
        ASSERT_EQ(Call_Bye(&module, related), ORVN_OK);
        EXPECT_EQ(target.wait(), 0) << target.report();
        ASSERT_TRUE(waitForPrefix("onCallTerminated(" + std::to_string(related) + ",")) << toldText();

        EXPECT_EQ(namesWithSwitchSecond(old), (std::vector<std::string>{"onCallIncoming", "onCallSwitched",
                                                                        "onCallConnected", "onCallRedirected",
                                                                        "onCallTerminated"}))
            << toldText();
        // The new call is known to the host before anything else of it.
        const std::vector<std::string> aboutRelated = toldAbout(related);
        ASSERT_FALSE(aboutRelated.empty());
        EXPECT_EQ(aboutRelated.front(), redirected) << toldText();
        // The mixer goes to the new call at least twice: once as it connects
        // while the mixer's call is ending, once as that call's end picks the
        // next; how many more depends on how that end interleaves.
        std::vector<std::string> relatedNames = namesFor(related);
        const auto switches = std::count(relatedNames.begin(), relatedNames.end(), "onCallSwitched");
        EXPECT_GE(switches, 2) << toldText();
        relatedNames.erase(std::unique(relatedNames.begin(), relatedNames.end()), relatedNames.end());
        EXPECT_EQ(relatedNames, (std::vector<std::string>{"onCallProceeding", "onCallConnected", "onCallSwitched",
                                                          "onCallTerminated"}))
            << toldText();
        // Like the call it replaces, the new call has no video.
        EXPECT_NE(toldText().find("onCallConnected(" + std::to_string(related) + ",sip:alice@127.0.0.1,sip:carol@127.0.0.1:" +
                                  std::to_string(target.localPort()) + ",0)"),
                  std::string::npos)
            << toldText();
        // The next row starts with no call of this one left in the registry.
        for (const uint32_t id : {old, related}) {
            uint8_t held = 0;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (Call_GetHoldState(&module, id, &held) != ORVN_ERR_CALL_NOT_FOUND &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            EXPECT_EQ(Call_GetHoldState(&module, id, &held), ORVN_ERR_CALL_NOT_FOUND) << "call " << id << " is gone";
        }
    }
}

// A REFER outside any call, once its sender has answered the challenge:
// the host has no operation to take it up, so it is declined with 603 and
// the host is told nothing.
TEST_F(ModuleTransfers, ReferOutsideACallIsDeclinedWithoutTheHost)
{
    auto* update = new AccData;
    update->sipAuthId.set("alice");
    update->sipPassword.set("secret");
    ASSERT_EQ(Account_Update(&module, update, account), ORVN_OK);
    SippOptions options;
    options.scenario = scenarioWith(supportScenario("refer_auth.xml").c_str(), "ood-refer.xml", {{"@FINAL@", "603"}});
    options.remotePort = port;
    options.timeout = 10s;
    options.service = "alice";
    options.authUser = "alice";
    options.authPassword = "secret";
    Sipp sipp(options, &logs);
    ASSERT_EQ(sipp.run(), 0) << sipp.report();
    std::this_thread::sleep_for(300ms);
    for (auto& call : Host::get().takeCalls())
        told.push_back(std::move(call));
    EXPECT_TRUE(told.empty()) << toldText();
}

} // namespace
