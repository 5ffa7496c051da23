// Two C hosts of the library (tests/module/CallHost.c) in VP8 video calls on
// loopback. Neither has a camera: each sends its no-camera picture, one red
// and one blue, and draws the other's video into a window the test made on
// its Xvfb display, where a screenshot shows whose picture arrived.

#include "XvfbDisplay.h"
#include "support/AudioHelpers.h"
#include "support/FreePort.h"
#include "support/RecordedTone.h"
#include "support/HostProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace orvane::testsupport;
using orvane::videotest::near;
using orvane::videotest::Rgb;
using orvane::videotest::solidPpm;
using orvane::videotest::XvfbDisplay;

const Rgb kHostVideoRed{230, 20, 20};
const Rgb kHostVideoBlue{20, 20, 230};

struct HostVideoSide {
    std::unique_ptr<HostProcess> host;
    uint16_t port = 0;
    std::string aor() const { return "sip:" + host->name() + "@127.0.0.1:" + std::to_string(port); }
};

class HostVideoCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!display.ok())
            GTEST_SKIP() << "Xvfb did not start";
        start(alice, "alice", pictures.write("red.ppm", solidPpm(320, 240, kHostVideoRed)));
        start(bob, "bob", pictures.write("blue.ppm", solidPpm(320, 240, kHostVideoBlue)));
    }
    void TearDown() override
    {
        for (HostVideoSide* s : {&alice, &bob})
            if (s->host) {
                const ExitStatus exit = s->host->stop();
                EXPECT_TRUE(exit.exited && exit.code == 0) << s->host->transcript();
            }
    }

    void start(HostVideoSide& side, const std::string& name, const std::string& picture)
    {
        side.host = std::make_unique<HostProcess>(ORVANE_CALL_HOST_PROGRAM, name,
                                                  std::vector<std::pair<std::string, std::string>>{
                                                      {"DISPLAY", display.name()}});
        side.port = freePort(Protocol::Udp);
        const auto reply = side.host->start({{"extension", name},
                                             {"server", "127.0.0.1"},
                                             {"bind", "127.0.0.1"},
                                             {"port", std::to_string(side.port)},
                                             {"expire", "0"},
                                             {"videoupgrade", "accept"}});
        ASSERT_TRUE(reply.answered && reply.result == 0) << reply.line << side.host->transcript();
        ASSERT_EQ(side.host->command("camimage " + picture + " 320 240").result, 0) << side.host->transcript();
    }

    // Alice calls Bob, who answers (with video when asked); the two call ids.
    std::pair<unsigned long, unsigned long> connect(bool video)
    {
        const auto call = alice.host->command("call " + bob.aor() + (video ? " video" : " audio"));
        EXPECT_EQ(call.result, 0) << call.line;
        const auto incoming = bob.host->waitFor("onCallIncoming ", 15s);
        EXPECT_TRUE(incoming) << bob.host->transcript();
        if (!incoming)
            return {0, 0};
        const unsigned long bobCall = std::stoul(incoming->substr(15));
        EXPECT_EQ(bob.host->command("answer " + std::to_string(bobCall) + (video ? " video" : "")).result, 0);
        EXPECT_TRUE(alice.host->waitFor("onCallConnected " + std::to_string(call.value), 15s))
            << alice.host->transcript();
        return {call.value, bobCall};
    }

    XvfbDisplay display;
    TempDir pictures{"orvane-host-video"};
    HostVideoSide alice, bob;
};

} // namespace

// A video call from the start: the callee's window shows the caller's
// picture, and both sides' calls have video.
TEST_F(HostVideoCalls, TheCalleeDrawsTheCallersPicture)
{
    const auto [a, b] = connect(true);
    ASSERT_NE(a, 0u);
    const uint32_t aliceWindow = display.createWindow(240, 180);
    const uint32_t bobWindow = display.createWindow(240, 180);
    EXPECT_EQ(alice.host->command("videowindow " + std::to_string(a) + " " + std::to_string(aliceWindow)).result, 0);
    EXPECT_EQ(bob.host->command("videowindow " + std::to_string(b) + " " + std::to_string(bobWindow)).result, 0);
    const Rgb atBob = display.centreWhen(bobWindow, kHostVideoRed);
    EXPECT_TRUE(near(atBob, kHostVideoRed, 48)) << atBob.r << "," << atBob.g << "," << atBob.b;
    EXPECT_EQ(alice.host->command("videostate " + std::to_string(a)).value, 1u);
    EXPECT_EQ(bob.host->command("videostate " + std::to_string(b)).value, 1u);
    EXPECT_EQ(alice.host->command("hangup " + std::to_string(a)).result, 0);
    EXPECT_TRUE(bob.host->waitFor("onCallTerminated " + std::to_string(b), 15s));
}

// An audio call gains video when Alice asks; Bob's account accepts it with
// its camera on, and his window then shows her picture.
TEST_F(HostVideoCalls, AnAudioCallUpgradedToVideoBringsTheCallersPicture)
{
    const auto [a, b] = connect(false);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(alice.host->command("videostate " + std::to_string(a)).value, 0u);
    const uint32_t aliceWindow = display.createWindow(240, 180);
    const uint32_t bobWindow = display.createWindow(240, 180);
    EXPECT_EQ(alice.host->command("videowindow " + std::to_string(a) + " " + std::to_string(aliceWindow)).result, 0);
    EXPECT_EQ(bob.host->command("videowindow " + std::to_string(b) + " " + std::to_string(bobWindow)).result, 0);
    EXPECT_EQ(alice.host->command("upgrade " + std::to_string(a)).result, 0);
    EXPECT_TRUE(alice.host->waitFor("onCallVideoUpgraded " + std::to_string(a) + " 1", 15s))
        << alice.host->transcript();
    const Rgb atBob = display.centreWhen(bobWindow, kHostVideoRed);
    EXPECT_TRUE(near(atBob, kHostVideoRed, 48)) << atBob.r << "," << atBob.g << "," << atBob.b;
    EXPECT_EQ(bob.host->command("videostate " + std::to_string(b)).value, 1u);
    EXPECT_EQ(bob.host->command("hangup " + std::to_string(b)).result, 0);
    EXPECT_TRUE(alice.host->waitFor("onCallTerminated " + std::to_string(a), 15s));
}

