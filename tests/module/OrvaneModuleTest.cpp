/*
 * Checks an OrvaneModule that is created but not started: how it forwards host log lines, keeps
 * its version text, answers operations that have no export behind them and reports exceptions from
 * its callback setters. Every test builds its own module, but the captured lines, the log level
 * and the frame probe are shared outside that object. The tests therefore clear the lines between
 * phases, and the last one takes its probe out again.
 */
#include "LogCapture.h"
#include "OrvaneModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Pair;

namespace {

TEST(OrvaneModule, HostLinesAreInformationLinesWithTheModulePrefix)
{
    LogCapture log;
    Orvane::OrvaneModule module;
    module.writeLog("host says hello");
    module.writeLog(nullptr);
    // One entry for two calls shows that the null text wrote no line. The source line number is
    // matched by pattern, so edits to the module do not break the test.
    EXPECT_THAT(LogCapture::lines(),
                ElementsAre(Pair(2, MatchesRegex("\\(OrvaneModule\\.cpp:[0-9]+\\): host says hello"))));

    LogCapture::lines().clear();
    Orvane::sdkLogLevel = 3; // above information: the line is not even built
    module.writeLog("dropped");
    EXPECT_THAT(LogCapture::lines(), IsEmpty());
}

TEST(OrvaneModule, VersionTextIsFixedOnceAndKeepsItsAddress)
{
    Orvane::OrvaneModule module;
    const char* first = module.version();
    EXPECT_STREQ(first, "orvane 1.0.32 from 20251205_1315");
    // On const char pointers EXPECT_EQ compares addresses, not text. The second module is a
    // temporary, so the text cannot belong to a single instance.
    EXPECT_EQ(Orvane::OrvaneModule().version(), first);
    EXPECT_EQ(module.versionCode(), 4);
}

TEST(OrvaneModule, OperationsWithoutExportAnswerTheirNeutralValues)
{
    Orvane::OrvaneModule module;
    EXPECT_EQ(module.zipLogFile(), 0);
    EXPECT_EQ(module.reserved2(), 0);
    char text[] = "not a library copy";
    module.freeHostString(text); // copies are off: nothing is released
    EXPECT_STREQ(text, "not a library copy");
}

TEST(OrvaneModule, EachCallbackSetterLogsAnExceptionUnderItsOwnName)
{
    using Orvane::OrvaneModule;
    struct Row {
        const char* name;
        std::function<int32_t(OrvaneModule&)> call;
    };
// The name and the call come from one token, so the expected log text cannot drift from the setter
// that is run.
#define ROW(setter) Row{#setter, [](OrvaneModule& m) { return m.setter(nullptr); }}
    const std::vector<Row> rows = {
        ROW(callbackSetDevicesAudioChanged), ROW(callbackSetSubscriptionState),
        ROW(callbackSetAccountRegState),     ROW(callbackSetNetworkState),
        ROW(callbackSetPlayerState),         ROW(callbackSetRingerState),
        ROW(callbackSetCallIncoming),        ROW(callbackSetCallConnected),
        ROW(callbackSetCallTerminated),      ROW(callbackSetCallProceeding),
        ROW(callbackSetCallDtmfReceived),    ROW(callbackSetCallTransferred),
        ROW(callbackSetCallRedirected),      ROW(callbackSetCallVideoUpgradeRequested),
        ROW(callbackSetCallVideoUpgraded),   ROW(callbackSetCallSwitched),
        ROW(callbackSetCallHeld),            ROW(callbackSetMessageSentState),
        ROW(callbackSetMessageIncoming),     ROW(callbackSetSipNotify),
        ROW(callbackSetVuMeterLevel),        ROW(callbackSetEventHandler),
    };
#undef ROW
    ASSERT_EQ(rows.size(), 22u);

    LogCapture log;
    OrvaneModule module;
    // The probe makes each setter throw. The setter has to catch that, log it at level 4 under its
    // own name and return ORVN_ERR_OBJECT_NULL.
    OrvaneModule::setFrameProbe([] { throw std::runtime_error("stack gone"); });
    for (const Row& r : rows) {
        LogCapture::lines().clear();
        EXPECT_EQ(r.call(module), ORVN_ERR_OBJECT_NULL) << r.name;
        const std::string expected = std::string("): OrvaneModule::") + r.name + " exception: stack gone";
        EXPECT_THAT(LogCapture::lines(), ElementsAre(Pair(4, EndsWith(expected)))) << r.name;
    }
    // The probe is static and would outlive this module. With it gone, the same null argument
    // gives a different error and no line, so the earlier result came from the exception.
    OrvaneModule::setFrameProbe(nullptr);
    LogCapture::lines().clear();
    EXPECT_EQ(module.callbackSetCallHeld(nullptr), ORVN_ERR_NOT_INITIALIZED);
    EXPECT_THAT(LogCapture::lines(), IsEmpty());
}

} // namespace
