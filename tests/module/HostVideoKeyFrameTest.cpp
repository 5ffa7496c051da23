// Key frames on request in video calls of a call host (tests/module/CallHost.c):
// video lost on the way between two hosts brings a picture-loss request, a
// key frame and the picture back; picture-fast-update INFOs from sipp are
// answered with a key frame at most once a second.
//
// The hosts send their no-camera picture at 5 frames a second, so the
// encoder's own key frames (every 150 frames) come only after 30 s: within a
// test every further key frame was asked for.

#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/NetNamespace.h"
#include "support/Sipp.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace orvane::testsupport;

// A 320x240 grey picture as binary PPM.
std::string keyFramePpm(const TempDir& dir)
{
    std::string ppm = "P6\n320 240\n255\n";
    ppm.append(320 * 240 * 3, static_cast<char>(128));
    return dir.write("grey.ppm", ppm);
}

// The video counters of one call, from the host's statistics text.
struct KeyFrameCounters {
    long framesEncoded = -1;
    long keyFramesEncoded = -1;
    long framesDecoded = -1;
    long keyFramesDecoded = -1;
};

long keyFrameMember(const std::string& text, const char* name)
{
    const std::regex member(std::string("\"") + name + "\":([0-9]+)");
    std::smatch m;
    return std::regex_search(text, m, member) ? std::stol(m[1].str()) : -1;
}

KeyFrameCounters keyFrameCountersIn(const std::string& text)
{
    return {keyFrameMember(text, "framesEncoded"), keyFrameMember(text, "keyFramesEncoded"),
            keyFrameMember(text, "framesDecoded"), keyFrameMember(text, "keyFramesDecoded")};
}

KeyFrameCounters keyFrameStats(HostProcess& host, unsigned long callId)
{
    const std::string prefix = "stats " + std::to_string(callId) + " ";
    if (host.command("stats " + std::to_string(callId)).result != 0)
        return {};
    const auto lines = host.lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->rfind(prefix, 0) == 0)
            return keyFrameCountersIn(*it);
    return {};
}

// Polls the statistics until `done` holds; the last counters read.
template <typename Done>
KeyFrameCounters keyFrameStatsWhen(HostProcess& host, unsigned long callId, Done done,
                                   std::chrono::milliseconds timeout = 10s)
{
    KeyFrameCounters c;
    for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
        c = keyFrameStats(host, callId);
        if (done(c))
            break;
        std::this_thread::sleep_for(100ms);
    }
    return c;
}

std::string keyFrameHostLog(const HostProcess& host)
{
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(host.home().path(), ec))
        if (entry.path().extension() == ".log")
            all += readFile(entry.path());
    return all;
}

std::size_t keyFrameCount(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::unique_ptr<HostProcess> startKeyFrameHost(const std::string& name, uint16_t port, const std::string& picture)
{
    auto host = std::make_unique<HostProcess>(ORVANE_CALL_HOST_PROGRAM, name);
    const auto reply = host->start({{"extension", name},
                                    {"server", "127.0.0.1"},
                                    {"bind", "127.0.0.1"},
                                    {"port", std::to_string(port)},
                                    {"expire", "0"},
                                    {"loglevel", "2"}});
    EXPECT_TRUE(reply.answered && reply.result == 0) << reply.line << host->transcript();
    EXPECT_EQ(host->command("camimage " + picture + " 320 240 5").result, 0) << host->transcript();
    return host;
}

void stopKeyFrameHost(std::unique_ptr<HostProcess>& host)
{
    if (!host)
        return;
    const ExitStatus exit = host->stop();
    EXPECT_TRUE(exit.success()) << exit.describe() << "\n" << host->transcript();
    host.reset();
}

} // namespace

