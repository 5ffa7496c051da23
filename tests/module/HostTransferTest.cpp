// Three hosts, each a process of its own, registered at kamailio on
// loopback: A calls B, and B transfers A to C, blind and attended (B first
// calls C, then refers A to C with the Replaces of that call). The events
// each host is told are checked in order, and at the end A and C hear each
// other: each plays its own tone and records the other's.

#include "support/AudioHelpers.h"
#include "support/HostProcess.h"
#include "support/Kamailio.h"
#include "support/RecordedTone.h"
#include "support/SwitchReports.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace orvane::testsupport;
using namespace orvane::mediatest;

using Names = std::vector<std::string>;

constexpr double kToneOfA = 700.0;
constexpr double kToneOfC = 1100.0;

class HostTransfers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Kamailio::binary())
            GTEST_SKIP() << Kamailio::kMissing;
        KamailioOptions options;
        options.users = {{"a", "pa"}, {"b", "pb"}, {"c", "pc"}};
        options.tcp = false;
        kamailio = std::make_unique<Kamailio>(options);
        kamailio->start();
        for (double hz : {kToneOfA, kToneOfC})
            writeFile(files.path() + "/tone" + std::to_string(static_cast<int>(hz)) + ".mp3",
                      encodeMp3(sine(hz, 12000, 48000 * 20)));
        a = startHost("a", "pa");
        b = startHost("b", "pb");
        c = startHost("c", "pc");
    }

    void TearDown() override
    {
        for (auto* host : {&a, &b, &c}) {
            if (*host) {
                EXPECT_EQ((*host)->stop().code, 0) << (*host)->transcript();
            }
        }
    }

    std::unique_ptr<HostProcess> startHost(const std::string& user, const std::string& password)
    {
        auto host = std::make_unique<HostProcess>(ORVANE_CALL_HOST_PROGRAM, user);
        const HostReply started = host->start({{"server", "127.0.0.1:" + std::to_string(kamailio->port())},
                                               {"extension", user},
                                               {"password", password},
                                               {"bind", "127.0.0.1"},
                                               {"audiocodecs", "pcmu"}});
        EXPECT_EQ(started.result, 0) << host->transcript();
        EXPECT_TRUE(host->waitFor("onAccountRegState " + std::to_string(started.value) + " 0", 15s))
            << host->transcript();
        return host;
    }

    // The first line of `host` that starts with `prefix`, among all it has
    // printed, waiting up to `limit`.
    static std::optional<std::string> seen(HostProcess& host, const std::string& prefix,
                                           std::chrono::seconds limit = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const auto& line : host.lines())
                if (line.rfind(prefix, 0) == 0)
                    return line;
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
    }

    // The events of one call, each run of proceeding reports (the proxy's
    // 100 and the callee's 180) and of mixer switches as one.
    static Names eventsOf(HostProcess& host, unsigned long callId)
    {
        Names out;
        for (auto& name : host.callEvents(callId))
            if (out.empty() || out.back() != name || (name != "onCallProceeding" && name != "onCallSwitched"))
                out.push_back(std::move(name));
        return out;
    }

    static std::string tone(double hz) { return "tone" + std::to_string(static_cast<int>(hz)) + ".mp3"; }

    // The call id named by the event line that starts with `prefix`.
    static unsigned long idIn(const std::optional<std::string>& line, std::size_t word = 1)
    {
        if (!line)
            return 0;
        const auto words = hostWords(*line);
        return words.size() > word ? std::stoul(words[word]) : 0;
    }

    // `from` calls `to` (extension `ext`), which answers; both call ids.
    std::pair<unsigned long, unsigned long> connect(HostProcess& from, HostProcess& to, const std::string& ext)
    {
        const HostReply called = from.command("call " + ext);
        EXPECT_EQ(called.result, 0) << from.transcript();
        const unsigned long incoming = idIn(seen(to, "onCallIncoming "));
        EXPECT_NE(incoming, 0u) << to.transcript();
        EXPECT_EQ(to.command("answer " + std::to_string(incoming)).result, 0);
        EXPECT_TRUE(seen(from, "onCallConnected " + std::to_string(called.value) + " ")) << from.transcript();
        EXPECT_TRUE(seen(to, "onCallConnected " + std::to_string(incoming) + " ")) << to.transcript();
        return {called.value, incoming};
    }

    // A and C play their tones in calls `atA` and `atC` and record each
    // other; each recording holds the other's tone.
    void expectAudioBothWays(unsigned long atA, unsigned long atC)
    {
        const std::string recA = files.path() + "/heard-by-a.mp3";
        const std::string recC = files.path() + "/heard-by-c.mp3";
        EXPECT_EQ(a->command("play " + std::to_string(atA) + " " + files.path() + "/" + tone(kToneOfA) + " 1").result,
                  0);
        EXPECT_EQ(c->command("play " + std::to_string(atC) + " " + files.path() + "/" + tone(kToneOfC) + " 1").result,
                  0);
        EXPECT_EQ(a->command("record " + std::to_string(atA) + " " + recA).result, 0) << a->transcript();
        EXPECT_EQ(c->command("record " + std::to_string(atC) + " " + recC).result, 0) << c->transcript();
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(a->command("stoprecord " + std::to_string(atA)).result, 0);
        EXPECT_EQ(c->command("stoprecord " + std::to_string(atC)).result, 0);
        const RecordedTone heardByA = recordedTone(recA, kToneOfC);
        const RecordedTone heardByC = recordedTone(recC, kToneOfA);
        EXPECT_TRUE(heardByA.holds()) << heardByA.describe();
        EXPECT_TRUE(heardByC.holds()) << heardByC.describe();
    }

    std::string kamailioPort() const { return std::to_string(kamailio->port()); }

    TempDir files{"orvane-host-transfer"};
    std::unique_ptr<Kamailio> kamailio;
    std::unique_ptr<HostProcess> a;
    std::unique_ptr<HostProcess> b;
    std::unique_ptr<HostProcess> c;
};

