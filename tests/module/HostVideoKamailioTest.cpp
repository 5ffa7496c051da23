// Two call hosts (tests/module/CallHost.c) registered at kamailio call each
// other by address of record with VP8 video; each draws the other's
// no-camera picture (one red, one blue) into a window of the test's Xvfb
// display.

#include "XvfbDisplay.h"
#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/Kamailio.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace orvane::testsupport;
using orvane::videotest::near;
using orvane::videotest::Rgb;
using orvane::videotest::XvfbDisplay;

const Rgb kKamailioVideoRed{230, 20, 20};
const Rgb kKamailioVideoBlue{20, 20, 230};
constexpr const char* kKamailioVideoPassword = "video-secret-7";

std::string kamailioVideoPpm(const TempDir& dir, const std::string& name, Rgb colour)
{
    std::string ppm = "P6\n320 240\n255\n";
    for (int i = 0; i < 320 * 240; ++i) {
        ppm.push_back(static_cast<char>(colour.r));
        ppm.push_back(static_cast<char>(colour.g));
        ppm.push_back(static_cast<char>(colour.b));
    }
    return dir.write(name, ppm);
}

class HostVideoThroughKamailio : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Kamailio::binary())
            GTEST_SKIP() << Kamailio::kMissing;
        if (!display.ok())
            GTEST_SKIP() << "Xvfb did not start";
        KamailioOptions o;
        o.users = {{"alice", kKamailioVideoPassword}, {"bob", kKamailioVideoPassword}};
        kamailio = std::make_unique<Kamailio>(o);
        kamailio->start();
        alice = startHost("alice", kamailioVideoPpm(pictures, "red.ppm", kKamailioVideoRed));
        bob = startHost("bob", kamailioVideoPpm(pictures, "blue.ppm", kKamailioVideoBlue));
    }

    void TearDown() override
    {
        for (auto* host : {alice.get(), bob.get()})
            if (host) {
                const ExitStatus exit = host->stop();
                EXPECT_TRUE(exit.success()) << exit.describe() << "\n" << host->transcript();
            }
    }

    std::unique_ptr<HostProcess> startHost(const std::string& user, const std::string& picture)
    {
        auto host = std::make_unique<HostProcess>(ORVANE_CALL_HOST_PROGRAM, user,
                                                  std::vector<std::pair<std::string, std::string>>{
                                                      {"DISPLAY", display.name()}});
        const HostReply reply = host->start({{"server", "127.0.0.1:" + std::to_string(kamailio->port())},
                                             {"extension", user},
                                             {"password", kKamailioVideoPassword},
                                             {"bind", "127.0.0.1"},
                                             {"port", std::to_string(freePort(Protocol::Udp))},
                                             {"expire", "300"}},
                                            60s); // sanitizer builds start slowly on a busy machine
        EXPECT_EQ(reply.result, 0) << reply.line << "\n" << host->transcript();
        EXPECT_TRUE(host->waitFor("onAccountRegState " + std::to_string(reply.value) + " 0 ", 10s))
            << host->transcript();
        EXPECT_EQ(host->command("camimage " + picture + " 320 240").result, 0) << host->transcript();
        return host;
    }

    // The centre of the window once it shows something near `colour`.
    Rgb centreWhen(uint32_t window, Rgb colour)
    {
        XvfbDisplay::Picture p;
        for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;) {
            p = display.screenshot(window);
            if (!p.pixels.empty() && near(p.at(p.width / 2, p.height / 2), colour, 48))
                break;
            std::this_thread::sleep_for(100ms);
        }
        return p.pixels.empty() ? Rgb{-1, -1, -1} : p.at(p.width / 2, p.height / 2);
    }

    std::string both() { return alice->transcript() + bob->transcript() + kamailio->log(); }

    XvfbDisplay display;
    TempDir pictures{"orvane-kamailio-video"};
    std::unique_ptr<Kamailio> kamailio;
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
    const unsigned long b = std::stoul(hostWords(*incoming).at(1));
    ASSERT_EQ(bob->command("answer " + std::to_string(b) + " video").result, 0);
    ASSERT_TRUE(alice->waitFor("onCallConnected " + std::to_string(a), 15s)) << both();
    ASSERT_TRUE(bob->waitFor("onCallConnected " + std::to_string(b), 15s)) << both();

    const uint32_t aliceWindow = display.createWindow(240, 180);
    const uint32_t bobWindow = display.createWindow(240, 180);
    EXPECT_EQ(alice->command("videowindow " + std::to_string(a) + " " + std::to_string(aliceWindow)).result, 0);
    EXPECT_EQ(bob->command("videowindow " + std::to_string(b) + " " + std::to_string(bobWindow)).result, 0);
    const Rgb atAlice = centreWhen(aliceWindow, kKamailioVideoBlue);
    EXPECT_TRUE(near(atAlice, kKamailioVideoBlue, 48)) << atAlice.r << "," << atAlice.g << "," << atAlice.b;
    const Rgb atBob = centreWhen(bobWindow, kKamailioVideoRed);
    EXPECT_TRUE(near(atBob, kKamailioVideoRed, 48)) << atBob.r << "," << atBob.g << "," << atBob.b;
    EXPECT_EQ(alice->command("videostate " + std::to_string(a)).value, 1u);
    EXPECT_EQ(bob->command("videostate " + std::to_string(b)).value, 1u);

    // The BYE goes through kamailio too.
    EXPECT_EQ(bob->command("hangup " + std::to_string(b)).result, 0);
    EXPECT_TRUE(alice->waitFor("onCallTerminated " + std::to_string(a), 15s)) << both();
}
