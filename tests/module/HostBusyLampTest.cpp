// Busy lamp between hosts of the library, each in its own process
// (tests/module/CallHost.c), through kamailio's presence server on loopback:
// alice watches bob's extension (dialog event package) while bob takes a
// real call from carol, and sees bob idle, ringing, in the call and free
// again as NOTIFY bodies; ending the watch ends it on the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/HostProcess.h"
#include "support/Kamailio.h"
#include "support/KamailioHosts.h"

namespace {

using namespace std::chrono_literals;
using orvane::testsupport::HostProcess;
using orvane::testsupport::HostReply;
using orvane::testsupport::hostWords;
using orvane::testsupport::Kamailio;
using orvane::testsupport::KamailioHosts;
using orvane::testsupport::KamailioOptions;

class HostBusyLamp : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Kamailio::binary())
            GTEST_SKIP() << Kamailio::kMissing;
        if (!Kamailio::presenceModules())
            GTEST_SKIP() << Kamailio::kPresenceMissing;
        KamailioOptions o;
        o.tcp = false;
        o.presence = true;
        registrar = std::make_unique<KamailioHosts>(o, std::vector<std::string> {});
        alice = startHost("alice");
        bob = startHost("bob");
        carol = startHost("carol");
    }

    void TearDown() override
    {
        for (auto* host : { alice.get(), bob.get(), carol.get() }) {
            if (!host)
                continue;
            auto status = host->stop();
            // A sanitizer that found a fault (a leak at exit included) fails the exit.
            EXPECT_TRUE(status.success()) << host->name() << ": " << status.describe() << "\n" << host->transcript();
        }
    }

    std::unique_ptr<HostProcess> startHost(const std::string& user)
    {
        return registrar->startHost(ORVANE_CALL_HOST, user, { { "audiocodecs", "pcmu" }, { "expire", "300" } });
    }

    // The next NOTIFY body of subscription `id` that holds `part`.
    std::optional<std::string> notifyWith(unsigned long id, const std::string& part)
    {
        const std::string start = "onSubscriptionState " + std::to_string(id) + " 1 ";
        return alice->waitFor(
            [&](const std::string& line) { return line.rfind(start, 0) == 0 && line.find(part) != std::string::npos; },
            15s);
    }

    std::string all()
    {
        return alice->transcript() + bob->transcript() + carol->transcript() + registrar->kamailio().log();
    }

    std::unique_ptr<KamailioHosts> registrar;
    std::unique_ptr<HostProcess> alice;
    std::unique_ptr<HostProcess> bob;
    std::unique_ptr<HostProcess> carol;
};

TEST_F(HostBusyLamp, TheWatcherSeesTheWatchedHostsCallFromIdleToTerminated)
{
    ASSERT_TRUE(alice && bob && carol);
    const HostReply watch = alice->command("subscribe bob");
    ASSERT_EQ(watch.result, 0) << watch.line;
    const unsigned long id = watch.value;
    const std::string sid = std::to_string(id);
    ASSERT_TRUE(alice->waitFor("onSubscriptionState " + sid + " 0 ", 10s)) << all();

    // Idle: bob's dialog-info document without an early or confirmed dialog.
    const auto idle = notifyWith(id, "dialog-info");
    ASSERT_TRUE(idle) << all();
    EXPECT_NE(idle->find("bob@127.0.0.1"), std::string::npos) << *idle;
    EXPECT_EQ(idle->find("<state>early</state>"), std::string::npos) << *idle;
    EXPECT_EQ(idle->find("<state>confirmed</state>"), std::string::npos) << *idle;

    // Ringing: carol calls bob, who has not answered yet.
    const HostReply call = carol->command("call bob");
    ASSERT_EQ(call.result, 0) << call.line;
    const auto incoming = bob->waitFor("onCallIncoming ", 10s);
    ASSERT_TRUE(incoming) << all();
    const std::string bobCall = hostWords(*incoming).at(1);
    ASSERT_TRUE(carol->waitFor("onCallProceeding " + std::to_string(call.value), 10s)) << all();
    EXPECT_TRUE(notifyWith(id, "<state>early</state>")) << all();

    // In the call: bob answers.
    ASSERT_EQ(bob->command("answer " + bobCall).result, 0);
    ASSERT_TRUE(carol->waitFor("onCallConnected " + std::to_string(call.value), 10s)) << all();
    EXPECT_TRUE(notifyWith(id, "<state>confirmed</state>")) << all();

    // Free again: bob hangs up (his BYE goes by the server's Record-Route).
    ASSERT_EQ(bob->command("hangup " + bobCall).result, 0);
    ASSERT_TRUE(carol->waitFor("onCallTerminated " + std::to_string(call.value), 10s)) << all();
    EXPECT_TRUE(notifyWith(id, "<state>terminated</state>")) << all();

    // Ending the watch: un-SUBSCRIBE, the server's terminating NOTIFY (its
    // body first), then the terminated report, long before any time-out.
    alice->skipToEnd();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(alice->command("unsubscribe " + sid).result, 0);
    const auto ended = alice->waitFor("onSubscriptionState " + sid + " 2", 15s);
    ASSERT_TRUE(ended) << all();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the server's final NOTIFY, not a time-out";
    const auto lines = alice->lines();
    std::size_t asked = lines.size();
    std::size_t report = 0;
    bool finalBody = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("rc unsubscribe ", 0) == 0 && asked == lines.size())
            asked = i;
        if (lines[i].rfind("onSubscriptionState " + sid + " 2", 0) == 0)
            report = i;
        if (i > asked && report == 0 && lines[i].rfind("onSubscriptionState " + sid + " 1 ", 0) == 0)
            finalBody = true;
    }
    EXPECT_TRUE(finalBody) << "the terminating NOTIFY's body comes before the report\n" << all();
    EXPECT_EQ(alice->command("unsubscribe " + sid).result, 0) << "an id already gone is no fault";
}

} // namespace