// The other way round, with both sides drawing at once: the caller's window
// must show the callee's picture while the callee's shows the caller's.
TEST_F(HostVideoCalls, TheCallerDrawsTheCalleesPicture)
{
    const auto [a, b] = connect(true);
    ASSERT_NE(a, 0u);
    const uint32_t aliceWindow = display.createWindow(240, 180);
    const uint32_t bobWindow = display.createWindow(240, 180);
    EXPECT_EQ(alice.host->command("videowindow " + std::to_string(a) + " " + std::to_string(aliceWindow)).result, 0);
    EXPECT_EQ(bob.host->command("videowindow " + std::to_string(b) + " " + std::to_string(bobWindow)).result, 0);
    const Rgb atAlice = display.centreWhen(aliceWindow, kHostVideoBlue);
    EXPECT_TRUE(near(atAlice, kHostVideoBlue, 48)) << atAlice.r << "," << atAlice.g << "," << atAlice.b;
    const Rgb atBob = display.centreWhen(bobWindow, kHostVideoRed);
    EXPECT_TRUE(near(atBob, kHostVideoRed, 48)) << atBob.r << "," << atBob.g << "," << atBob.b;
    EXPECT_EQ(bob.host->command("hangup " + std::to_string(b)).result, 0);
    EXPECT_TRUE(alice.host->waitFor("onCallTerminated " + std::to_string(a), 15s));
}

namespace {

// The frames a host's counting renderer got for its call so far.
unsigned long hostVideoFrames(HostProcess& host, unsigned long call)
{
    return host.command("frames " + std::to_string(call)).value;
}

// Whether the count grows by `more` within the watchdog.
bool hostVideoFramesGrow(HostProcess& host, unsigned long call, unsigned long more)
{
    const unsigned long from = hostVideoFrames(host, call);
    for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
        if (hostVideoFrames(host, call) >= from + more)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Whether the count stands still for a while once frames on their way are in.
bool hostVideoFramesStopped(HostProcess& host, unsigned long call)
{
    std::this_thread::sleep_for(400ms);
    const unsigned long from = hostVideoFrames(host, call);
    std::this_thread::sleep_for(800ms);
    return hostVideoFrames(host, call) == from;
}

} // namespace

// Alice adds video to an audio call, removes it, and Bob adds it again and
// removes it: each host is told every outcome, its video state follows, its
// renderer gets frames only while the call has video, and Bob hears Alice's
// tone all along.
TEST_F(HostVideoCalls, VideoAddedAndRemovedByEitherSideDuringACall)
{
    const auto [a, b] = connect(false);
    ASSERT_NE(a, 0u);
    ASSERT_EQ(alice.host->command("framecounter " + std::to_string(a)).result, 0) << alice.host->transcript();
    ASSERT_EQ(bob.host->command("framecounter " + std::to_string(b)).result, 0) << bob.host->transcript();
    const std::string tone = (std::filesystem::path(pictures.path()) / "tone.mp3").string();
    orvane::mediatest::writeFile(tone, orvane::mediatest::encodeMp3(orvane::mediatest::sine(1000, 8000, 48000 * 30)));
    ASSERT_EQ(alice.host->command("play " + std::to_string(a) + " " + tone + " 1").result, 0);
    const std::string recording = (std::filesystem::path(pictures.path()) / "bob.mp3").string();
    ASSERT_EQ(bob.host->command("record " + std::to_string(b) + " " + recording).result, 0);

    struct Step {
        const char* what;
        bool byAlice;
        bool video;
    };
    for (const Step step : {Step{"upgrade", true, true}, Step{"downgrade", true, false}, Step{"upgrade", false, true},
             Step{"downgrade", false, false}}) {
        SCOPED_TRACE(std::string(step.byAlice ? "alice " : "bob ") + step.what);
        HostProcess& by = *(step.byAlice ? alice : bob).host;
        EXPECT_EQ(by.command(std::string(step.what) + " " + std::to_string(step.byAlice ? a : b)).result, 0);
        const std::string outcome = std::string(" ") + (step.video ? "1" : "0");
        for (auto [host, call] : {std::pair{alice.host.get(), a}, std::pair{bob.host.get(), b}}) {
            EXPECT_TRUE(host->waitFor("onCallVideoUpgraded " + std::to_string(call) + outcome, 15s))
                << host->transcript();
            EXPECT_EQ(host->command("videostate " + std::to_string(call)).value, step.video ? 1u : 0u);
            if (step.video)
                EXPECT_TRUE(hostVideoFramesGrow(*host, call, 10)) << host->name();
            else
                EXPECT_TRUE(hostVideoFramesStopped(*host, call)) << host->name();
        }
    }
    ASSERT_EQ(bob.host->command("stoprecord " + std::to_string(b)).result, 0);
    RecordedTone heard;
    for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
        heard = recordedTone(recording, 1000);
        if (heard.seconds > 3)
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(heard.holds()) << heard.describe();
    EXPECT_EQ(alice.host->command("hangup " + std::to_string(a)).result, 0);
    EXPECT_TRUE(bob.host->waitFor("onCallTerminated " + std::to_string(b), 15s));
}
