// Calls between a started module with the product's call legs over the media
// engine and baresip on loopback, a softphone of another maker: DTLS-SRTP and
// Opus carry a tone each way, and so does ICE (baresip's ice module gathers
// on every interface of the machine, so those calls run in a network
// namespace of the test's own, with coturn there). The host plays its tone
// with Call_PlayFile and records the call with Call_RecordFile; baresip plays
// a WAV file as its microphone and writes what it hears to another. A
// fingerprint changed on the way stops the media and the engine's failed
// state reaches the module's log.

#include "CallbackTestSupport.h"
#include "OrvaneConvMgr.h"
#include "OrvaneModule.h"
#include "SettingsRecords.h"
#include "support/AudioHelpers.h"
#include "support/Baresip.h"
#include "support/FreePort.h"
#include "support/IceNamespace.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using callback_test::Host;
using namespace std::chrono_literals;
using namespace orvane::testsupport;
using Orvane::OrvaneModule;
namespace mt = orvane::mediatest;

constexpr double kHostTone = 1000;
constexpr double kBaresipTone = 600;

void writeBaresipWav(const std::filesystem::path& path, const std::vector<int16_t>& pcm, int rate)
{
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * 2));
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(bytes));
}

// The first channel of a 16-bit WAV file that may still be being written
// (its sizes are not trusted); rate 0 when it is not readable yet.
struct BaresipHeard {
    int rate = 0;
    std::vector<int16_t> samples;
};
BaresipHeard readBaresipWav(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BaresipHeard heard;
    const std::size_t fmt = bytes.find("fmt ");
    const std::size_t data = bytes.find("data");
    if (fmt == std::string::npos || data == std::string::npos || bytes.size() < fmt + 24)
        return heard;
    uint16_t channels = 0;
    uint32_t rate = 0;
    std::memcpy(&channels, bytes.data() + fmt + 10, 2);
    std::memcpy(&rate, bytes.data() + fmt + 12, 4);
    if (channels == 0)
        return heard;
    heard.rate = static_cast<int>(rate);
    for (std::size_t at = data + 8; at + 2 * channels <= bytes.size(); at += 2u * channels) {
        int16_t sample = 0;
        std::memcpy(&sample, bytes.data() + at, 2);
        heard.samples.push_back(sample);
    }
    return heard;
}

// A UDP hop for SIP between baresip and the module that changes one hex digit
// of every a=fingerprint on the way to the module, so the certificate baresip
// shows in its handshake no longer matches what the module was told.
class FingerprintTamperingHop {
public:
    explicit FingerprintTamperingHop(uint16_t modulePort)
        : modulePort_(modulePort)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
            throw std::runtime_error("hop: no socket");
        socklen_t length = sizeof at;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FingerprintTamperingHop()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    FingerprintTamperingHop(const FingerprintTamperingHop&) = delete;
    FingerprintTamperingHop& operator=(const FingerprintTamperingHop&) = delete;

    uint16_t port() const { return port_; }
    int tampered() const { return tampered_; }

private:
    void run()
    {
        sockaddr_in other{};
        bool haveOther = false;
        std::vector<char> buffer(65536);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                         &length);
            if (n <= 0)
                continue;
            std::string datagram(buffer.data(), static_cast<std::size_t>(n));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (ntohs(from.sin_port) == modulePort_) {
                if (!haveOther)
                    continue;
                to = other;
            } else {
                other = from;
                haveOther = true;
                to.sin_port = htons(modulePort_);
                tamper(datagram);
            }
            ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
    // Same length, so Content-Length stays right.
    void tamper(std::string& datagram)
    {
        for (std::size_t at = datagram.find("a=fingerprint:"); at != std::string::npos;
             at = datagram.find("a=fingerprint:", at + 1)) {
            const std::size_t blank = datagram.find(' ', at);
            if (blank == std::string::npos || blank + 1 >= datagram.size())
                continue;
            char& digit = datagram[blank + 1];
            digit = digit == 'A' ? 'B' : 'A';
            ++tampered_;
        }
    }

    uint16_t modulePort_;
    uint16_t port_ = 0;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> tampered_{0};
    std::thread thread_;
};

// One row: the module account's media and baresip's, and who calls.
struct BaresipCallCase {
    const char* name;
    uint8_t secureMediaMode; // 0 off, 2 DTLS-SRTP
    Orvane::CodecList codecs;
    bool ice;
    const char* baresipCodecs;
    const char* baresipEncryption;
    bool hostCalls;
    const char* expectedInOffer; // a text the host's or baresip's offer carries
};

