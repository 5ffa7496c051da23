/*
 * Drives a MessageQueue on the test thread with a fake clock, so delays, lateness and slow
 * handlers are simulated by advancing time and not by sleeping. Three tables feed the
 * parameterized tests: scripts of queue operations, expected log lines, and ways to drop messages.
 * Messages are posted, the clock is moved, and drain takes out what is due and dispatches it to a
 * recording handler. Payloads are counted while they live, and the fixture checks after each of
 * its tests that none is left.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <string>
#include <vector>

#include "orvn_rtc/messagequeue.h"
#include "orvn_rtc/nullsocketserver.h"
#include "test_support.h"

namespace orvn_rtc_test {
namespace {

using orvn_rtc::kMessageIdAny;
using orvn_rtc::kMessageIdDispose;
using orvn_rtc::Message;
using orvn_rtc::MessageList;
using orvn_rtc::MessageQueue;

// A queue on a hand-driven clock, drained on the test thread without waiting.
class QueueTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so a payload still waiting in the queue
  // counts as leaked. A test must therefore drain or clear what it posts.
  void TearDown() override { expectNoPayloadLeft(); }

  // Takes messages until get, which is told not to wait, finds none due. Delayed messages whose
  // time has not come stay in the queue for a later drain. Dispatching lets the handler delete the
  // payload, and the returned ids give the order of delivery.
  std::vector<uint32_t> drain(MessageQueue& q) {
    std::vector<uint32_t> ids;
    Message msg;
    while (q.get(msg, 0)) {
      ids.push_back(msg.messageId);
      q.dispatch(msg);
    }
    return ids;
  }

  FakeClock clock;
  orvn_rtc::NullSocketServer server;
  // Must stay below clock and server: it is constructed with both, and members are destroyed in
  // reverse order, so they outlive it.
  MessageQueue queue{&server, clock};
  RecordingHandler handler;
};

struct Step {
  // The kind decides which fields count: value is a delay, an absolute trigger, a clock advance or
  // an expected delay, all in milliseconds, while ids is read for kExpect alone.
  enum Kind { kPost, kDelay, kAt, kAt32, kAdvance, kPeek, kExpect, kDelayIs } kind;
  uint32_t id = 0;
  int64_t value = 0;
  std::vector<uint32_t> ids = {};
};
Step post(uint32_t id) { return {Step::kPost, id}; }
Step delayed(uint32_t id, int64_t ms) { return {Step::kDelay, id, ms}; }
Step at(uint32_t id, int64_t trigger) { return {Step::kAt, id, trigger}; }
Step at32(uint32_t id, int64_t trigger) { return {Step::kAt32, id, trigger}; }
Step advance(int64_t ms) { return {Step::kAdvance, 0, ms}; }
Step peek() { return {Step::kPeek}; }
// Expecting also consumes: the due messages are dispatched, so a later expect in the same script
// sees just what came or fell due since.
Step expect(std::vector<uint32_t> ids) { return {Step::kExpect, 0, 0, std::move(ids)}; }
Step delayIs(int64_t ms) { return {Step::kDelayIs, 0, ms}; }

// One queue's life as a list of steps. In the second script the triggers are 1020 for message 1
// and 1010 for message 2; at 1009 nothing comes, and at 1020 both are due and 2 goes before 1.
struct Script {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const Script& c, std::ostream* os) { *os << c.name; }

// The fake clock starts at 1000 ms.
const Script kScripts[] = {
    {"equal triggers keep posting order", {delayed(1, 10), delayed(2, 10), delayed(3, 10), advance(10), expect({1, 2, 3})}},
    {"earlier trigger posted later goes first",
     {delayed(1, 20), delayed(2, 10), advance(9), expect({}), advance(11), expect({2, 1})}},
    {"due delayed message queues behind the immediate ones already waiting",
     {post(1), delayed(2, 5), advance(5), post(3), expect({1, 3, 2})}},
    {"dispose id is dropped, never dispatched",
     {post(1), post(kMessageIdDispose), delayed(kMessageIdDispose, 0), post(2), expect({1, 2})}},
    {"absolute triggers; 32-bit ones are zero-extended",
     {at(1, 1010), at32(2, 1005), advance(4), expect({}), advance(1), expect({2}), advance(5), expect({1})}},
    {"negative delay is due at once", {delayed(1, -5), expect({1})}},
    {"getDelay: -1 when empty, 0 while an immediate message waits",
     {delayIs(-1), post(1), delayed(2, 40), delayIs(0), expect({1}), delayIs(40), advance(40), expect({2}), delayIs(-1)}},
    {"getDelay: time to the first trigger, 0 when overdue",
     {delayed(1, 30), delayed(2, 50), delayIs(30), advance(10), delayIs(20), advance(40), delayIs(0), expect({1, 2})}},
    {"getDelay: a kept peek counts as waiting", {post(1), peek(), delayIs(0), expect({1}), delayIs(-1)}},
};

class QueueScriptTest : public QueueTest, public ::testing::WithParamInterface<Script> {};

TEST_P(QueueScriptTest, DeliversInOrder) {
  int at = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(at++));
    switch (step.kind) {
      case Step::kPost:
        // Each post carries a counted payload, which the handler deletes on dispatch. Messages
        // with the dispose id never reach the handler, so the queue itself has to delete theirs
        // for the count to return to zero.
        queue.post(ORVN_RTC_FROM_HERE, &handler, step.id, new CountedData);
        break;
      case Step::kDelay:
        queue.postDelayed(ORVN_RTC_FROM_HERE, static_cast<int>(step.value), &handler, step.id, new CountedData);
        break;
      case Step::kAt:
        queue.postAt(ORVN_RTC_FROM_HERE, step.value, &handler, step.id, new CountedData);
        break;
      case Step::kAt32:
        queue.postAt32(ORVN_RTC_FROM_HERE, static_cast<uint32_t>(step.value), &handler, step.id, new CountedData);
        break;
      case Step::kAdvance:
        clock.advance(step.value);
        break;
      case Step::kPeek: {
        // This copy is left without discardData, since the queue keeps the peeked message and the
        // next drain dispatches it with its payload.
        Message msg;
        ASSERT_TRUE(queue.peek(msg));
        break;
      }
      case Step::kExpect:
        // A due delayed message is expected behind the immediate ones posted before the drain:
        // message 2 falls due at 1005, message 3 is posted after that, and the order is still 1,
        // 3, 2.
        EXPECT_EQ(drain(queue), step.ids);
        break;
      case Step::kDelayIs:
        // With triggers at 1030 and 1050 the answer is 30 at time 1000, 20 at 1010, and 0 at 1050,
        // not a negative number.
        EXPECT_EQ(queue.getDelay(), step.value);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, QueueScriptTest, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A time-sensitive message counts as late when taken more than 150 ms after posting, and a handler
// as slow from 50 ms on. The rows sit on both sides of each limit.
struct LogCase {
  const char* name;
  bool timeSensitive;
  int64_t takenAfterMs;
  int64_t handlerRunsMs;
  int level;          // of the expected line
  const char* line;   // null: nothing logged
};
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

const LogCase kLogCases[] = {
    {"late message logs the time since posting", true, 400, 0, 3, "id: 7  delay: 400ms"},
    {"taken on its deadline is not late", true, 150, 0, 0, nullptr},
    {"one millisecond past the deadline is late", true, 151, 0, 3, "id: 7  delay: 151ms"},
    {"ordinary message is never late", false, 1000, 0, 0, nullptr},
    {"49 ms handler is not slow", false, 0, 49, 0, nullptr},
    {"50 ms handler is slow", false, 0, 50, 2, "Message took 50ms to dispatch."},
};

class QueueLogTest : public QueueTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(QueueLogTest, LateAndSlowLines) {
  const LogCase& c = GetParam();
  SCOPED_TRACE(c.name);
  Orvane::sdkLogLevel = 2;
  // Installed before the drain, because both kinds of line are logged while messages are taken and
  // dispatched.
  LogCapture logs;
  // Advancing the fake clock inside the handler makes the dispatch appear to last that long.
  RecordingHandler slow([&](Message&) { clock.advance(c.handlerRunsMs); });

  queue.post(ORVN_RTC_FROM_HERE, &slow, 7, new CountedData, c.timeSensitive);
  clock.advance(c.takenAfterMs);
  EXPECT_EQ(drain(queue), std::vector<uint32_t>{7});

  const std::vector<LogLine> lines = logs.taken();
  if (c.line == nullptr) {
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(lines.empty()) << lines.front().text;
    return;
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, c.level);
  const std::string& text = lines[0].text;
  // Start and end are compared separately, which leaves the text between the file name and the
  // closing bracket free to change.
  EXPECT_EQ(text.rfind("(messagequeue.cc:", 0), 0u) << text;
  const std::string tail = std::string("): ") + c.line;
  // Guards the subtraction below: with a shorter text the unsigned result would wrap and substr
  // would throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

INSTANTIATE_TEST_SUITE_P(Lines, QueueLogTest, ::testing::ValuesIn(kLogCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Every way a message can leave the queue without being dispatched must
// delete its payload exactly once, or hand it to the caller.
struct DropCase {
  const char* name;
  // Handler a comes as its owning pointer so that a case can destroy it, while b stays alive
  // throughout.
  void (*act)(MessageQueue& q, std::unique_ptr<RecordingHandler>& a, RecordingHandler& b, MessageList& removed);
  // Four payloads exist before the action. Clearing handler a leaves 2, but moving messages to the
  // removed list leaves 4, as those are handed over and not deleted.
  int liveAfter;                   // payloads alive right after the action
  std::vector<uint32_t> remaining; // dispatched afterwards, in order
  std::vector<uint32_t> removedIds;
};
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

// Messages 1 and 2 belong to handler a, 3 and 4 to b; 2 and 4 are delayed. Clearing id 3 thus
// leaves three payloads and the order 1, 2, 4.
const DropCase kDropCases[] = {
    {"clear everything", [](MessageQueue& q, auto&, auto&, auto&) { q.clear(nullptr, kMessageIdAny); }, 0, {}, {}},
    {"clear one handler, kept peek included", [](MessageQueue& q, auto& a, auto&, auto&) { q.clear(a.get()); }, 2,
     {3, 4}, {}},
    {"clear one id", [](MessageQueue& q, auto&, auto&, auto&) { q.clear(nullptr, 3); }, 3, {1, 2, 4}, {}},
    {"clear one handler's id", [](MessageQueue& q, auto&, auto& b, auto&) { q.clear(&b, 4); }, 3, {1, 3, 2}, {}},
    {"removed list takes the payloads", [](MessageQueue& q, auto&, auto& b, auto& removed) { q.clear(&b, kMessageIdAny, &removed); },
     4, {1, 2}, {3, 4}},
    {"destroyed handler leaves the queue", [](MessageQueue&, auto& a, auto&, auto&) { a.reset(); }, 2, {3, 4}, {}},
    {"posts after quit are dropped, waiting ones still come",
     [](MessageQueue& q, auto& a, auto&, auto&) {
       // Has to come first, so that the three posts below meet a quitting queue. Their payloads
       // must be deleted at once, which keeps the live count at 4 instead of 7.
       q.quit();
       q.post(ORVN_RTC_FROM_HERE, a.get(), 5, new CountedData);
       q.postDelayed(ORVN_RTC_FROM_HERE, 0, a.get(), 6, new CountedData);
       q.postAt(ORVN_RTC_FROM_HERE, 0, a.get(), 7, new CountedData);
     },
     4, {1, 3, 2, 4}, {}},
};

class QueueDropTest : public QueueTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(QueueDropTest, PayloadsDeletedOnce) {
  const DropCase& c = GetParam();
  SCOPED_TRACE(c.name);
  queue.registerQueue();
  // Shared by both handlers' hooks, which hold it by reference, so that the order across handlers
  // can be compared.
  std::vector<uint32_t> order;
  auto a = std::make_unique<RecordingHandler>([&](Message& m) { order.push_back(m.messageId); });
  RecordingHandler b([&](Message& m) { order.push_back(m.messageId); });
  queue.post(ORVN_RTC_FROM_HERE, a.get(), 1, new CountedData);
  queue.postDelayed(ORVN_RTC_FROM_HERE, 10, a.get(), 2, new CountedData);
  queue.post(ORVN_RTC_FROM_HERE, &b, 3, new CountedData);
  queue.postDelayed(ORVN_RTC_FROM_HERE, 10, &b, 4, new CountedData);
  Message kept;
  // Makes the queue hold message 1 as a kept peek, so the actions are tried on a kept, an
  // immediate and a delayed message together.
  ASSERT_TRUE(queue.peek(kept));
  ASSERT_EQ(kept.messageId, 1u);

  MessageList removed;
  c.act(queue, a, b, removed);
  // Has to be read before the drain, where the handlers delete the remaining payloads.
  EXPECT_EQ(CountedData::live, c.liveAfter);

  // Brings the delayed messages 2 and 4 to their trigger at 1010, so that a survivor wrongly left
  // behind would show up.
  clock.advance(10);
  drain(queue);
  EXPECT_EQ(order, c.remaining);

  std::vector<uint32_t> removedIds;
  for (Message& msg : removed) {
    removedIds.push_back(msg.messageId);
    // Removed messages belong to the caller; without this their payloads would fail the count in
    // TearDown.
    msg.discardData();
  }
  EXPECT_EQ(removedIds, c.removedIds);
}

INSTANTIATE_TEST_SUITE_P(Paths, QueueDropTest, ::testing::ValuesIn(kDropCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(QueueTest, QuitDrainsThenStopsAndRestartAcceptsPostsAgain) {
  queue.post(ORVN_RTC_FROM_HERE, &handler, 1, new CountedData);
  queue.quit();
  EXPECT_TRUE(queue.isQuitting());
  EXPECT_EQ(drain(queue), std::vector<uint32_t>{1});
  // Needed before the next post, which a quitting queue would drop.
  queue.restart();
  queue.post(ORVN_RTC_FROM_HERE, &handler, 2, new CountedData);
  EXPECT_EQ(drain(queue), std::vector<uint32_t>{2});
}

TEST_F(QueueTest, PeekKeepsTheMessageForTheNextGet) {
  queue.post(ORVN_RTC_FROM_HERE, &handler, 1);
  queue.post(ORVN_RTC_FROM_HERE, &handler, 2);
  Message msg;
  ASSERT_TRUE(queue.peek(msg));
  EXPECT_EQ(msg.messageId, 1u);
  // A second peek must give message 1 again and not move on to 2.
  ASSERT_TRUE(queue.peek(msg));
  EXPECT_EQ(msg.messageId, 1u);
  EXPECT_EQ(drain(queue), (std::vector<uint32_t>{1, 2}));
}

class DestroyListener : public sigslot::has_slots<> {
 public:
  void onDestroyed() { ++calls; }
  int calls = 0;
};

TEST_F(QueueTest, DestroyedQueueDeletesWhatItHoldsAndSaysSo) {
  DestroyListener listener;
  {
    orvn_rtc::NullSocketServer own;
    MessageQueue doomed(&own, clock);
    doomed.registerQueue();
    doomed.signalQueueDestroyed.connect(&listener, &DestroyListener::onDestroyed);
    doomed.post(ORVN_RTC_FROM_HERE, &handler, 1, new CountedData);
    // The three posts and the peek put one message in each place the queue can hold it: 1 kept, 2
    // delayed, 3 immediate.
    doomed.postDelayed(ORVN_RTC_FROM_HERE, 100, &handler, 2, new CountedData);
    doomed.post(ORVN_RTC_FROM_HERE, &handler, 3, new CountedData);
    Message kept;
    ASSERT_TRUE(doomed.peek(kept));
  }
  // The listener outlives the inner scope and so can be asked afterwards. No message was
  // dispatched, so the payload check in TearDown shows that the queue deleted all three.
  EXPECT_EQ(listener.calls, 1);
  EXPECT_EQ(handler.count(), 0u);
}

TEST_F(QueueTest, DestroyedHandlerLeavesEveryLiveQueue) {
  orvn_rtc::NullSocketServer otherServer;
  MessageQueue other(&otherServer, clock);
  queue.registerQueue();
  other.registerQueue();
  auto doomed = std::make_unique<RecordingHandler>();
  for (MessageQueue* q : {&queue, &other}) {
    q->post(ORVN_RTC_FROM_HERE, doomed.get(), 1, new CountedData);
    q->postDelayed(ORVN_RTC_FROM_HERE, 5, doomed.get(), 2, new CountedData);
    q->post(ORVN_RTC_FROM_HERE, &handler, 3, new CountedData);
  }
  doomed.reset();
  // Of six payloads, the four addressed to the destroyed handler are gone and one per queue
  // remains.
  EXPECT_EQ(CountedData::live, 2);
  // Message 2 would be due now, so the drains also show that the delayed ones were removed.
  clock.advance(5);
  EXPECT_EQ(drain(queue), std::vector<uint32_t>{3});
  EXPECT_EQ(drain(other), std::vector<uint32_t>{3});
}

TEST(QueueClockTest, WholeMillisecondsThatNeverGoBack) {
  int64_t last = orvn_rtc::timeNanos();
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = orvn_rtc::timeNanos();
    EXPECT_EQ(now % 1'000'000, 0);
    // Equal readings are allowed, since many passes of the loop fit into one millisecond.
    EXPECT_GE(now, last);
    last = now;
  }
}

}  // namespace
}  // namespace orvn_rtc_test