// Every UDP datagram but SIP is lost for a moment in both directions: each
// receiver waits for a key frame, asks its sender for one, and decodes again.
TEST(HostVideoKeyFrames, LostVideoIsMendedByARequestedKeyFrame)
{
    NetNamespace ns;
    if (!ns.entered())
        GTEST_SKIP() << ns.error();
    // Rules before the local table can then drop loopback traffic.
    ASSERT_EQ(ns.ipBatch({"rule add pref 100 table local", "rule del pref 0"}), "");
    TempDir pictures{"orvane-host-keyframe"};
    const std::string picture = keyFramePpm(pictures);
    const uint16_t alicePort = freePort(Protocol::Udp);
    const uint16_t bobPort = freePort(Protocol::Udp);
    auto alice = startKeyFrameHost("alice", alicePort, picture);
    auto bob = startKeyFrameHost("bob", bobPort, picture);
    const auto both = [&] { return alice->transcript() + bob->transcript(); };

    const auto call = alice->command("call sip:bob@127.0.0.1:" + std::to_string(bobPort) + " video");
    ASSERT_EQ(call.result, 0) << call.line;
    const auto incoming = bob->waitFor("onCallIncoming ", 15s);
    ASSERT_TRUE(incoming) << both();
    const unsigned long a = call.value;
    const unsigned long b = std::stoul(hostWords(*incoming).at(1));
    ASSERT_EQ(bob->command("answer " + std::to_string(b) + " video").result, 0);
    ASSERT_TRUE(alice->waitFor("onCallConnected " + std::to_string(a), 15s)) << both();

    // Both pictures flow.
    const auto flowing = [](const KeyFrameCounters& c) { return c.framesDecoded >= 5; };
    ASSERT_TRUE(flowing(keyFrameStatsWhen(*bob, b, flowing))) << both();
    ASSERT_TRUE(flowing(keyFrameStatsWhen(*alice, a, flowing))) << both();
    const KeyFrameCounters aliceBefore = keyFrameStats(*alice, a);
    const KeyFrameCounters bobBefore = keyFrameStats(*bob, b);

    const std::string keepSip = "ipproto udp dport ";
    ASSERT_EQ(ns.ipBatch({"rule add pref 10 " + keepSip + std::to_string(alicePort) + " table local",
                          "rule add pref 11 " + keepSip + std::to_string(bobPort) + " table local",
                          "rule add pref 12 ipproto udp blackhole"}),
              "");
    std::this_thread::sleep_for(1500ms); // about 7 frames each way
    const KeyFrameCounters bobDuring = keyFrameStats(*bob, b);
    ASSERT_EQ(ns.ipBatch({"rule del pref 12", "rule del pref 11", "rule del pref 10"}), "");

    // Each side decodes again from a key frame its peer encoded on request.
    for (auto [host, id, before] : {std::tuple{alice.get(), a, aliceBefore}, std::tuple{bob.get(), b, bobBefore}}) {
        const auto mended = [&](const KeyFrameCounters& c) {
            return c.keyFramesDecoded > before.keyFramesDecoded && c.framesDecoded >= before.framesDecoded + 10;
        };
        const KeyFrameCounters after = keyFrameStatsWhen(*host, id, mended, 10s);
        EXPECT_TRUE(mended(after)) << host->name() << " decoded " << after.framesDecoded << " (" << after.keyFramesDecoded
                                   << " key) after " << before.framesDecoded << " (" << before.keyFramesDecoded << ")\n"
                                   << both();
        EXPECT_GT(after.keyFramesEncoded, before.keyFramesEncoded) << host->name();
    }
    // Frames stopped while the video was lost (a few may have been on their way).
    EXPECT_LE(bobDuring.framesDecoded, bobBefore.framesDecoded + 3);

    EXPECT_EQ(alice->command("hangup " + std::to_string(a)).result, 0);
    EXPECT_TRUE(bob->waitFor("onCallTerminated " + std::to_string(b), 15s)) << both();
    stopKeyFrameHost(alice);
    stopKeyFrameHost(bob);
}

// sipp calls with video and sends three fast-update INFOs: 200 to the first,
// 488 to the one 500 ms later, 200 to the one 1200 ms after the first; two
// key frames are encoded for them and the refusal is logged.
TEST(HostVideoKeyFrames, FastUpdateInfoGivesAKeyFrameAtMostOnceASecond)
{
    if (!Sipp::binary())
        GTEST_SKIP() << Sipp::kMissing;
    TempDir pictures{"orvane-host-fastupdate"};
    const uint16_t port = freePort(Protocol::Udp);
    auto alice = startKeyFrameHost("alice", port, keyFramePpm(pictures));

    SippOptions options;
    options.scenario = std::string(MODULE_SIPP_SCENARIOS) + "/uac_video_fast_update.xml";
    options.remotePort = port;
    options.timeout = 30s;
    Sipp sipp(options, &pictures);
    sipp.start();
    const auto incoming = alice->waitFor("onCallIncoming ", 15s);
    ASSERT_TRUE(incoming) << alice->transcript() << sipp.report();
    const unsigned long a = std::stoul(hostWords(*incoming).at(1));
    ASSERT_EQ(alice->command("answer " + std::to_string(a) + " video").result, 0);
    ASSERT_TRUE(alice->waitFor("onCallConnected " + std::to_string(a), 15s)) << alice->transcript();
    // The first INFO comes 2 s after the ACK.
    const auto sending = [](const KeyFrameCounters& c) { return c.framesEncoded >= 2; };
    const KeyFrameCounters before = keyFrameStatsWhen(*alice, a, sending, 1500ms);
    ASSERT_TRUE(sending(before)) << alice->transcript();

    EXPECT_EQ(sipp.wait(), 0) << sipp.report();
    ASSERT_TRUE(alice->waitFor("onCallTerminated " + std::to_string(a), 15s)) << alice->transcript();

    // The call's last statistics, written to the log as it goes.
    std::optional<long> keyFrames;
    const std::regex videoOut("report: \\{\"type\":\"outbound-rtp\"[^}]*\"mediaType\":\"video\"[^}]*\\}");
    for (auto until = std::chrono::steady_clock::now() + 5s; !keyFrames && std::chrono::steady_clock::now() < until;) {
        const std::string log = keyFrameHostLog(*alice);
        std::smatch m;
        if (std::regex_search(log, m, videoOut))
            keyFrames = keyFrameMember(m[0].str(), "keyFramesEncoded");
        else
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(keyFrames) << alice->transcript();
    EXPECT_EQ(*keyFrames, before.keyFramesEncoded + 2) << alice->transcript();
    EXPECT_EQ(keyFrameCount(keyFrameHostLog(*alice), "rejecting MediaControlEvent"), 1u) << alice->transcript();
    stopKeyFrameHost(alice);
}
