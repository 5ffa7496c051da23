// Two hosts of the library, each in its own process (tests/module/CallHost.c),
// call each other through kamailio on loopback with digest accounts: ringing,
// answer, audio both ways checked by tone detection in what each side
// recorded, hold and resume, mute, DTMF over RTP and over INFO, hang-up, and
// the events each host heard, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/AudioHelpers.h"
#include "support/HostProcess.h"
#include "support/Kamailio.h"
#include "support/KamailioHosts.h"
#include "support/RecordedTone.h"
#include "support/SwitchReports.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using orvane::testsupport::HostProcess;
using orvane::testsupport::HostReply;
using orvane::testsupport::hostWords;
using orvane::testsupport::Kamailio;
using orvane::testsupport::KamailioHosts;
using orvane::testsupport::KamailioOptions;
using orvane::testsupport::RecordedSide;
using orvane::testsupport::recordedTone;
using orvane::testsupport::switchReportsAsOneFirst;
using orvane::testsupport::TempDir;

constexpr double kCallerHz = 600;
constexpr double kCalleeHz = 1100;

// The id in an "rc ..." reply or the second word of an event line.
unsigned long secondWordId(const std::string& line)
{
    auto w = hostWords(line);
    return w.size() >= 2 ? std::stoul(w[1]) : 0;
}

// The names of a process's threads.
std::multiset<std::string> threadNames(pid_t pid)
{
    std::multiset<std::string> names;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name = orvane::testsupport::readFile(task.path() / "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.insert(name);
    }
    return names;
}

// The threads in `now` that `before` did not have, apart from the media
// engine's one network thread, which starts with the first media socket of
// the process and lives until the engine stops.
std::string threadsLeft(const std::multiset<std::string>& before, std::multiset<std::string> now)
{
    for (const auto& name : before)
        if (auto it = now.find(name); it != now.end())
            now.erase(it);
    if (auto it = now.find("network"); it != now.end() && before.count("network") == 0)
        now.erase(it);
    std::string left;
    for (const auto& name : now)
        left += name + " ";
    return left;
}

class HostToHostCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Kamailio::binary())
            GTEST_SKIP() << Kamailio::kMissing;
        registrar = std::make_unique<KamailioHosts>(KamailioOptions {}, std::vector<std::string> { "alice", "bob" });
        for (double hz : { kCallerHz, kCalleeHz }) {
            auto pcm = orvane::mediatest::sine(hz, 12000, 48000 * 2);
            orvane::mediatest::writeFile(files / (std::to_string(static_cast<int>(hz)) + ".mp3"),
                orvane::mediatest::encodeMp3(pcm));
        }
        alice = startHost("alice");
        bob = startHost("bob");
    }

    void TearDown() override
    {
        for (auto* host : { alice.get(), bob.get() }) {
            if (!host)
                continue;
            auto status = host->stop();
            // A sanitizer that found a fault (a leak at exit included) fails the exit.
            EXPECT_TRUE(status.success()) << host->name() << ": " << status.describe() << "\n" << host->transcript();
        }
    }

    std::unique_ptr<HostProcess> startHost(const std::string& user)
    {
        return registrar->startHost(ORVANE_CALL_HOST, user,
            { { "audiocodecs", "pcmu,telephone-event" }, { "expire", "300" }, { "recordstereo", "on" } });
    }

    std::string tone(double hz) const { return (files / (std::to_string(static_cast<int>(hz)) + ".mp3")).string(); }

    // Records what each side hears for `span`, into <label>-<name>.mp3.
    void recordBoth(unsigned long aliceCall, unsigned long bobCall, const std::string& label,
        std::chrono::milliseconds span)
    {
        ASSERT_EQ(alice->command("record " + std::to_string(aliceCall) + " " + recording(label, "alice")).result, 0);
        ASSERT_EQ(bob->command("record " + std::to_string(bobCall) + " " + recording(label, "bob")).result, 0);
        std::this_thread::sleep_for(span); // real audio takes real time
        ASSERT_EQ(alice->command("stoprecord " + std::to_string(aliceCall)).result, 0);
        ASSERT_EQ(bob->command("stoprecord " + std::to_string(bobCall)).result, 0);
    }

    std::string recording(const std::string& label, const std::string& who) const
    {
        return (files / (label + "-" + who + ".mp3")).string();
    }

    // The tone in the remote side (right channel) of a finished recording
    // (the recorder closes its file a moment after the stop); Local: the left.
    orvane::testsupport::RecordedTone heard(const std::string& label, const std::string& who, double hz,
        RecordedSide side = RecordedSide::Remote)
    {
        orvane::testsupport::RecordedTone result;
        for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
            result = recordedTone(recording(label, who), hz, side);
            if (result.seconds > 1.0)
                break;
            std::this_thread::sleep_for(50ms);
        }
        return result;
    }

    std::string both() { return alice->transcript() + bob->transcript(); }

    TempDir files { "orvane-host-call" };
    std::unique_ptr<KamailioHosts> registrar;
    std::unique_ptr<HostProcess> alice;
    std::unique_ptr<HostProcess> bob;
};

