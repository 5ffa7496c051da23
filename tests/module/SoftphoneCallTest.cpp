// Calls between a host of the library (the module in this process, with the
// product's call legs over the media engine) and softphones of other makers
// on loopback (ICE calls in a network namespace of the test's own): each
// side plays a tone of its own frequency and records what it hears, so
// audio is proven by tone detection both ways. The host's
// events of each call are checked in order, and no call is left afterwards.

#include "CallbackTestSupport.h"
#include "recon/LibWebRTCRemoteParticipant.hxx"
#include "OrvaneModule.h"
#include "SettingsRecords.h"
#include "support/AudioHelpers.h"
#include "support/Baresip.h"
#include "support/IceNamespace.h"
#include "support/Linphonec.h"
#include "support/SwitchReports.h"
#include "support/FfmpegPeer.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using callback_test::Host;
using namespace std::chrono_literals;
using namespace orvane::testsupport;
using Orvane::OrvaneModule;

// The host's tone and the softphone's, apart from each other and from the
// harmonics of either.
constexpr double kHostHz = 1000;
constexpr double kPeerHz = 600;

// Seconds of `samples` in which `hz` is clearly present (100 ms windows).
double softphoneToneSeconds(const std::vector<int16_t>& samples, int rate, double hz)
{
    const std::size_t window = static_cast<std::size_t>(rate) / 10;
    int windows = 0;
    for (std::size_t at = 0; window > 0 && at + window <= samples.size(); at += window)
        if (orvane::mediatest::tonePower(samples.data() + at, window, rate, hz) > 0.01)
            ++windows;
    return windows / 10.0;
}

// What a softphone heard: the WAV it wrote, mixed to mono.
std::vector<int16_t> softphoneHeard(const std::filesystem::path& wav, int& rate)
{
    const auto audio = orvane::mediatest::readWav(wav);
    if (!audio || audio->channels < 1) {
        rate = 0;
        return {};
    }
    rate = audio->rate;
    return audio->channels == 1 ? audio->samples : orvane::mediatest::channel(audio->samples, audio->channels, 0);
}

