/*
 * Checks the flag behind Event in its auto-reset and manual-reset forms, first on one thread
 * through a table of cases and then with a second thread that blocks until the flag is set.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <thread>

#include "orvn_rtc/event.h"
#include "test_support.h"

namespace orvn_rtc_test {
namespace {

using orvn_rtc::Event;

struct EventCase {
  const char* name;
  bool manualReset;
  bool initiallySignaled;
  bool firstWait;
  bool secondWait;  // without a set in between
};
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

const EventCase kEventCases[] = {
    {"auto-reset releases one wait per set", false, true, true, false},
    {"manual-reset stays set", true, true, true, true},
    {"auto-reset starts clear", false, false, false, false},
    {"manual-reset starts clear", true, false, false, false},
};

class EventStateTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventStateTest, WaitsSeeTheFlag) {
  const EventCase& c = GetParam();
  SCOPED_TRACE(c.name);
  Event event(c.manualReset, c.initiallySignaled);
  EXPECT_EQ(event.wait(0), c.firstWait);
  // No set comes in between, so an auto-reset event that started signaled fails here, its flag
  // used up by the first wait.
  EXPECT_EQ(event.wait(1), c.secondWait);
  event.reset();
  EXPECT_FALSE(event.wait(0));
  event.set();
  event.set();  // sets do not add up
  EXPECT_TRUE(event.wait(0));
  EXPECT_EQ(event.wait(0), c.manualReset);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventStateTest, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(EventTest, SetWakesAWaiterThatWaitsForEver) {
  // Declared first and so destroyed last: its time limit still runs while join blocks on a waiter
  // that was not woken.
  Watchdog watchdog;
  Event event(false, false);
  std::thread waiter([&] { EXPECT_TRUE(event.wait(Event::kForever)); });
  event.set();
  waiter.join();
}

}  // namespace
}  // namespace orvn_rtc_test
