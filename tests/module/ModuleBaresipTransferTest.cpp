// Blind transfers between the host and baresip on loopback, each way: baresip
// transfers its call with the host to carol, another host of the library in
// its own process (the host calls carol and drops baresip), and the host
// transfers its call with baresip to carol (baresip calls carol and the
// host's call ends).

#include "ModuleCallFixture.h"
#include "support/Baresip.h"
#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/SwitchReports.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using callback_test::Host;
using module_call_test::ModuleCalls;
using namespace std::chrono_literals;
using namespace orvane::testsupport;

class BaresipTransfers : public ModuleCalls {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before the base's SetUp has run, and the test body is not
        // run either.
        if (!Baresip::binary())
            GTEST_SKIP() << Baresip::kMissing;
        ModuleCalls::SetUp();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a skipped SetUp, so the same check keeps the base
        // from tearing down what was never set up.
        if (!Baresip::binary())
            return;
        ModuleCalls::TearDown();
    }

    // Returns the id even when an expectation failed, because ASSERT macros need a void function;
    // callers check it against 0 themselves.
    uint32_t callBob(Baresip& bob)
    {
        auto* d = new DestData;
        d->extension = bob.aor();
        d->accountId = account;
        uint32_t id = 0;
        EXPECT_EQ(Call_Invite(&module, d, &id), ORVN_OK);
        // The comma closes the id: without it, waiting for call 1 would also accept a report for
        // call 12.
        EXPECT_TRUE(waitForPrefix("onCallConnected(" + std::to_string(id) + ",")) << toldText() << bob.output();
        return id;
    }

    // baresip reads its microphone from a 16-bit little-endian WAV only.
    std::string microphone()
    {
        // 30 seconds of a mono 440 Hz tone: 240000 samples of two bytes, so pcm ends up 480000
        // bytes long.
        constexpr uint32_t rate = 8000;
        std::string pcm;
        for (uint32_t i = 0; i < rate * 30; ++i) {
            const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
            // Low byte first, whatever the machine's own order: the sample -2 (0xfffe) is stored
            // as fe ff.
            pcm += static_cast<char>(v & 0xff);
            pcm += static_cast<char>((v >> 8) & 0xff);
        }
        // Writes v in the given number of bytes, lowest first: le(8000, 4) gives 40 1f 00 00.
        auto le = [](uint32_t v, int bytes) {
            std::string out;
            for (int i = 0; i < bytes; ++i)
                out += static_cast<char>((v >> (8 * i)) & 0xff);
            return out;
        };
        // The RIFF size leaves out its own 8-byte chunk header: 4 for "WAVE", 24 for the fmt chunk
        // and 8 for the data header make 36, plus the samples, here 480036. The fmt fields are
        // PCM, one channel, the rate, 16000 bytes per second, 2 bytes per frame and 16 bits.
        const std::string wav = "RIFF" + le(36 + static_cast<uint32_t>(pcm.size()), 4) + "WAVEfmt " + le(16, 4) +
                                le(1, 2) + le(1, 2) + le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" +
                                le(static_cast<uint32_t>(pcm.size()), 4) + pcm;
        return logs.write("microphone.wav", wav);
    }

    // carol answers every call by herself; no registrar, her address is her port.
    struct TransferTarget {
        std::unique_ptr<HostProcess> host;
        uint16_t port = 0;
        std::string aor() const { return "sip:carol@127.0.0.1:" + std::to_string(port); }
    };
    TransferTarget carolHost()
    {
        TransferTarget carol;
        // Chosen before the process starts, since the same number goes into her options and into
        // aor(), the address that transfers name.
        carol.port = freePort(Protocol::Udp);
        carol.host = std::make_unique<HostProcess>(ORVANE_CALL_HOST_PROGRAM, "carol");
        const auto started = carol.host->start({{"extension", "carol"},
                                                {"server", "127.0.0.1"},
                                                {"bind", "127.0.0.1"},
                                                {"port", std::to_string(carol.port)},
                                                {"expire", "0"}});
        EXPECT_EQ(started.result, 0) << carol.host->transcript();
        // Sent before she is handed out, so that a transferred call finds her already answering.
        EXPECT_EQ(carol.host->command("autoanswer 1").result, 0) << carol.host->transcript();
        return carol;
    }

    BaresipOptions peer(const char* user)
    {
        BaresipOptions o;
        o.user = user;
        // bob picks up the host's call without a command from the test.
        o.answerMode = "auto";
        o.microphoneWav = microphone();
        return o;
    }
};