class BaresipCallHost : public ::testing::Test, protected callback_test::HostTold {
protected:
    void SetUp() override
    {
        if (!Baresip::binary())
            GTEST_SKIP() << Baresip::kMissing;
        Host::get().reset();
        auto* ini = new IniData;
        ini->homeFolder = home.path();
        ini->brandName = "baresipcalls";
        ini->logLevelFile = 0;
        ini->logLevelIde = 5;
        ini->dmpOnUnhandledExc = 0;
        ASSERT_EQ(module.initialize(ini), ORVN_OK);
        using namespace callback_test;
        ASSERT_EQ(module.callbackSetCallIncoming(cCallIncoming), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallConnected(cCallConnected), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallTerminated(cCallTerminated), ORVN_OK);
        tone = (files / "host.mp3").string();
        mt::writeFile(tone, mt::encodeMp3(mt::sine(kHostTone, 8000, 48000 * 30)));
        baresipWav = files / "baresip.wav";
        writeBaresipWav(baresipWav, mt::sine(kBaresipTone, 8000, 48000 * 30), 48000);
    }

    void TearDown() override
    {
        peer.reset();
        if (!Baresip::binary())
            return;
        EXPECT_EQ(module.unInitialize(), ORVN_OK);
        Host::get().reset();
    }

    uint32_t addAccount(const BaresipCallCase& c)
    {
        port = freePort(Protocol::Udp);
        auto* a = new AccData;
        a->sipServer.set("127.0.0.1");
        a->sipExtension.set("alice");
        a->transpBindAddr.set("127.0.0.1");
        a->transpPort.set(port);
        a->expireTime.set(0);
        a->secureMediaMode.set(c.secureMediaMode);
        a->audioCodecs.set(c.codecs);
        a->iceEnabled.set(c.ice ? 1 : 0);
        if (!stunServer.empty())
            a->stunServer.set(stunServer);
        uint32_t id = 0;
        EXPECT_EQ(module.accAdd(a, &id), ORVN_OK);
        return id;
    }

    BaresipOptions baresipOptions(const BaresipCallCase& c)
    {
        BaresipOptions o;
        o.microphoneWav = baresipWav.string();
        o.answerMode = "auto";
        o.audioCodecs = c.baresipCodecs;
        o.mediaEncryption = c.baresipEncryption;
        if (c.ice)
            o.mediaNat = "ice";
        if (!stunServer.empty())
            o.stunServer = "stun:" + stunServer;
        o.address = baresipAddress;
        return o;
    }

