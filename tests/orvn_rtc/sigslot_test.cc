/*
 * Checks that signals and receivers stay in step when either side is disconnected, destroyed or
 * copied. Receivers append their tag to a shared string, so its content shows who was called and
 * in what order; the fixture empties it before each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orvn_rtc/sigslot.h"

namespace orvn_rtc_test {
namespace {

std::string calls;

class Receiver : public sigslot::has_slots<> {
 public:
  explicit Receiver(char tag) : tag_(tag) {}
  Receiver(const Receiver& other) = default;
  void first() { calls += tag_; }
  // Appends the tag in upper case, 'a' giving 'A', to tell this slot from first.
  void second() { calls += static_cast<char>(tag_ - 'a' + 'A'); }
  void retag(char tag) { tag_ = tag; }

 private:
  char tag_;
};

class SigslotTest : public ::testing::Test {
 protected:
  void SetUp() override { calls.clear(); }
};

TEST_F(SigslotTest, EmitsInConnectionOrderAndDisconnectsWholeObjects) {
  sigslot::signal0<> signal;
  Receiver a('a');
  Receiver b('b');
  signal.connect(&a, &Receiver::first);
  signal.connect(&b, &Receiver::first);
  signal.connect(&a, &Receiver::second);
  signal();
  EXPECT_EQ(calls, "abA");

  // Removes both connections of a, first and second, leaving b alone.
  signal.disconnect(&a);
  calls.clear();
  signal.emit();
  EXPECT_EQ(calls, "b");
}

TEST_F(SigslotTest, DestroyedObjectLeavesTheSignal) {
  sigslot::signal0<> signal;
  Receiver kept('k');
  signal.connect(&kept, &Receiver::first);
  {
    Receiver gone('g');
    signal.connect(&gone, &Receiver::first);
  }
  signal();
  EXPECT_EQ(calls, "k");
}

TEST_F(SigslotTest, DestroyedSignalIsForgottenByItsObjects) {
  Receiver object('o');
  {
    sigslot::signal0<> signal;
    signal.connect(&object, &Receiver::first);
  }
  // Would touch the freed signal if the object still knew it.
  object.disconnectAll();
  SUCCEED();
}

TEST_F(SigslotTest, CopiedObjectIsConnectedWhereverTheOriginalIs) {
  sigslot::signal0<> signal;
  auto original = std::make_unique<Receiver>('a');
  signal.connect(original.get(), &Receiver::first);
  Receiver copy(*original);
  // The new tag proves that the copy was called: a surviving connection to the original would
  // append 'a'.
  copy.retag('c');
  original.reset();
  signal();
  EXPECT_EQ(calls, "c");
}

}  // namespace
}  // namespace orvn_rtc_test