// Two calls of the host are followed here: id, the one to bob, and related, the one to carol that
// the transfer makes it place.
TEST_F(BaresipTransfers, BaresipTransfersItsCallWithTheHostToCarol)
{
    Baresip bob(peer("bob"));
    bob.start();
    TransferTarget carol = carolHost();
    const uint32_t id = callBob(bob);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(bob.command("transfer", carol.aor()).ok) << bob.output();

    ASSERT_TRUE(waitForPrefix("onCallRedirected(" + std::to_string(id) + ",")) << toldText() << bob.output();
    std::string redirected;
    for (const auto& call : told)
        if (call.rfind("onCallRedirected(", 0) == 0)
            redirected = call;
    // stoul stops at the first character that is no digit: from "onCallRedirected(1,2,sip:..." the
    // text after the first comma is "2,sip:..." and gives 2.
    const uint32_t related = static_cast<uint32_t>(std::stoul(redirected.substr(redirected.find(',') + 1)));
    // Building the whole line again also checks the old call's id and that the target is exactly
    // the address bob was given.
    EXPECT_EQ(redirected, "onCallRedirected(" + std::to_string(id) + "," + std::to_string(related) + "," +
                              carol.aor() + ")");
    ASSERT_TRUE(waitForPrefix("onCallConnected(" + std::to_string(related) + ",")) << toldText()
                                                                                  << carol.host->transcript();
    EXPECT_TRUE(carol.host->waitFor("onCallConnected", 10s)) << carol.host->transcript();
    // Connected to carol, the host drops bob.
    ASSERT_TRUE(waitForPrefix("onCallTerminated(" + std::to_string(id) + ",")) << toldText();
    // The order matters: the old call is reported redirected while still connected, and terminated
    // only afterwards.
    EXPECT_EQ(switchReportsAsOneFirst(namesFor(id)), (std::vector<std::string>{"onCallSwitched", "onCallProceeding", "onCallConnected",
                                                      "onCallRedirected", "onCallTerminated"}))
        << toldText();
    // The call with bob is already over, so only the one to carol is left to hang up.
    ASSERT_EQ(Call_Bye(&module, related), ORVN_OK);
    ASSERT_TRUE(waitForPrefix("onCallTerminated(" + std::to_string(related) + ",")) << toldText();
    EXPECT_TRUE(carol.host->waitFor("onCallTerminated", 10s)) << carol.host->transcript();
    // bob heard the outcome in the final NOTIFY of its REFER.
    EXPECT_TRUE(bob.waitForOutput("Subscription-State: terminated")) << bob.output();
    EXPECT_TRUE(carol.host->stop().success()) << carol.host->transcript();
}

// The host has a single call here; the one to carol runs between bob and her, so its events are
// read from her process.
TEST_F(BaresipTransfers, TheHostTransfersItsCallWithBaresipToCarol)
{
    Baresip bob(peer("bob"));
    bob.start();
    TransferTarget carol = carolHost();
    const uint32_t id = callBob(bob);
    ASSERT_NE(id, 0u);
    // ORVN_OK does not tell how the transfer ended; that comes later with onCallTransferred.
    ASSERT_EQ(Call_TransferBlind(&module, id, carol.aor().c_str()), ORVN_OK);
    ASSERT_TRUE(waitForPrefix("onCallTransferred(" + std::to_string(id) + ",")) << toldText() << bob.output();
    // The wait above accepts any second argument, and this line then demands 0, so another value
    // shows up at once with the events told instead of as a timeout.
    EXPECT_NE(toldText().find("onCallTransferred(" + std::to_string(id) + ",0)"), std::string::npos) << toldText();
    // A successful transfer ends the host's call.
    ASSERT_TRUE(waitForPrefix("onCallTerminated(" + std::to_string(id) + ",")) << toldText();
    EXPECT_EQ(switchReportsAsOneFirst(namesFor(id)), (std::vector<std::string>{"onCallSwitched", "onCallProceeding", "onCallConnected",
                                                      "onCallTransferred", "onCallTerminated"}))
        << toldText();
    // baresip called carol as the REFER told it.
    const auto incoming = carol.host->waitFor("onCallIncoming", 10s);
    // Has to be an ASSERT, as the next line dereferences the result.
    ASSERT_TRUE(incoming) << carol.host->transcript();
    // bob's user name as the caller shows that the call came from baresip and not from the host,
    // whose own account would appear otherwise.
    EXPECT_NE(incoming->find("bob@127.0.0.1"), std::string::npos) << *incoming;
    EXPECT_TRUE(carol.host->waitFor("onCallConnected", 10s)) << carol.host->transcript();
    // No step hangs up the call between bob and carol, so she has to stop successfully even if it
    // is still up.
    EXPECT_TRUE(carol.host->stop().success()) << carol.host->transcript();
}

} // namespace
