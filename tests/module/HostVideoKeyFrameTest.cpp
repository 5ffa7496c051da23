// Key frames on request in video calls of a call host (tests/module/CallHost.c):
// video lost on the way between two hosts brings a picture-loss request, a
// key frame and the picture back; picture-fast-update INFOs from sipp are
// answered with a key frame at most once a second.
//
// The hosts send their no-camera picture at 5 frames a second, so the
// encoder's own key frames (every 150 frames) come only after 30 s: within a
// test every further key frame was asked for.

#include "XvfbDisplay.h"
#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/LoopbackSocket.h"
#include "support/NetNamespace.h"
#include "support/Sipp.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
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
    return dir.write("grey.ppm", orvane::videotest::solidPpm(320, 240, {128, 128, 128}));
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
                                    {"loglevel", "2"}},
                                   60s); // a sanitizer build on a busy machine starts slowly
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

// alice's call with sipp; sipp, declared after her, ends first.
struct KeyFrameSippCall {
    std::unique_ptr<HostProcess> alice;
    std::unique_ptr<Sipp> sipp;
    unsigned long id = 0;
};

// Starts alice with a grey picture from `pictures`, then sipp by `options`
// (its scenario, keys and time limit) against her, and answers its call.
void answerKeyFrameSippCall(const TempDir& pictures, SippOptions options, KeyFrameSippCall& call)
{
    const uint16_t port = freePort(Protocol::Udp);
    call.alice = startKeyFrameHost("alice", port, keyFramePpm(pictures));
    options.remotePort = port;
    call.sipp = std::make_unique<Sipp>(options, &pictures);
    call.sipp->start();
    const auto incoming = call.alice->waitFor("onCallIncoming ", 15s);
    ASSERT_TRUE(incoming) << call.alice->transcript() << call.sipp->report();
    call.id = std::stoul(hostWords(*incoming).at(1));
    ASSERT_EQ(call.alice->command("answer " + std::to_string(call.id) + " video").result, 0);
    ASSERT_TRUE(call.alice->waitFor("onCallConnected " + std::to_string(call.id), 15s)) << call.alice->transcript();
}

