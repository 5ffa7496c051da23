// Blind transfers between the host and baresip on loopback, each way: baresip
// transfers its call with the host to carol (the host calls carol and drops
// baresip), and the host transfers its call with baresip to carol (baresip
// calls carol and the host's call ends).

#include "ModuleCallFixture.h"
#include "support/Baresip.h"

#include <cmath>
#include <cstdint>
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
        if (!Baresip::binary())
            GTEST_SKIP() << Baresip::kMissing;
        ModuleCalls::SetUp();
    }
    void TearDown() override
    {
        if (!Baresip::binary())
            return;
        ModuleCalls::TearDown();
    }

    uint32_t callBob(Baresip& bob)
    {
        auto* d = new DestData;
        d->extension = bob.aor();
        d->accountId = account;
        uint32_t id = 0;
        EXPECT_EQ(Call_Invite(&module, d, &id), ORVN_OK);
        EXPECT_TRUE(waitForPrefix("onCallConnected(" + std::to_string(id) + ",")) << toldText() << bob.output();
        return id;
    }

    // baresip reads its microphone from a 16-bit little-endian WAV only.
    std::string microphone()
    {
        constexpr uint32_t rate = 8000;
        std::string pcm;
        for (uint32_t i = 0; i < rate * 30; ++i) {
            const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
            pcm += static_cast<char>(v & 0xff);
            pcm += static_cast<char>((v >> 8) & 0xff);
        }
        auto le = [](uint32_t v, int bytes) {
            std::string out;
            for (int i = 0; i < bytes; ++i)
                out += static_cast<char>((v >> (8 * i)) & 0xff);
            return out;
        };
        const std::string wav = "RIFF" + le(36 + static_cast<uint32_t>(pcm.size()), 4) + "WAVEfmt " + le(16, 4) +
                                le(1, 2) + le(1, 2) + le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" +
                                le(static_cast<uint32_t>(pcm.size()), 4) + pcm;
        return logs.write("microphone.wav", wav);
    }

    BaresipOptions peer(const char* user)
    {
        BaresipOptions o;
        o.user = user;
        o.answerMode = "auto";
        o.microphoneWav = microphone();
        return o;
    }
};

TEST_F(BaresipTransfers, BaresipTransfersItsCallWithTheHostToCarol)
{
    Baresip bob(peer("bob"));
    bob.start();
    Baresip carol(peer("carol"));
    carol.start();
    const uint32_t id = callBob(bob);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(bob.command("transfer", carol.aor()).ok) << bob.output();

    ASSERT_TRUE(waitForPrefix("onCallRedirected(" + std::to_string(id) + ",")) << toldText() << bob.output();
    std::string redirected;
    for (const auto& call : told)
        if (call.rfind("onCallRedirected(", 0) == 0)
            redirected = call;
    const uint32_t related = static_cast<uint32_t>(std::stoul(redirected.substr(redirected.find(',') + 1)));
    EXPECT_EQ(redirected, "onCallRedirected(" + std::to_string(id) + "," + std::to_string(related) + "," +
                              carol.aor() + ")");
    ASSERT_TRUE(waitForPrefix("onCallConnected(" + std::to_string(related) + ",")) << toldText() << carol.output();
    // Connected to carol, the host drops bob.
    ASSERT_TRUE(waitForPrefix("onCallTerminated(" + std::to_string(id) + ",")) << toldText();
    EXPECT_EQ(namesFor(id), (std::vector<std::string>{"onCallSwitched", "onCallProceeding", "onCallConnected",
                                                      "onCallRedirected", "onCallTerminated"}))
        << toldText();
    ASSERT_EQ(Call_Bye(&module, related), ORVN_OK);
    ASSERT_TRUE(waitForPrefix("onCallTerminated(" + std::to_string(related) + ",")) << toldText();
    // bob heard the outcome in the final NOTIFY of its REFER.
    EXPECT_TRUE(bob.waitForOutput("Subscription-State: terminated")) << bob.output();
}

TEST_F(BaresipTransfers, TheHostTransfersItsCallWithBaresipToCarol)
{
    Baresip bob(peer("bob"));
    bob.start();
    Baresip carol(peer("carol"));
    carol.start();
    const uint32_t id = callBob(bob);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(Call_TransferBlind(&module, id, carol.aor().c_str()), ORVN_OK);
    ASSERT_TRUE(waitForPrefix("onCallTransferred(" + std::to_string(id) + ",")) << toldText() << bob.output();
    EXPECT_NE(toldText().find("onCallTransferred(" + std::to_string(id) + ",0)"), std::string::npos) << toldText();
    // A successful transfer ends the host's call.
    ASSERT_TRUE(waitForPrefix("onCallTerminated(" + std::to_string(id) + ",")) << toldText();
    EXPECT_EQ(namesFor(id), (std::vector<std::string>{"onCallSwitched", "onCallProceeding", "onCallConnected",
                                                      "onCallTransferred", "onCallTerminated"}))
        << toldText();
    EXPECT_TRUE(carol.waitForOutput("sip:bob@127.0.0.1")) << carol.output();
}

} // namespace