TEST_F(HostTransfers, BlindTransferOfAToC)
{
    const auto [aToB, atB] = connect(*a, *b, "b");
    ASSERT_NE(aToB, 0u);
    ASSERT_EQ(b->command("transfer " + std::to_string(atB) + " c").result, 0) << b->transcript();

    const unsigned long aToC = idIn(seen(*a, "onCallRedirected " + std::to_string(aToB) + " "), 2);
    ASSERT_NE(aToC, 0u) << a->transcript();
    const unsigned long atC = idIn(seen(*c, "onCallIncoming "));
    ASSERT_NE(atC, 0u) << c->transcript();
    EXPECT_EQ(c->command("answer " + std::to_string(atC)).result, 0);
    ASSERT_TRUE(seen(*a, "onCallConnected " + std::to_string(aToC) + " ")) << a->transcript();
    ASSERT_TRUE(seen(*a, "onCallTerminated " + std::to_string(aToB) + " ")) << a->transcript();
    ASSERT_TRUE(seen(*b, "onCallTransferred " + std::to_string(atB) + " 0")) << b->transcript();
    ASSERT_TRUE(seen(*b, "onCallTerminated " + std::to_string(atB) + " ")) << b->transcript();

    expectAudioBothWays(aToC, atC);

    EXPECT_EQ(switchReportsAsOneFirst(eventsOf(*a, aToB)), (Names{"onCallSwitched", "onCallProceeding", "onCallConnected",
                                          "onCallRedirected", "onCallTerminated"}))
        << a->transcript();
    EXPECT_EQ(eventsOf(*b, atB),
              (Names{"onCallIncoming", "onCallSwitched", "onCallConnected", "onCallTransferred", "onCallTerminated"}))
        << b->transcript();
    EXPECT_EQ(eventsOf(*c, atC), (Names{"onCallIncoming", "onCallSwitched", "onCallConnected"})) << c->transcript();
    // A's new call: told of before its progress (the redirect names it),
    // then the mixer goes to it; an audio call, as the one it replaced.
    EXPECT_EQ(eventsOf(*a, aToC), (Names{"onCallProceeding", "onCallConnected", "onCallSwitched"})) << a->transcript();
    EXPECT_TRUE(seen(*a, "onCallConnected " + std::to_string(aToC) + " 0 ", 0s)) << a->transcript();
}