    // Connects a call between the host and baresip as the row says; the
    // host's call id, 0 when it does not connect.
    uint32_t connect(const BaresipCallCase& c, Baresip& baresip, uint16_t hostPortForBaresip)
    {
        std::atomic<uint32_t> incoming{0};
        callback_test::HookScope hookScope;
        Host::get().setHook([&](const std::string& call) {
            if (call.rfind("onCallIncoming(", 0) == 0) {
                incoming = callIdOf(call);
                module.accept(incoming, 0);
            }
        });
        uint32_t id = 0;
        if (c.hostCalls) {
            auto* dest = new DestData;
            dest->accountId = account;
            dest->extension = baresip.aor();
            EXPECT_EQ(module.invite(dest, &id), ORVN_OK);
        } else {
            // The account's transport may still be starting: dial once it has.
            std::this_thread::sleep_for(300ms);
            const BaresipReply reply =
                baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(hostPortForBaresip));
            EXPECT_TRUE(reply.ok) << reply.raw;
        }
        if (!waitForPrefix("onCallConnected("))
            return 0;
        if (!c.hostCalls)
            id = incoming;
        Host::get().setHook(nullptr);
        return id;
    }

    // Adds the row's account, starts baresip as `peer` and connects the
    // row's call (`id`); baresip's SIP trace then shows both descriptions.
    void startCall(const BaresipCallCase& c, uint32_t& id)
    {
        account = addAccount(c);
        peer = std::make_unique<Baresip>(baresipOptions(c));
        peer->start();
        id = connect(c, *peer, port);
        ASSERT_NE(id, 0u) << toldText() << peer->output();
        EXPECT_TRUE(peer->waitForOutput(c.expectedInOffer, 2s)) << peer->output();
    }

    // Whether the host's recording of the call holds baresip's tone, and
    // baresip's speaker file the host's.
    void expectAudioBothWays(uint32_t id, Baresip& baresip)
    {
        uint32_t player = 0;
        ASSERT_EQ(module.playFile(id, tone.c_str(), 1, &player), ORVN_OK);
        const std::string recording = (files / "call.mp3").string();
        ASSERT_EQ(module.recordFile(id, recording.c_str()), ORVN_OK);
        bool baresipHeard = false;
        double lastPower = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!baresipHeard && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
            const BaresipHeard heard = readBaresipWav(baresip.speakerWav());
            const std::size_t window = static_cast<std::size_t>(heard.rate / 5);
            if (heard.rate == 0 || heard.samples.size() < window)
                continue;
            lastPower =
                mt::tonePower(heard.samples.data() + heard.samples.size() - window, window, heard.rate, kHostTone);
            baresipHeard = lastPower > 0.01;
        }
        EXPECT_TRUE(baresipHeard) << "power " << lastPower << "\n" << baresip.output();
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(module.stopRecordFile(id), ORVN_OK);
        // The recorder closes its file on its own thread.
        mt::DecodedMp3 decoded;
        for (int i = 0; i < 50 && (!decoded.ok || decoded.samples.empty()); ++i) {
            std::this_thread::sleep_for(100ms);
            decoded = mt::decodeMp3File(recording);
        }
        ASSERT_TRUE(decoded.ok);
        const std::vector<int16_t> remote =
            decoded.channels == 2 ? mt::channel(decoded.samples, 2, 1) : decoded.samples;
        const std::size_t window = static_cast<std::size_t>(decoded.rate / 2);
        ASSERT_GT(remote.size(), window);
        EXPECT_GT(mt::tonePower(remote.data() + remote.size() - window, window, static_cast<int>(decoded.rate),
                                kBaresipTone),
                  0.01)
        << baresip.output();
        EXPECT_EQ(module.stopPlayFile(player), ORVN_OK);
    }

    // The module's log files, joined.
    std::string logText() const
    {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
            if (entry.is_regular_file() && entry.path().extension() != ".mp3" && entry.path().extension() != ".wav") {
                std::ifstream in(entry.path(), std::ios::binary);
                std::ostringstream s;
                s << in.rdbuf();
                text += s.str();
            }
        return text;
    }

    void hangUp(uint32_t id)
    {
        EXPECT_EQ(module.bye(id), ORVN_OK) << toldText();
        EXPECT_TRUE(waitForPrefix("onCallTerminated(")) << toldText();
    }

    TempDir home{"orvane-baresip-calls"};
    TempDir files{"orvane-baresip-call-files"};
    OrvaneModule module;
    uint16_t port = 0;
    uint32_t account = 0;
    std::string tone;
    std::filesystem::path baresipWav;
    std::string stunServer; // host:port for both sides; empty: none
    std::string baresipAddress = "127.0.0.1";
    std::unique_ptr<Baresip> peer; // the row's, from startCall
};

class BaresipCallRows : public BaresipCallHost, public ::testing::WithParamInterface<BaresipCallCase> {
};

const BaresipCallCase kBaresipCallRows[] = {
    {"DtlsPcmuBaresipCalls", 2, {70, 72}, false, "pcmu", "dtls_srtp", false, "a=fingerprint:"},
    {"DtlsPcmuHostCalls", 2, {70, 72}, false, "pcmu", "dtls_srtp", true, "a=fingerprint:"},
    {"OpusBaresipCalls", 0, {65, 70, 72}, false, "opus/48000/2,pcmu", "", false, "opus/48000/2"},
    {"OpusHostCalls", 0, {65, 70, 72}, false, "opus/48000/2,pcmu", "", true, "opus/48000/2"},
    {"DtlsOpusBaresipCalls", 2, {65, 70, 72}, false, "opus/48000/2,pcmu", "dtls_srtp", false, "opus/48000/2"},
};
INSTANTIATE_TEST_SUITE_P(Media, BaresipCallRows, ::testing::ValuesIn(kBaresipCallRows),
                         [](const ::testing::TestParamInfo<BaresipCallCase>& info) { return info.param.name; });

TEST_P(BaresipCallRows, AudioFlowsBothWays)
{
    uint32_t id = 0;
    ASSERT_NO_FATAL_FAILURE(startCall(GetParam(), id));
    expectAudioBothWays(id, *peer);
    hangUp(id);
}

// baresip calls the host through a hop that changes the fingerprint of its
// offer: the handshake fails on the host's side, its engine stops the media
// and reports the failed state, which the module logs; nothing of baresip's
// tone plays.
TEST_F(BaresipCallHost, ATamperedFingerprintFailsTheHandshakeVisibly)
{
    const BaresipCallCase c{"", 2, {70, 72}, false, "pcmu", "dtls_srtp", false, ""};
    account = addAccount(c);
    FingerprintTamperingHop hop(port);
    Baresip baresip(baresipOptions(c));
    baresip.start();
    const uint32_t id = connect(c, baresip, hop.port());
    ASSERT_NE(id, 0u) << toldText() << baresip.output();
    EXPECT_GE(hop.tampered(), 1);
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        log = logText();
        if (log.find("iceConnectionState changed to: 4") != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(log.find("does not match its a=fingerprint"), std::string::npos) << log;
    // baresip ends the call once its side of the handshake fails too; the
    // host hears the end once. On a slow machine that end may come before
    // the line's failed state is logged.
    const bool ended = waitForPrefix("onCallTerminated(", 10s);
    EXPECT_TRUE(ended || log.find("iceConnectionState changed to: 4") != std::string::npos) << log;
    if (!ended)
        hangUp(id);
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [](const std::string& call) { return call.rfind("onCallTerminated(", 0) == 0; }),
              1)
        << toldText();
}

} // namespace

