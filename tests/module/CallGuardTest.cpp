/*
 * Checks that a guarded call hands back the callable's result unlogged, and that a throw yields
 * the caller's fallback, where there is one, plus one log line.
 */
#include "CallGuard.h"
#include "LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace {

TEST(CallGuard, PassesTheResultThrough)
{
    LogCapture log;
    EXPECT_EQ(Orvane::guarded<int>("op", -1003, [] { return 7; }), 7);
    EXPECT_THAT(LogCapture::lines(), IsEmpty());
}

TEST(CallGuard, TurnsAnyExceptionIntoTheFallbackAndALogLine)
{
    LogCapture log;
    EXPECT_EQ(Orvane::guarded<int>("OrvaneModule::hold", -1003,
                                   []() -> int { throw std::runtime_error("stack gone"); }),
              -1003);
    // An int carries no what() text, hence "unknown exception" below; the std::string operand
    // makes this compare characters, not pointers.
    EXPECT_EQ(Orvane::guarded<const char*>("OrvaneModule::version", "", []() -> const char* { throw 42; }),
              std::string());
    // With no return value to check, this flag shows the body ran.
    bool reached = false;
    Orvane::guardedVoid("OrvaneModule::writeLog", [&] {
        reached = true;
        throw std::bad_alloc();
    });
    EXPECT_TRUE(reached);
    // ElementsAre fixes count and order: three throws, three entries.
    EXPECT_THAT(LogCapture::lines(),
                ElementsAre(Pair(4, EndsWith("): OrvaneModule::hold exception: stack gone")),
                            Pair(4, EndsWith("): OrvaneModule::version unknown exception")),
                            Pair(4, EndsWith("): OrvaneModule::writeLog exception: std::bad_alloc"))));
}

} // namespace