TEST_F(HostTransfers, AttendedTransferOfAToC)
{
    const auto [aToB, atB] = connect(*a, *b, "b");
    ASSERT_NE(aToB, 0u);
    const auto [bToC, atC] = connect(*b, *c, "c");
    ASSERT_NE(bToC, 0u);
    ASSERT_EQ(b->command("attended " + std::to_string(atB) + " " + std::to_string(bToC)).result, 0)
        << b->transcript();

    // A calls C with the Replaces of B's call to C: C takes it at once.
    const unsigned long aToC = idIn(seen(*a, "onCallRedirected " + std::to_string(aToB) + " "), 2);
    ASSERT_NE(aToC, 0u) << a->transcript();
    const unsigned long replacing = idIn(seen(*c, "onCallRedirected " + std::to_string(atC) + " "), 2);
    ASSERT_NE(replacing, 0u) << c->transcript();
    ASSERT_TRUE(seen(*a, "onCallConnected " + std::to_string(aToC) + " ")) << a->transcript();
    ASSERT_TRUE(seen(*c, "onCallConnected " + std::to_string(replacing) + " ")) << c->transcript();
    ASSERT_TRUE(seen(*a, "onCallTerminated " + std::to_string(aToB) + " ")) << a->transcript();
    ASSERT_TRUE(seen(*c, "onCallTerminated " + std::to_string(atC) + " ")) << c->transcript();
    ASSERT_TRUE(seen(*b, "onCallTransferred " + std::to_string(atB) + " 0")) << b->transcript();
    ASSERT_TRUE(seen(*b, "onCallTerminated " + std::to_string(atB) + " ")) << b->transcript();
    ASSERT_TRUE(seen(*b, "onCallTerminated " + std::to_string(bToC) + " ")) << b->transcript();

    expectAudioBothWays(aToC, replacing);

    EXPECT_EQ(switchReportsAsOneFirst(eventsOf(*a, aToB)), (Names{"onCallSwitched", "onCallProceeding", "onCallConnected",
                                          "onCallRedirected", "onCallTerminated"}))
        << a->transcript();
    EXPECT_EQ(eventsOf(*b, atB),
              (Names{"onCallIncoming", "onCallSwitched", "onCallConnected", "onCallTransferred", "onCallTerminated"}))
        << b->transcript();
    EXPECT_EQ(eventsOf(*c, atC), (Names{"onCallIncoming", "onCallSwitched", "onCallConnected", "onCallRedirected",
                                         "onCallTerminated"}))
        << c->transcript();
    EXPECT_EQ(eventsOf(*c, replacing), (Names{"onCallSwitched", "onCallConnected"})) << c->transcript();
    // Audio calls both: the one C took over says nothing of the new call's video.
    EXPECT_TRUE(seen(*a, "onCallConnected " + std::to_string(aToC) + " 0 ", 0s)) << a->transcript();
    EXPECT_TRUE(seen(*c, "onCallConnected " + std::to_string(replacing) + " 0 ", 0s)) << c->transcript();
    // The referTo of a Replaces takeover is empty.
    const std::vector<std::string> linesOfC = c->lines();
    EXPECT_NE(std::find(linesOfC.begin(), linesOfC.end(),
                        "onCallRedirected " + std::to_string(atC) + " " + std::to_string(replacing) + " -"),
              linesOfC.end())
        << c->transcript();
}

} // namespace