// The SDP bodies in baresip's SIP trace, in the order it sent or received them.
std::vector<std::string> baresipTraceBodies(const std::string& trace)
{
    std::vector<std::string> bodies;
    for (std::size_t at = trace.find("v=0\r\n"); at != std::string::npos;) {
        const std::size_t next = trace.find("v=0\r\n", at + 1);
        std::string body = trace.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // The body ends where the next message's first line or a log line starts.
        const std::size_t end = body.find("\n\n");
        bodies.push_back(end == std::string::npos ? body : body.substr(0, end));
        at = next;
    }
    return bodies;
}

// ICE rows: the test's thread enters a network namespace of its own before
// the module starts, so the module's threads, coturn and baresip all live
// there and every interface either side gathers on is the test's own:
// loopback and one end of a veth pair (baresip's ICE leaves loopback out).
class BaresipIceCallRows : public BaresipCallHost, public ::testing::WithParamInterface<BaresipCallCase> {
protected:
    void SetUp() override
    {
        if (!Baresip::binary())
            GTEST_SKIP() << Baresip::kMissing;
        ice = std::make_unique<IceNamespace>();
        if (!ice->skipReason().empty())
            GTEST_SKIP() << ice->skipReason();
        ASSERT_EQ(ice->start(), "");
        baresipAddress = IceNamespace::kAddress;
        stunServer = ice->stunServer();
        BaresipCallHost::SetUp();
        started = true;
    }
    void TearDown() override
    {
        if (started)
            BaresipCallHost::TearDown();
        ice.reset();
    }

    // Waits until the module's log tells the line's checks succeeded.
    bool waitForIceConnected(std::string& log)
    {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        for (;;) {
            log = logText();
            if (log.find("iceConnectionState changed to: 2") != std::string::npos ||
                log.find("iceConnectionState changed to: 3") != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(100ms);
        }
    }

    std::unique_ptr<IceNamespace> ice;
    bool started = false;
};

const BaresipCallCase kBaresipIceRows[] = {
    {"IcePcmuHostCalls", 0, {70, 72}, true, "pcmu", "", true, "a=candidate:"},
    {"IcePcmuBaresipCalls", 0, {70, 72}, true, "pcmu", "", false, "a=candidate:"},
    {"IceDtlsOpusHostCalls", 2, {65, 70, 72}, true, "opus/48000/2,pcmu", "dtls_srtp", true, "opus/48000/2"},
    {"IceDtlsOpusBaresipCalls", 2, {65, 70, 72}, true, "opus/48000/2,pcmu", "dtls_srtp", false, "opus/48000/2"},
};
INSTANTIATE_TEST_SUITE_P(Media, BaresipIceCallRows, ::testing::ValuesIn(kBaresipIceRows),
                         [](const ::testing::TestParamInfo<BaresipCallCase>& info) { return info.param.name; });

TEST_P(BaresipIceCallRows, CandidatesBothWaysChecksSucceedAndAudioFlows)
{
    const BaresipCallCase& c = GetParam();
    uint32_t id = 0;
    ASSERT_NO_FATAL_FAILURE(startCall(c, id));
    Baresip& baresip = *peer;
    std::string log;
    EXPECT_TRUE(waitForIceConnected(log)) << log << baresip.output();
    // Offer and answer each carry candidates, host and (through coturn)
    // server-reflexive ones from the host's side.
    const std::vector<std::string> bodies = baresipTraceBodies(baresip.output());
    ASSERT_GE(bodies.size(), 2u) << baresip.output();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(bodies[i].find("a=ice-ufrag:"), std::string::npos) << bodies[i];
        EXPECT_NE(bodies[i].find(" typ host"), std::string::npos) << bodies[i];
    }
    const std::string& ours = bodies[c.hostCalls ? 0 : 1];
    EXPECT_NE(ours.find(" typ srflx raddr "), std::string::npos) << ours;
    // As the controlling side the host offers the selected pair again.
    if (c.hostCalls) {
        EXPECT_TRUE(baresip.waitForOutput("a=remote-candidates:1 ", 5s)) << baresip.output();
    }
    expectAudioBothWays(id, baresip);
    hangUp(id);
}
