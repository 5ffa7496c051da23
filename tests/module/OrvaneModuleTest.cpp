#include "LogCapture.h"
#include "OrvaneModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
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

} // namespace
