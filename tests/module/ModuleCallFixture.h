/*
 * Gives each test a freshly initialized module with the call callbacks registered and one account
 * added; derived classes vary the setup through `configure`, `configureAccount` and `testLegs`.
 * SetUp installs the leg factory before the module starts. TearDown goes the other way: it stops
 * the module, then clears the factory and counts the legs still alive. A test that calls
 * `unInitialize` itself must set `stopped`, or TearDown does it a second time.
 */
#pragma once
// A started module whose call legs are real participants over a media side
// with fixed SDP (or the engine's own legs), one UDP account "alice" on
// loopback, and a host that writes down every callback it is given.

#include "CallbackTestSupport.h"
#include "FixedSdpRemoteParticipant.hxx"
#include "OrvaneConvMgr.h"
#include "OrvaneModule.h"
#include "SettingsRecords.h"
#include "support/FreePort.h"
#include "support/Sipp.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace module_call_test {

using callback_test::Host;
using namespace std::chrono_literals;
using namespace orvane::testsupport;
using Orvane::OrvaneConvMgr;
using Orvane::OrvaneModule;
using recon::test::FixedSdpRemoteParticipant;

// The module's own folder is searched first, so a file there hides one of the same name in the
// recon folder. The second path is returned without a check, so a name found in neither shows up
// only when the file is used.
inline std::string scenario(const char* file)
{
    const std::filesystem::path own = std::filesystem::path(MODULE_SIPP_SCENARIOS) / file;
    if (std::filesystem::exists(own))
        return own.string();
    return (std::filesystem::path(RECON_SIPP_SCENARIOS) / file).string();
}

class ModuleCalls : public ::testing::Test, protected callback_test::HostTold {
protected:
    void SetUp() override
    {
        if (!Sipp::binary())
            GTEST_SKIP() << Sipp::kMissing;
        // The lambda keeps `this` and hands `media` to each leg, so the factory must not stay
        // installed after this fixture is gone.
        if (testLegs())
            OrvaneConvMgr::setLegFactory([this](recon::ConversationManager& cm, recon::ParticipantHandle h,
                                            resip::DialogUsageManager& dum, recon::RemoteParticipantDialogSet& set,
                                            bool) { return new FixedSdpRemoteParticipant(h, cm, dum, set, media); });
        Host::get().reset();
        auto* ini = new IniData;
        ini->homeFolder = home.path();
        ini->brandName = "calls";
        ini->logLevelIde = 5;
        ini->dmpOnUnhandledExc = 0;
        configure(*ini);
        ASSERT_EQ(module.initialize(ini), ORVN_OK);
        using namespace callback_test;
        ASSERT_EQ(module.callbackSetRingerState(cRingerState), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallIncoming(cCallIncoming), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallConnected(cCallConnected), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallTerminated(cCallTerminated), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallProceeding(cCallProceeding), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallSwitched(cCallSwitched), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallHeld(cCallHeld), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallDtmfReceived(cCallDtmfReceived), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallTransferred(cCallTransferred), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallRedirected(cCallRedirected), ORVN_OK);
        port = freePort(Protocol::Udp);
        auto* a = new AccData;
        a->sipServer.set("127.0.0.1");
        a->sipExtension.set("alice");
        a->transpBindAddr.set("127.0.0.1");
        a->transpPort.set(port);
        a->expireTime.set(0);
        configureAccount(*a);
        ASSERT_EQ(module.accAdd(a, &account), ORVN_OK);
    }

    virtual void configure(IniData&) {}
    virtual void configureAccount(AccData&) {}
    virtual bool testLegs() const { return true; }

    void TearDown() override
    {
        // TearDown runs for a skipped test too, and then SetUp returned before the module was
        // initialized.
        if (!Sipp::binary())
            return;
        if (!stopped) {
            EXPECT_EQ(module.unInitialize(), ORVN_OK);
        }
        OrvaneConvMgr::setLegFactory({});
        Host::get().reset();
        if (testLegs()) {
            EXPECT_EQ(FixedSdpRemoteParticipant::alive(), 0) << "every call leg is gone";
        }
    }

    // A copy of scenario `file` with each mark replaced, in the sipp folder.
    std::string scenarioWith(const char* file, const std::string& name,
                             const std::vector<std::pair<std::string, std::string>>& marks) const
    {
        std::string text = readFile(scenario(file));
        // The search goes on behind the inserted value, so a value may contain its own mark: with
        // mark "B" and value "AB", "xBy" becomes "xABy" and the next search starts at 3, past the
        // new "B". Later pairs do see text put in by earlier ones. A mark must not be empty.
        for (const auto& [mark, value] : marks)
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
                text.replace(at, mark.size(), value);
        return logs.write(name, text);
    }

    TempDir home{"orvane-module-calls"};
    TempDir logs{"orvane-module-calls-sipp"};
    // Declared before `module`, and so destroyed after it, because the legs refer to it.
    recon::test::CallLog media;
    OrvaneModule module;
    uint16_t port = 0;
    uint32_t account = 0;
    bool stopped = false;
};

} // namespace module_call_test