// The source port and SSRC of the next RTP datagram on `socket`.
std::optional<std::pair<int, uint32_t>> keyFrameRtpSender(const LoopbackSocket& socket, int ms)
{
    pollfd p{socket.fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return std::nullopt;
    uint8_t bytes[2048];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n = recvfrom(socket.fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 12)
        return std::nullopt;
    const uint32_t ssrc = (uint32_t{bytes[8]} << 24) | (uint32_t{bytes[9]} << 16) | (uint32_t{bytes[10]} << 8) | bytes[11];
    return std::pair{static_cast<int>(ntohs(from.sin_port)), ssrc};
}

void keyFramePut32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// An RTCP compound: an empty receiver report, then a PLI (fir < 0) or a FIR
// with that sequence number, for the media source `ssrc`.
std::string keyFrameRtcp(uint32_t ourSsrc, uint32_t ssrc, int fir)
{
    std::string out{'\x80', static_cast<char>(201), 0, 1};
    keyFramePut32(out, ourSsrc);
    if (fir < 0) {
        out += std::string{'\x81', static_cast<char>(206), 0, 2};
        keyFramePut32(out, ourSsrc);
        keyFramePut32(out, ssrc);
    } else {
        out += std::string{'\x84', static_cast<char>(206), 0, 4};
        keyFramePut32(out, ourSsrc);
        keyFramePut32(out, 0);
        keyFramePut32(out, ssrc);
        out += std::string{static_cast<char>(fir), 0, 0, 0};
    }
    return out;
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
    const std::string keepSip = "ipproto udp dport ";
    ASSERT_EQ(ns.ipBatch({"rule add pref 10 " + keepSip + std::to_string(alicePort) + " table local",
                          "rule add pref 11 " + keepSip + std::to_string(bobPort) + " table local",
                          "rule add pref 12 ipproto udp blackhole"}),
              "");
    const KeyFrameCounters aliceAtLoss = keyFrameStats(*alice, a);
    const KeyFrameCounters bobAtLoss = keyFrameStats(*bob, b);
    std::this_thread::sleep_for(1500ms); // about 7 frames each way
    const KeyFrameCounters aliceDuring = keyFrameStats(*alice, a);
    const KeyFrameCounters bobDuring = keyFrameStats(*bob, b);
    ASSERT_EQ(ns.ipBatch({"rule del pref 12", "rule del pref 11", "rule del pref 10"}), "");

    // Each side decodes again from a key frame its peer encoded on request.
    const auto sides = {std::tuple{alice.get(), a, aliceAtLoss, aliceDuring},
                        std::tuple{bob.get(), b, bobAtLoss, bobDuring}};
    for (auto [host, id, atLoss, during] : sides) {
        // Frames stopped while the video was lost (a few may have been queued).
        EXPECT_LE(during.framesDecoded, atLoss.framesDecoded + 3) << host->name();
        const auto mended = [&](const KeyFrameCounters& c) {
            return c.keyFramesDecoded > during.keyFramesDecoded && c.framesDecoded >= during.framesDecoded + 10;
        };
        const KeyFrameCounters after = keyFrameStatsWhen(*host, id, mended, 10s);
        EXPECT_TRUE(mended(after)) << host->name() << " decoded " << after.framesDecoded << " (" << after.keyFramesDecoded
                                   << " key) after " << during.framesDecoded << " (" << during.keyFramesDecoded << ")\n"
                                   << both();
    }
    // Both decoded again, so each encoded a key frame since the loss began.
    for (auto [host, id, atLoss, during] : sides)
        EXPECT_GT(keyFrameStats(*host, id).keyFramesEncoded, atLoss.keyFramesEncoded) << host->name();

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
    SippOptions options;
    options.scenario = std::string(MODULE_SIPP_SCENARIOS) + "/uac_video_fast_update.xml";
    options.timeout = 30s;
    KeyFrameSippCall call;
    ASSERT_NO_FATAL_FAILURE(answerKeyFrameSippCall(pictures, options, call));
    auto& [alice, sipp, a] = call;
    // The first INFO comes 2 s after the ACK.
    const auto sending = [](const KeyFrameCounters& c) { return c.framesEncoded >= 2; };
    const KeyFrameCounters before = keyFrameStatsWhen(*alice, a, sending, 1500ms);
    ASSERT_TRUE(sending(before)) << alice->transcript();

    EXPECT_EQ(sipp->wait(), 0) << sipp->report();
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

// sipp places a video call whose video the test receives itself; the test
// sends the host picture-loss and full-intra requests by RTCP. Each request
// gives one key frame; a FIR repeated with the same sequence number is the
// same request and gives none.
TEST(HostVideoKeyFrames, PeerPliAndFirEachGiveAKeyFrame)
{
    if (!Sipp::binary())
        GTEST_SKIP() << Sipp::kMissing;
    // The video line's RTP and RTCP ports, next to each other.
    std::unique_ptr<LoopbackSocket> rtp, rtcp;
    for (int tries = 0; tries < 20 && !(rtcp && rtcp->bound); ++tries) {
        rtp = std::make_unique<LoopbackSocket>(0);
        if (rtp->port % 2 == 0 && rtp->port < 65535)
            rtcp = std::make_unique<LoopbackSocket>(rtp->port + 1);
    }
    ASSERT_TRUE(rtcp && rtcp->bound);
    TempDir pictures{"orvane-host-fir"};
    SippOptions options;
    options.scenario = std::string(MODULE_SIPP_SCENARIOS) + "/uac_video_until_bye.xml";
    options.timeout = 60s;
    options.keys = {{"video_port", std::to_string(rtp->port)}};
    KeyFrameSippCall call;
    ASSERT_NO_FATAL_FAILURE(answerKeyFrameSippCall(pictures, options, call));
    auto& [alice, sipp, a] = call;
    const auto sender = keyFrameRtpSender(*rtp, 5000);
    ASSERT_TRUE(sender) << alice->transcript();
    const auto [hostRtpPort, hostSsrc] = *sender;
    // The host's video RTCP port: its answer's a=rtcp, else the next one.
    int hostRtcpPort = hostRtpPort + 1;
    {
        const std::string log = sipp->messages();
        const auto answer = log.find("SIP/2.0 200 OK");
        std::smatch m;
        const std::string body = answer == std::string::npos ? std::string() : log.substr(answer);
        if (std::regex_search(body, m, std::regex("m=video [0-9]+[\\s\\S]*?a=rtcp:([0-9]+)")))
            hostRtcpPort = std::stoi(m[1].str());
    }

    struct Row {
        const char* what;
        int fir; // -1: PLI
        long keyFrames; // more than before
    };
    const Row rows[] = {
        {"PLI", -1, 1},
        {"FIR 7", 7, 1},
        {"FIR 7 repeated", 7, 0},
        {"FIR 8", 8, 1},
        {"PLI for another source", -2, 0},
    };
    for (const Row& row : rows) {
        const auto encoding = [](const KeyFrameCounters& c) { return c.framesEncoded >= 1; };
        const KeyFrameCounters before = keyFrameStatsWhen(*alice, a, encoding);
        const uint32_t target = row.fir == -2 ? hostSsrc ^ 0x5a5a5a5au : hostSsrc;
        rtcp->sendTo(hostRtcpPort, keyFrameRtcp(0x1234abcd, target, row.fir == -2 ? -1 : row.fir));
        const auto grew = [&](const KeyFrameCounters& c) { return c.keyFramesEncoded > before.keyFramesEncoded; };
        // A frame is due every 200 ms; a second is long enough to see none came.
        const KeyFrameCounters after = keyFrameStatsWhen(*alice, a, grew, row.keyFrames ? 5s : 1s);
        EXPECT_EQ(after.keyFramesEncoded - before.keyFramesEncoded, row.keyFrames) << row.what;
        EXPECT_GT(after.framesEncoded, before.framesEncoded) << row.what;
    }

    EXPECT_EQ(alice->command("hangup " + std::to_string(a)).result, 0);
    EXPECT_EQ(sipp->wait(), 0) << sipp->report();
    stopKeyFrameHost(alice);
}