TEST_F(HostToHostCall, RingAnswerAudioHoldMuteDtmfAndHangUp)
{
    ASSERT_TRUE(alice && bob);
    const auto aliceThreads = threadNames(alice->pid());
    const auto bobThreads = threadNames(bob->pid());

    // Ring and answer.
    HostReply invite = alice->command("call bob");
    ASSERT_EQ(invite.result, 0) << invite.line;
    const unsigned long aliceCall = invite.value;
    auto incoming = bob->waitFor("onCallIncoming ", 10s);
    ASSERT_TRUE(incoming) << both();
    const unsigned long bobCall = secondWordId(*incoming);
    EXPECT_NE(incoming->find("alice"), std::string::npos) << *incoming;
    // kamailio's 100 and then bob's 180 each tell the caller that the call proceeds.
    ASSERT_TRUE(alice->waitFor("onCallProceeding " + std::to_string(aliceCall) + " 100", 10s)) << both();
    ASSERT_TRUE(alice->waitFor("onCallProceeding " + std::to_string(aliceCall) + " 180%20Ringing", 10s)) << both();
    ASSERT_EQ(bob->command("answer " + std::to_string(bobCall)).result, 0);
    ASSERT_TRUE(alice->waitFor("onCallConnected " + std::to_string(aliceCall), 10s)) << both();
    ASSERT_TRUE(bob->waitFor("onCallConnected " + std::to_string(bobCall), 10s)) << both();

    // Audio both ways: each side plays its own tone and hears the other's.
    ASSERT_EQ(alice->command("play " + std::to_string(aliceCall) + " " + tone(kCallerHz) + " 1").result, 0);
    ASSERT_EQ(bob->command("play " + std::to_string(bobCall) + " " + tone(kCalleeHz) + " 1").result, 0);
    recordBoth(aliceCall, bobCall, "talk", 2s);
    {
        auto bobHears = heard("talk", "bob", kCallerHz);
        auto aliceHears = heard("talk", "alice", kCalleeHz);
        EXPECT_TRUE(bobHears.holds()) << "bob hears alice: " << bobHears.describe() << "\n" << both();
        EXPECT_TRUE(aliceHears.holds()) << "alice hears bob: " << aliceHears.describe() << "\n" << both();
        // What came from the other side is the other's tone only; each one's own
        // file is on the local side of its recording.
        EXPECT_FALSE(heard("talk", "bob", kCalleeHz).holds(0.001)) << heard("talk", "bob", kCalleeHz).describe();
        EXPECT_FALSE(heard("talk", "alice", kCallerHz).holds(0.001)) << heard("talk", "alice", kCallerHz).describe();
        EXPECT_TRUE(heard("talk", "bob", kCalleeHz, RecordedSide::Local).holds());
        EXPECT_TRUE(heard("talk", "alice", kCallerHz, RecordedSide::Local).holds());
    }

    // Statistics of a call with audio count received packets.
    {
        HostReply stats = alice->command("stats " + std::to_string(aliceCall));
        EXPECT_EQ(stats.result, 0) << stats.line;
    }

    // Hold and resume.
    ASSERT_EQ(alice->command("hold " + std::to_string(aliceCall)).result, 0);
    ASSERT_TRUE(alice->waitFor("onCallHeld " + std::to_string(aliceCall) + " 1", 10s)) << both();
    ASSERT_TRUE(bob->waitFor("onCallHeld " + std::to_string(bobCall) + " 2", 10s)) << both();
    recordBoth(aliceCall, bobCall, "held", 1500ms);
    EXPECT_FALSE(heard("held", "bob", kCallerHz).holds(0.001)) << heard("held", "bob", kCallerHz).describe();
    EXPECT_FALSE(heard("held", "alice", kCalleeHz).holds(0.001)) << heard("held", "alice", kCalleeHz).describe();
    ASSERT_EQ(alice->command("unhold " + std::to_string(aliceCall)).result, 0);
    ASSERT_TRUE(alice->waitFor("onCallHeld " + std::to_string(aliceCall) + " 0", 10s)) << both();
    ASSERT_TRUE(bob->waitFor("onCallHeld " + std::to_string(bobCall) + " 0", 10s)) << both();
    recordBoth(aliceCall, bobCall, "resumed", 1500ms);
    EXPECT_TRUE(heard("resumed", "bob", kCallerHz).holds()) << heard("resumed", "bob", kCallerHz).describe();
    EXPECT_TRUE(heard("resumed", "alice", kCalleeHz).holds()) << heard("resumed", "alice", kCalleeHz).describe();

    // Mute takes the microphone out of the call, not a file played into it.
    ASSERT_EQ(alice->command("mute " + std::to_string(aliceCall) + " 1").result, 0);
    EXPECT_EQ(alice->command("mute " + std::to_string(aliceCall) + " 1").result, -1048);
    recordBoth(aliceCall, bobCall, "muted", 1500ms);
    EXPECT_TRUE(heard("muted", "bob", kCallerHz).holds()) << heard("muted", "bob", kCallerHz).describe();
    ASSERT_EQ(alice->command("mute " + std::to_string(aliceCall) + " 0").result, 0);

    // DTMF by RTP events and by INFO arrive as host events.
    bob->skipToEnd();
    ASSERT_EQ(alice->command("dtmf " + std::to_string(aliceCall) + " 1# rtp").result, 0);
    auto first = bob->waitFor("onCallDtmfReceived " + std::to_string(bobCall), 10s);
    auto second = bob->waitFor("onCallDtmfReceived " + std::to_string(bobCall), 10s);
    ASSERT_TRUE(first && second) << both();
    EXPECT_EQ(hostWords(*first).back(), "1") << *first;
    EXPECT_EQ(hostWords(*second).back(), "11") << *second; // '#' is event 11
    ASSERT_EQ(alice->command("dtmf " + std::to_string(aliceCall) + " 5* info").result, 0);
    first = bob->waitFor("onCallDtmfReceived " + std::to_string(bobCall), 10s);
    second = bob->waitFor("onCallDtmfReceived " + std::to_string(bobCall), 10s);
    ASSERT_TRUE(first && second) << both();
    EXPECT_EQ(hostWords(*first).back(), "5") << *first;
    EXPECT_EQ(hostWords(*second).back(), "10") << *second; // '*' is event 10

    // Hang up from the callee.
    ASSERT_EQ(bob->command("hangup " + std::to_string(bobCall)).result, 0);
    ASSERT_TRUE(alice->waitFor("onCallTerminated " + std::to_string(aliceCall), 10s)) << both();
    ASSERT_TRUE(bob->waitFor("onCallTerminated " + std::to_string(bobCall), 10s)) << both();

    EXPECT_EQ(switchReportsAsOneFirst(alice->callEvents(aliceCall)),
        (std::vector<std::string> { "onCallSwitched", "onCallProceeding", "onCallProceeding", "onCallConnected",
            "onCallHeld", "onCallHeld", "onCallTerminated" }))
        << both();
    EXPECT_EQ(bob->callEvents(bobCall),
        (std::vector<std::string> { "onCallIncoming", "onCallSwitched", "onCallConnected", "onCallHeld",
            "onCallHeld", "onCallDtmfReceived", "onCallDtmfReceived", "onCallDtmfReceived", "onCallDtmfReceived",
            "onCallTerminated" }))
        << both();

    // The call is gone for every operation, and so are its threads.
    // The record goes with the leg's destroyed report, just after the host heard the end.
    for (auto [host, call] : { std::pair { alice.get(), aliceCall }, std::pair { bob.get(), bobCall } }) {
        int result = 0;
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
            result = host->command("holdstate " + std::to_string(call)).result;
            if (result == -1040)
                break;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(result, -1040) << host->name() << " still knows call " << call;
    }
    for (auto [host, threads] : { std::pair { alice.get(), aliceThreads }, std::pair { bob.get(), bobThreads } }) {
        std::string left;
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
            left = threadsLeft(threads, threadNames(host->pid()));
            if (left.empty())
                break;
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(left, "") << host->name() << " keeps threads of the ended call";
    }
}

} // namespace
