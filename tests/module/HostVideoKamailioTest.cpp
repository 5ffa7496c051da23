// Two call hosts (tests/module/CallHost.c) registered at kamailio call each
// other by address of record with VP8 video; each draws the other's
// no-camera picture (one red, one blue) into a window of the test's Xvfb
// display.

#include "XvfbDisplay.h"
#include "support/KamailioHosts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using namespace orvane::testsupport;
using orvane::videotest::near;
using orvane::videotest::Rgb;
using orvane::videotest::solidPpm;
using orvane::videotest::XvfbDisplay;

// Checks that video works in both directions when a registrar stands between the two hosts. The
// fixture starts kamailio first, then one host per user, and gives each its own solid colour to
// send. The test sets up the call through text commands and event lines, hands each host a window
// id, and reads the colour back from the display. Call ids belong to one host, so each command
// must carry the id its own host reported.
const Rgb kKamailioVideoRed{230, 20, 20};
const Rgb kKamailioVideoBlue{20, 20, 230};

class HostVideoThroughKamailio : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Kamailio::binary())
            GTEST_SKIP() << Kamailio::kMissing;
        if (!display.ok())
            GTEST_SKIP() << "Xvfb did not start";
        registrar = std::make_unique<KamailioHosts>(KamailioOptions{}, std::vector<std::string>{"alice", "bob"});
        alice = startHost("alice", pictures.write("red.ppm", solidPpm(320, 240, kKamailioVideoRed)));
        bob = startHost("bob", pictures.write("blue.ppm", solidPpm(320, 240, kKamailioVideoBlue)));
    }

    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp, when no host was started and both pointers are
        // still null.
        for (auto* host : {alice.get(), bob.get()})
            if (host) {
                const ExitStatus exit = host->stop();
                EXPECT_TRUE(exit.success()) << exit.describe() << "\n" << host->transcript();
            }
    }

    // Registered, with `picture` as its camera; the hosts draw on the
    // display this process set in DISPLAY.
    std::unique_ptr<HostProcess> startHost(const std::string& user, const std::string& picture)
    {
        auto host = registrar->startHost(ORVANE_CALL_HOST_PROGRAM, user, {{"expire", "300"}},
                                         60s); // sanitizer builds start slowly on a busy machine
        // ASSERT_EQ needs a void function, so a refused picture is recorded here as a failure and
        // the host is returned all the same.
        EXPECT_EQ(host->command("camimage " + picture + " 320 240").result, 0) << host->transcript();
        return host;
    }

    // Needs both hosts and the registrar to exist. Streamed into an assertion, it is evaluated
    // only when that assertion fails.
    std::string both() { return alice->transcript() + bob->transcript() + registrar->kamailio().log(); }

    // Members are destroyed in reverse order, so the hosts go before the registrar, the picture
    // files and the display they were started with.
    XvfbDisplay display;
    TempDir pictures{"orvane-kamailio-video"};
    std::unique_ptr<KamailioHosts> registrar;
    std::unique_ptr<HostProcess> alice;
    std::unique_ptr<HostProcess> bob;
};

} // namespace

TEST_F(HostVideoThroughKamailio, EachSideDrawsTheOthersPicture)
{
    ASSERT_TRUE(alice && bob);
    const HostReply call = alice->command("call bob video");
    ASSERT_EQ(call.result, 0) << call.line;
    const auto incoming = bob->waitFor("onCallIncoming ", 15s);
    ASSERT_TRUE(incoming) << both();
    const unsigned long a = call.value;
    // Word 0 is the event name and word 1 is Bob's id for the call; at() throws if the line has no
    // second word.
    const unsigned long b = std::stoul(hostWords(*incoming).at(1));
    ASSERT_EQ(bob->command("answer " + std::to_string(b) + " video").result, 0);
    ASSERT_TRUE(alice->waitFor("onCallConnected " + std::to_string(a), 15s)) << both();
    ASSERT_TRUE(bob->waitFor("onCallConnected " + std::to_string(b), 15s)) << both();

    const uint32_t aliceWindow = display.createWindow(240, 180);
    const uint32_t bobWindow = display.createWindow(240, 180);
    EXPECT_EQ(alice->command("videowindow " + std::to_string(a) + " " + std::to_string(aliceWindow)).result, 0);
    EXPECT_EQ(bob->command("videowindow " + std::to_string(b) + " " + std::to_string(bobWindow)).result, 0);
    // Red and blue differ by 210 in two channels, far beyond the tolerance of 48, so lossy coding
    // may shift a colour but a host's own picture cannot pass for its peer's.
    const Rgb atAlice = display.centreWhen(aliceWindow, kKamailioVideoBlue);
    EXPECT_TRUE(near(atAlice, kKamailioVideoBlue, 48)) << atAlice.r << "," << atAlice.g << "," << atAlice.b;
    const Rgb atBob = display.centreWhen(bobWindow, kKamailioVideoRed);
    EXPECT_TRUE(near(atBob, kKamailioVideoRed, 48)) << atBob.r << "," << atBob.g << "," << atBob.b;
    EXPECT_EQ(alice->command("videostate " + std::to_string(a)).value, 1u);
    EXPECT_EQ(bob->command("videostate " + std::to_string(b)).value, 1u);

    // The BYE goes through kamailio too.
    EXPECT_EQ(bob->command("hangup " + std::to_string(b)).result, 0);
    EXPECT_TRUE(alice->waitFor("onCallTerminated " + std::to_string(a), 15s)) << both();
}