// The host's log files under its home folder, joined.
std::string softphoneHostLog(const std::filesystem::path& home)
{
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        if (entry.is_regular_file() && entry.path().extension() == ".log") {
            std::ifstream in(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    return text;
}

class SoftphoneCalls : public ::testing::Test, protected callback_test::HostTold {
protected:
    void SetUp() override
    {
        Host::get().reset();
        namespace audio = orvane::mediatest;
        // The host plays an MP3 tone into the call; the softphones a WAV one
        // at the telephone rate as their microphone, long enough for a call.
        audio::writeFile(files / "host-tone.mp3", audio::encodeMp3(audio::sine(kHostHz, 8000, 48000 * 2)));
        audio::writeFile(files / "peer-tone.wav", audio::encodeWav(audio::sine(kPeerHz, 8000, 48000 * 60, 48000), 48000));
        auto* ini = new IniData;
        ini->homeFolder = home.path();
        ini->brandName = "softphones";
        ini->logLevelIde = 5;
        if (verboseLog)
            ini->logLevelFile = 0;
        ini->dmpOnUnhandledExc = 0;
        ASSERT_EQ(module.initialize(ini), ORVN_OK);
        using namespace callback_test;
        ASSERT_EQ(module.callbackSetCallIncoming(cCallIncoming), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallConnected(cCallConnected), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallTerminated(cCallTerminated), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallProceeding(cCallProceeding), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallSwitched(cCallSwitched), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallHeld(cCallHeld), ORVN_OK);
        started = true;
    }

    void TearDown() override
    {
        if (!started)
            return;
        EXPECT_EQ(module.unInitialize(), ORVN_OK);
        Host::get().reset();
        EXPECT_EQ(recon::LibWebRTCRemoteParticipant::alive(), 0) << "every call leg is gone";
    }

    // A UDP account on 127.0.0.1 that never registers; with ICE when given
    // a STUN server.
    void addAccount(bool sdes, const std::string& iceStunServer = {})
    {
        port = freePort(Protocol::Udp);
        auto* a = new AccData;
        a->sipServer.set("127.0.0.1");
        a->sipExtension.set("alice");
        a->transpBindAddr.set("127.0.0.1");
        a->transpPort.set(port);
        a->expireTime.set(0);
        a->secureMediaMode.set(sdes ? 1 : 0);
        if (!iceStunServer.empty()) {
            a->iceEnabled.set(1);
            a->stunServer.set(iceStunServer);
        }
        ASSERT_EQ(module.accAdd(a, &account), ORVN_OK);
    }
    std::string hostAor() const { return "sip:alice@127.0.0.1:" + std::to_string(port); }

    // Answers the next incoming call from the callback, as a host would.
    void answerIncoming()
    {
        Host::get().setHook([this](const std::string& call) {
            if (call.rfind("onCallIncoming(", 0) == 0) {
                incoming = callIdOf(call);
                answerCode = module.accept(incoming, 0);
            }
        });
    }

    // The host's tone into the connected call, and its recording of it.
    void playAndRecord(uint32_t callId)
    {
        uint32_t player = 0;
        ASSERT_EQ(module.playFile(callId, (files / "host-tone.mp3").c_str(), 1, &player), ORVN_OK);
        EXPECT_NE(player, 0u);
        ASSERT_EQ(module.recordFile(callId, hostRecording().c_str()), ORVN_OK);
    }
    std::filesystem::path hostRecording() const { return files / "host-heard.mp3"; }

    // Waits until the host's recording, read while it grows, holds a second
    // of the softphone's tone, then lets both sides hear a little longer.
    // (linphonec writes its WAV header only when its call ends, so the
    // softphone's file is read after the end.)
    bool waitForPeerToneInHostRecording()
    {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (softphoneToneSeconds(orvane::mediatest::decodeMp3For48kMono(hostRecording()), 48000, kPeerHz) < 1.0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(200ms);
        }
        std::this_thread::sleep_for(1500ms);
        return true;
    }

    // After the end: the call is gone for the host's requests and its
    // account holds no call; the softphone heard the host's tone and not
    // its own.
    void expectCallGoneAndAudioBothWays(uint32_t callId, const std::filesystem::path& speaker)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (module.bye(callId) != ORVN_ERR_CALL_NOT_FOUND && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(module.bye(callId), ORVN_ERR_CALL_NOT_FOUND);
        EXPECT_EQ(module.accUpdate(new AccData, account), ORVN_OK) << "the account holds no call";
        std::vector<int16_t> heard;
        int rate = 0;
        for (;;) {
            heard = softphoneHeard(speaker, rate);
            if ((rate > 0 && softphoneToneSeconds(heard, rate, kHostHz) >= 1.0) ||
                std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_GT(rate, 0) << "the softphone wrote no WAV file at " << speaker;
        EXPECT_GE(softphoneToneSeconds(heard, rate, kHostHz), 1.0) << "the softphone heard the host";
        EXPECT_EQ(softphoneToneSeconds(heard, rate, kPeerHz), 0.0) << "the softphone did not hear itself";
    }

    TempDir home{"orvane-softphone-host"};
    TempDir files{"orvane-softphone-audio"};
    OrvaneModule module;
    bool verboseLog = false; // everything into the log file
    bool started = false;
    uint16_t port = 0;
    uint32_t account = 0;
    std::atomic<uint32_t> incoming{0};
    std::atomic<int32_t> answerCode{1};
};

// One call of a table: the media security both sides demand and which side
// hangs up.
struct SoftphoneCallCase {
    const char* name;
    bool sdes;
    bool hostHangsUp;
};

// The two directions of a call with one softphone, whose own operations the
// fixture of each softphone supplies.
class SoftphoneCallFlows : public SoftphoneCalls, public ::testing::WithParamInterface<SoftphoneCallCase> {
protected:
    virtual std::string peerAor() const = 0;
    virtual bool peerDials(const std::string& aor) = 0;
    virtual bool peerHangsUp() = 0;
    virtual std::filesystem::path peerSpeaker() const = 0;
    virtual std::string peerOutput() const = 0;
    // What the softphone's own trace shows of the negotiated media.
    virtual void expectMediaProfile() {}

    void hangUp(uint32_t callId)
    {
        if (GetParam().hostHangsUp)
            ASSERT_EQ(module.bye(callId), ORVN_OK);
        else
            ASSERT_TRUE(peerHangsUp()) << peerOutput();
        ASSERT_TRUE(waitForPrefix("onCallTerminated(" + std::to_string(callId) + ",")) << toldText();
    }

    void theHostCalls()
    {
        auto* d = new DestData;
        d->extension = peerAor();
        d->accountId = account;
        uint32_t id = 0;
        ASSERT_EQ(module.invite(d, &id), ORVN_OK);
        ASSERT_TRUE(waitForPrefix("onCallConnected(" + std::to_string(id) + ",")) << toldText() << peerOutput();
        playAndRecord(id);
        ASSERT_TRUE(waitForPeerToneInHostRecording()) << peerOutput();
        hangUp(id);
        std::vector<std::string> names = namesFor(id);
        // A softphone that answers by itself may ring first, or not.
        std::erase(names, "onCallProceeding");
        EXPECT_EQ(switchReportsAsOneFirst(names), (std::vector<std::string>{"onCallSwitched", "onCallConnected", "onCallTerminated"}))
            << toldText();
        expectCallGoneAndAudioBothWays(id, peerSpeaker());
        expectMediaProfile();
    }

    void theSoftphoneCalls()
    {
        callback_test::HookScope hookScope;
        answerIncoming();
        ASSERT_TRUE(peerDials(hostAor())) << peerOutput();
        ASSERT_TRUE(waitForPrefix("onCallConnected(")) << toldText() << peerOutput();
        const uint32_t id = incoming;
        ASSERT_NE(id, 0u);
        EXPECT_EQ(answerCode, ORVN_OK);
        playAndRecord(id);
        ASSERT_TRUE(waitForPeerToneInHostRecording()) << peerOutput();
        hangUp(id);
        EXPECT_EQ(namesFor(id), (std::vector<std::string>{"onCallIncoming", "onCallSwitched", "onCallConnected",
                                                          "onCallTerminated"}))
            << toldText();
        expectCallGoneAndAudioBothWays(id, peerSpeaker());
        expectMediaProfile();
    }
};

std::string softphoneCaseName(const ::testing::TestParamInfo<SoftphoneCallCase>& info)
{
    return info.param.name;
}

// baresip with G.711, and with SDES-SRTP demanded on both sides.
class BaresipCalls : public SoftphoneCallFlows {
protected:
    void SetUp() override
    {
        if (!Baresip::binary())
            GTEST_SKIP() << Baresip::kMissing;
        SoftphoneCalls::SetUp();
        if (HasFatalFailure())
            return;
        addAccount(GetParam().sdes);
        BaresipOptions options;
        options.microphoneWav = (files / "peer-tone.wav").string();
        options.answerMode = "auto";
        if (GetParam().sdes)
            options.mediaEncryption = "srtp-mand";
        baresip = std::make_unique<Baresip>(options);
        baresip->start();
    }
    void TearDown() override
    {
        if (baresip)
            baresip->stop();
        SoftphoneCalls::TearDown();
    }

    std::string peerAor() const override { return baresip->aor(); }
    bool peerDials(const std::string& aor) override { return baresip->command("dial", aor).ok; }
    bool peerHangsUp() override { return baresip->command("hangup").ok; }
    std::filesystem::path peerSpeaker() const override { return baresip->speakerWav(); }
    std::string peerOutput() const override { return baresip->output(); }
    // Offer and answer in its SIP trace carried the row's profile.
    void expectMediaProfile() override
    {
        const std::string trace = baresip->output();
        ASSERT_NE(trace.find("m=audio"), std::string::npos) << trace;
        if (GetParam().sdes) {
            EXPECT_EQ(trace.find("RTP/AVP "), std::string::npos) << trace;
            EXPECT_NE(trace.find("a=crypto:"), std::string::npos) << trace;
        } else {
            EXPECT_EQ(trace.find("RTP/SAVP"), std::string::npos) << trace;
            EXPECT_EQ(trace.find("a=crypto:"), std::string::npos) << trace;
        }
    }

    std::unique_ptr<Baresip> baresip;
};

const SoftphoneCallCase kBaresipCases[] = {
    {"PlainRtpHostHangsUp", false, true},
    {"PlainRtpBaresipHangsUp", false, false},
    {"SdesSrtpHostHangsUp", true, true},
    {"SdesSrtpBaresipHangsUp", true, false},
};

TEST_P(BaresipCalls, TheHostCallsBaresip)
{
    theHostCalls();
}

TEST_P(BaresipCalls, BaresipCallsTheHost)
{
    theSoftphoneCalls();
}

INSTANTIATE_TEST_SUITE_P(Rows, BaresipCalls, ::testing::ValuesIn(kBaresipCases), softphoneCaseName);

// linphonec with its default codecs (Opus first), answering by itself.
class LinphonecCalls : public SoftphoneCallFlows {
protected:
    void SetUp() override
    {
        if (!Linphonec::binary())
            GTEST_SKIP() << Linphonec::kMissing;
        SoftphoneCalls::SetUp();
        if (HasFatalFailure())
            return;
        addAccount(GetParam().sdes);
        LinphonecOptions options;
        options.microphoneWav = (files / "peer-tone.wav").string();
        options.autoAnswer = true;
        linphonec = std::make_unique<Linphonec>(options);
        linphonec->start();
    }
    void TearDown() override
    {
        if (linphonec)
            linphonec->stop();
        SoftphoneCalls::TearDown();
    }

    std::string peerAor() const override { return linphonec->aor(); }
    bool peerDials(const std::string& aor) override { return linphonec->command("call " + aor); }
    bool peerHangsUp() override { return linphonec->command("terminate"); }
    std::filesystem::path peerSpeaker() const override { return linphonec->speakerWav(); }
    std::string peerOutput() const override { return linphonec->output(); }

    std::unique_ptr<Linphonec> linphonec;
};

const SoftphoneCallCase kLinphonecCases[] = {
    {"HostHangsUp", false, true},
    {"LinphonecHangsUp", false, false},
};

TEST_P(LinphonecCalls, TheHostCallsLinphonec)
{
    theHostCalls();
}

TEST_P(LinphonecCalls, LinphonecCallsTheHost)
{
    theSoftphoneCalls();
}

INSTANTIATE_TEST_SUITE_P(Rows, LinphonecCalls, ::testing::ValuesIn(kLinphonecCases), softphoneCaseName);

// linphonec and the host both with ICE and coturn as their STUN server.
// linphonec's ICE gathers on every interface of the machine but loopback, so
// the test's thread enters a network namespace of its own before anything
// starts (the module's threads, coturn and linphonec all live there), with
// one end of a veth pair as the only other interface.
class LinphonecIceCalls : public LinphonecCalls {
protected:
    void SetUp() override
    {
        if (!Linphonec::binary())
            GTEST_SKIP() << Linphonec::kMissing;
        ice = std::make_unique<IceNamespace>();
        if (!ice->skipReason().empty())
            GTEST_SKIP() << ice->skipReason();
        ASSERT_EQ(ice->start(), "");
        verboseLog = true;
        SoftphoneCalls::SetUp();
        if (HasFatalFailure())
            return;
        addAccount(false, ice->stunServer());
        LinphonecOptions options;
        options.microphoneWav = (files / "peer-tone.wav").string();
        options.autoAnswer = true;
        options.address = IceNamespace::kAddress;
        options.iceStunServer = ice->stunServer();
        options.log = true;
        linphonec = std::make_unique<Linphonec>(options);
        linphonec->start();
    }
    void TearDown() override
    {
        LinphonecCalls::TearDown();
        ice.reset();
    }

    // The host's engine reported its checks succeeded, and both sides'
    // descriptions in linphonec's log carried ICE credentials and host
    // candidates, the host's a server-reflexive one too.
    void expectMediaProfile() override
    {
        std::ifstream in(linphonec->logFile(), std::ios::binary);
        const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::map<std::string, std::string> byUfrag; // each side's description
        std::string descriptions;
        for (std::size_t at = trace.find("a=ice-ufrag:"); at != std::string::npos;
             at = trace.find("a=ice-ufrag:", at + 1)) {
            const std::size_t end = trace.find_first_of("\r\n", at);
            const std::string ufrag = trace.substr(at + 12, end - at - 12);
            const std::size_t start = trace.rfind("v=0", at);
            const std::string description = trace.substr(start, trace.find("\n\n", at) - start);
            if (byUfrag.emplace(ufrag, description).second)
                descriptions += description + "\n----\n";
        }
        const std::string log = softphoneHostLog(home.path());
        EXPECT_TRUE(log.find("iceConnectionState changed to: 2") != std::string::npos ||
                    log.find("iceConnectionState changed to: 3") != std::string::npos)
            << log << descriptions;
        // A slow run may see linphonec restart ICE: each restart adds a pair of credentials.
        ASSERT_GE(byUfrag.size(), 2u) << descriptions;
        int srflx = 0;
        for (const auto& [ufrag, description] : byUfrag) {
            EXPECT_NE(description.find(" typ host"), std::string::npos) << description;
            srflx += description.find(" typ srflx ") != std::string::npos;
        }
        EXPECT_GE(srflx, 1) << descriptions;
    }

    std::unique_ptr<IceNamespace> ice;
};

TEST_P(LinphonecIceCalls, TheHostCallsLinphonec)
{
    theHostCalls();
}

TEST_P(LinphonecIceCalls, LinphonecCallsTheHost)
{
    theSoftphoneCalls();
}

INSTANTIATE_TEST_SUITE_P(Rows, LinphonecIceCalls, ::testing::ValuesIn(kLinphonecCases), softphoneCaseName);

} // namespace
