// The conversation manager: its commands and what each does to a call leg,
// the lines for handles without one, the waiting queries, DTMF by INFO on the
// stack's clock, the VU ticks, internal tones, MESSAGE and shutdown.
#include "ConversationManagerFixture.hxx"
#include "UserAgentFixture.hxx"

#include "support/LoopbackSocket.h"
#include "recon/ConversationManagerCmds.hxx"
#include "resip/stack/PlainContents.hxx"
#include "resip/stack/SdpContents.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <sstream>

using namespace recon;
using namespace recon::test;
using resip::Data;

namespace
{

// Milliseconds that stand still until a test writes them. The counter sits behind a shared_ptr, so
// a write through now is seen by each function that fn() has handed out, in the manager and in the
// stack alike.
struct FakeClock
{
      std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(0);
      std::function<std::uint64_t()> fn() const
      {
         // Captures the pointer by value, not this, so the function stays valid even if it
         // outlives the FakeClock it came from.
         return [n = now] { return n->load(); };
      }
};

// The short text a message prints for logs, as a string, so that BriefsAndCopies can compare it
// exactly.
std::string brief(const resip::Message& m)
{
   std::ostringstream os;
   m.encodeBrief(os);
   return os.str();
}

// A manager with a recording adapter, under a user agent on the stack's fake
// clock; the test's thread is the SIP processing thread and runs the stack.
class ConversationManagerTest : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         cm.setMediaStackAdapter(std::make_unique<FakeMediaStackAdapter>(&cm, media));
         // The manager and the stack read the same counter, so a time the fixture records for a
         // digit can be compared with the time a test moved the stack to.
         cm.clock = clock.fn();
         ua = std::make_unique<TestUserAgent>(&cm, loopbackProfile(), nullptr, clock.fn());
         ua->process(0);  // this thread is the processing thread from here on
         // Empties what building the user agent queued, so a test starts with nothing pending and
         // later drains run its own commands.
         ASSERT_TRUE(drain());
      }

      // Runs commands on the calling thread until the user agent reports none queued. Timers that
      // are not yet due do not count as queued: TimersRunAtTheirTime drains at 1099 while its
      // timers still wait.
      bool drain()
      {
         return processUntil(*ua, [&] { return !ua->queued(); });
      }
      // Moves the stack's clock and runs what became due, in due order. The
      // stack thread is not started: this thread runs the stack's rounds, so
      // each step has run before the clock moves on.
      void advanceTo(std::uint64_t ms)
      {
         *clock.now = ms;
         // One round may not be enough, because a command that runs can set a timer or post work
         // that is due at the same time. The loop goes on while the stack reports 0 ms to its next
         // work, and the limit of 100 keeps endless due work from hanging the test.
         for (int round = 0; round < 100; ++round)
         {
            ua->getSipStack().process();
            ASSERT_TRUE(drain());
            // Anything but 0 means the next timer lies ahead of the fake time, so nothing more can
            // happen until the clock is moved again.
            if (ua->getSipStack().getTimeTillNextProcessMS() != 0) break;
         }
      }

      // The order matters at the end of a test: members are destroyed in reverse, so the user
      // agent goes before the manager it points to, and the manager with its adapter before the
      // call log and the clock they use.
      FakeClock clock;
      CallLog media;
      TestConversationManager cm;
      std::unique_ptr<TestUserAgent> ua;
};

} // namespace

// Posts one command at a time through the public methods and compares the whole log of leg calls,
// which shows both that the arguments arrive unchanged and that no second leg call is made.
TEST_F(ConversationManagerTest, EachCommandReachesItsCallLeg)
{
   cm.addLeg(201);
   cm.addLeg(202);
   // A command to post, and the single line the leg is expected to record for it.
   struct Row
   {
         std::function<void()> post;
         std::string legCall;
   };
   // The last argument of sendDtmf chooses the way: false here gives the "rtp" line, with tone
   // length and gap as 120/80, while the INFO tests further down pass true. The two
   // muteParticipant rows cover the microphone and the camera.
   const std::vector<Row> rows{
      {[&] { cm.alertParticipant(201, true); }, "alert 201 1"},
      {[&] { cm.answerParticipant(201, true); }, "accept 201 1"},
      {[&] { cm.rejectParticipant(201, 486); }, "reject 201 486"},
      {[&] { cm.redirectParticipant(201, resip::NameAddr(Data("sip:carol@example.com")), 302, 0); },
       "redirect 201 carol 302 0"},
      {[&] { cm.redirectToParticipant(201, 202, 2); }, "redirectTo 201 202 2"},
      {[&] { cm.holdParticipant(201, true); }, "hold 201 1"},
      {[&] { cm.muteParticipant(201, true, true); }, "muteMic 201 1"},
      {[&] { cm.muteParticipant(201, false, false); }, "muteCam 201 0"},
      {[&] { cm.sendDtmf(201, {"12#", 120, 80}, false); }, "rtp 201 12# 120/80"},
      {[&] { cm.upgradeParticipant(201, true); }, "upgrade 201 1"},
      {[&] { cm.acceptUpgradeParticipant(201, false); }, "acceptUpgrade 201 0"},
      {[&] { cm.renegotiateParticipant(201); }, "reIce 201"},
      {[&] { cm.sendIMToParticipant(201, std::make_unique<resip::PlainContents>(Data("hi"))); }, "im 201 hi"},
      {[&] { cm.setExternalRenderer(201, nullptr, true, false); }, "renderer 201 null 1"},
      {[&] { cm.destroyParticipant(201); }, "destroy 201"},
   };
   for (const Row& row : rows)
   {
      // Without the clear, the comparison below would also see the lines of the rows before.
      cm.legCalls.clear();
      row.post();
      ASSERT_TRUE(drain());
      EXPECT_EQ(cm.legCalls.lines(), std::vector<std::string>{row.legCall});
   }
   // Checked after all rows: commands for a leg go to the leg and leave the media adapter alone.
   EXPECT_TRUE(media.lines().empty());
}

// A handle without a call leg: the command's one line at level 3 where it has
// one, and nothing else -- no leg call, no event, no adapter call.
TEST_F(ConversationManagerTest, AnUnknownHandleGivesItsLineAndNothingElse)
{
   cm.addLeg(202, {.remote = false, .instantMessage = false});  // registered, but not a call leg
   struct Row
   {
         std::function<void(ParticipantHandle)> post;
         std::string line;  // empty: silent
   };
   // The destroy row replaces 202 by 999, so in both passes it is tried with a handle nobody
   // registered. The last five rows have an empty line because those commands say nothing about a
   // missing leg.
   const std::vector<Row> rows{
      {[&](ParticipantHandle h) { cm.alertParticipant(h, false); }, "AlertParticipantCmd: invalid remote participant handle: "},
      {[&](ParticipantHandle h) { cm.answerParticipant(h, false); }, "AnswerParticipantCmd: invalid remote participant handle: "},
      {[&](ParticipantHandle h) { cm.rejectParticipant(h, 603); }, "RejectParticipantCmd: invalid remote participant handle: "},
      {[&](ParticipantHandle h) { cm.redirectParticipant(h, resip::NameAddr(Data("sip:c@example.com")), 302, 0); },
       "RedirectParticipantCmd: invalid remote participant handle: "},
      {[&](ParticipantHandle h) { cm.holdParticipant(h, true); }, "HoldParticipantCmd: invalid remote participant handle: "},
      {[&](ParticipantHandle h) { cm.muteParticipant(h, true, true); }, "MuteParticipantCmd: invalid remote participant handle: "},
      {[&](ParticipantHandle h) { cm.sendDtmf(h, {"1", 100, 100}, false); },
       "InsertDtmfAsRtpCmd: invalid remote participant handle: "},
      {[&](ParticipantHandle h) { cm.sendIMToParticipant(h, std::make_unique<resip::PlainContents>(Data("x"))); },
       "SendIMToParticipantCmd: invalid remote participant handle: "},
      {[&](ParticipantHandle h) { cm.setExternalRenderer(h, nullptr, false, false); },
       "SetExternalRendererCmd: invalid remote handle: "},
      {[&](ParticipantHandle h) { cm.upgradeParticipant(h, true); }, ""},
      {[&](ParticipantHandle h) { cm.acceptUpgradeParticipant(h, true); }, ""},
      {[&](ParticipantHandle h) { cm.renegotiateParticipant(h); }, ""},
      {[&](ParticipantHandle h) { cm.startCallRenegotiateTimer(h, 0); }, ""},
      {[&](ParticipantHandle h) { cm.destroyParticipant(h == 202 ? 999 : h); }, ""},
   };
   // Two ways to have no call leg: 999 is not registered at all, 202 is registered but not remote.
   // Both must give the same result, so a lookup that finds something is not enough; it must also
   // be a remote participant.
   for (const ParticipantHandle handle : {999u, 202u})
   {
      for (const Row& row : rows)
      {
         // A new capture for each row, so the counts below belong to one command.
         StackLogCapture log;
         cm.legCalls.clear();
         row.post(handle);
         ASSERT_TRUE(drain());
         // The handle is appended to the prefix, so the first row expects "AlertParticipantCmd:
         // invalid remote participant handle: 999". For a silent row this is just the number and
         // serves as failure text.
         const std::string expected = row.line + std::to_string(handle);
         if (row.line.empty())
            EXPECT_EQ(log.count("invalid"), 0u) << handle;
         else
         {
            EXPECT_TRUE(log.has(3, expected)) << expected;
            // Finding the line is not enough: a count of exactly one also catches a command that
            // reports the same handle twice.
            EXPECT_EQ(log.count("invalid"), 1u) << expected;
         }
         EXPECT_TRUE(cm.legCalls.lines().empty()) << expected;
      }
   }
   EXPECT_TRUE(cm.events.lines().empty());
   EXPECT_TRUE(media.lines().empty());
}

// Both handles are looked up and reported separately. With 998 and 999 both lines must appear, so
// a missing source does not cut short the check of the destination, and one missing side is enough
// to keep the leg from being called.
TEST_F(ConversationManagerTest, RedirectToParticipantNamesEachMissingSide)
{
   cm.addLeg(201);
   struct Row
   {
         ParticipantHandle from, to;
         bool fromLine, toLine;
   };
   // The flags say which line is expected: 201 to 999 gives the destination line alone, 999 to 201
   // the source line alone.
   for (const Row& r : {Row{201, 999, false, true}, Row{999, 201, true, false}, Row{998, 999, true, true}})
   {
      StackLogCapture log;
      cm.redirectToParticipant(r.from, r.to, 2);
      ASSERT_TRUE(drain());
      EXPECT_EQ(log.has(3, "RedirectToParticipantCmd: invalid remote participant handle: " + std::to_string(r.from)),
                r.fromLine);
      EXPECT_EQ(log.has(3, "RedirectToParticipantCmd: invalid destination remote participant handle: " +
                              std::to_string(r.to)),
                r.toLine);
      EXPECT_TRUE(cm.legCalls.lines().empty());
   }
}

// These commands go to the media adapter even when the handle is unknown, and the adapter is told
// whether the call was found: "switchToCall 999 0" against "switchToCall 202 1". The switched
// event is also sent for both handles.
TEST_F(ConversationManagerTest, AdapterCommandsActWhetherOrNotTheCallExists)
{
   cm.addLeg(201);
   {
      StackLogCapture log;
      cm.makeConference();
      ASSERT_TRUE(drain());
      EXPECT_TRUE(log.has(2, "doMakeConference"));
      EXPECT_TRUE(media.lines().empty()) << "one call is no conference";
   }
   // The second leg is what lets the next makeConference reach the adapter; with one leg the
   // command logged its line and stopped there.
   cm.addLeg(202);
   cm.makeConference();
   cm.switchToCall(999);
   cm.switchToCall(202);
   cm.stopRecording(999);
   cm.startRecording(202, "/tmp/r.wav");
   cm.setExternalRenderer(0, nullptr, false, false);
   cm.setVideoParams(777, 640, 480, 30, 800, nullptr, 90);
   ASSERT_TRUE(drain());
   // Shows how special arguments arrive: stopRecording becomes recordCall with an empty path,
   // handle 0 sets the local renderer, and a null string for setVideoParams turns into an empty
   // one. The order is that of posting.
   EXPECT_EQ(media.lines(), (std::vector<std::string>{"makeConference", "switchToCall 999 0", "switchToCall 202 1",
                                                      "recordCall 999 ''", "recordCall 202 '/tmp/r.wav'",
                                                      "setLocalVideoRenderer null",
                                                      "setVideoParams 777 640x480 30 800 '' 90"}));
   EXPECT_EQ(cm.events.lines(), (std::vector<std::string>{"switched 999", "switched 202"}));
}

// Queries return futures that the processing thread fills. Leg 203 has video, a nonce and a
// positive canAccept but is not remote, so it must be answered like a handle that does not exist:
// false or an empty string.
TEST_F(ConversationManagerTest, QueriesAnswerFromTheLegOrNeutrally)
{
   cm.addLeg(201, {.canAccept = true, .hasVideo = true, .nonce = "abc", .stats = "{}"});
   cm.addLeg(202, {.canAccept = false});
   cm.addLeg(203, {.remote = false, .canAccept = true, .hasVideo = true, .nonce = "n"});
   auto video = [&](ParticipantHandle h) { return cm.getCallVideoState(h); };
   std::vector<std::pair<std::future<bool>, bool>> flags;
   flags.emplace_back(video(201), true);
   flags.emplace_back(video(203), false);
   flags.emplace_back(video(999), false);
   auto nonce201 = cm.getCallNonce(201);
   auto nonce999 = cm.getCallNonce(999);
   auto stats201 = cm.getCallStats(201);
   auto stats203 = cm.getCallStats(203);
   // Has to come before the first get(): the commands that fill the futures run on this very
   // thread, so a get() ahead of the drain would block for good.
   ASSERT_TRUE(drain());
   for (auto& [f, expected] : flags) EXPECT_EQ(f.get(), expected);
   EXPECT_EQ(nonce201.get(), "abc");
   EXPECT_EQ(nonce999.get(), "");
   EXPECT_EQ(stats201.get(), "{}");
   EXPECT_EQ(stats203.get(), "");

   // The waiting ones, from a host thread while this one processes.
   std::atomic<bool> done{false};
   std::vector<bool> answers;
   // The waiting calls need a thread of their own, since each blocks until the processing thread
   // has run its command. The host thread is the sole writer of answers, and the vector is read
   // after the join, so it needs no lock.
   std::thread host([&] {
      for (ParticipantHandle h : {201u, 202u, 203u, 999u}) answers.push_back(cm.canAcceptCall(h));
      // The last argument asks the call to wait. It must return for an unknown handle too,
      // otherwise done would not be set.
      cm.setExternalRenderer(999, nullptr, false, true);
      done = true;
   });
   ASSERT_TRUE(processUntil(*ua, [&] { return done.load(); }));
   host.join();
   // 202 answers false by its own canAccept, 203 because it is not remote, 999 because there is no
   // such leg.
   EXPECT_EQ(answers, (std::vector<bool>{true, false, false, false}));
}

// onSwitched runs inside a command, on the processing thread. A waiting call made there cannot
// wait for a queued command, since the thread that would run it is the one waiting, so the query
// has to be carried out directly.
TEST_F(ConversationManagerTest, AWaitingQueryOnTheProcessingThreadAnswersInPlace)
{
   cm.addLeg(201);
   std::vector<bool> answers;
   cm.onSwitched = [&](ParticipantHandle h) {
      answers.push_back(cm.canAcceptCall(h));
      cm.setExternalRenderer(0, nullptr, false, true);
   };
   cm.switchToCall(201);
   cm.switchToCall(999);
   ASSERT_TRUE(drain());
   EXPECT_EQ(answers, (std::vector<bool>{true, false}));
   // One renderer call for each of the two switches, which shows that the waiting setter also did
   // its work in place and was not dropped.
   EXPECT_EQ(media.count("setLocalVideoRenderer"), 2u);
}

// With no user agent there is no queue to post to. Waiting calls must return at once, futures must
// already hold false or an empty string, and calls that hand out an id give 0, which stands for
// nothing created.
TEST(ConversationManager, WithoutAUserAgentNothingIsPostedAndWaitersAreReleased)
{
   CallLog media;
   TestConversationManager cm;
   cm.setMediaStackAdapter(std::make_unique<FakeMediaStackAdapter>(&cm, media));
   EXPECT_FALSE(cm.canAcceptCall(201));
   cm.setExternalRenderer(201, nullptr, false, true);
   EXPECT_EQ(cm.getCallNonce(201).get(), "");
   EXPECT_FALSE(cm.getCallVideoState(201).get());
   EXPECT_EQ(cm.createRemoteParticipant(resip::NameAddr(Data("sip:a@example.com")), false, 1, {}, ""), 0u);
   EXPECT_EQ(cm.playAudioFile(0, "a.wav", false), 0u);
   EXPECT_EQ(cm.createPagerMessage(resip::NameAddr(Data("sip:a@example.com")), 1, "x", {}), 0u);
   EXPECT_TRUE(media.lines().empty());
}

// DTMF by INFO: one digit per gap on the stack's clock, the first one gap
// after the request; the queue goes with its last digit.
TEST_F(ConversationManagerTest, DtmfByInfoSendsOneDigitPerGap)
{
   cm.addLeg(201);
   *clock.now = 1000;
   // The record holds the digits, the tone length of 150 ms and the gap of 100 ms; true sends them
   // by INFO.
   cm.sendDtmf(201, {"1234", 150, 100}, true);
   // Steps of 50 are finer than the gap, so a digit that left half a gap early would be recorded
   // with that time.
   for (std::uint64_t t = 1000; t <= 1450; t += 50) advanceTo(t);
   ASSERT_EQ(cm.sentDigits.size(), 4u);
   std::string digits;
   for (std::size_t i = 0; i < cm.sentDigits.size(); ++i)
   {
      digits += cm.sentDigits[i].digit;
      // Asked at 1000 with a gap of 100, the digits are due at 1100, 1200, 1300 and 1400. The tone
      // length of 150 is longer than the gap and yet does not stretch it.
      EXPECT_EQ(cm.sentDigits[i].atMs, 1100 + 100 * i) << i;
      EXPECT_EQ(cm.sentDigits[i].durationMs, 150);
   }
   EXPECT_EQ(digits, "1234");
   EXPECT_EQ(cm.dtmfInfoQueueCount(), 0u);
}

TEST_F(ConversationManagerTest, DtmfByInfoOverlappingRequestsAndAGoneCall)
{
   cm.addLeg(201);
   // A second request while the first is still going: a second chain on the
   // same queue, so the digits leave in queue order, faster.
   cm.sendDtmf(201, {"12", 100, 100}, true);
   // The gap counts from the request, not from the first processing after it: the request was made
   // at 0 and processed at 50, and its first digit still leaves at 100.
   advanceTo(50);
   cm.sendDtmf(201, {"3", 100, 100}, true);
   for (std::uint64_t t = 100; t <= 300; t += 50) advanceTo(t);
   std::vector<std::pair<char, std::uint64_t>> sent;
   for (const auto& d : cm.sentDigits) sent.emplace_back(d.digit, d.atMs);
   // The first chain fires at 100 and 200, the second, begun at 50, at 150. Whichever chain fires
   // takes the front of the shared queue, so the second chain sends the '2' of the first request
   // and the first chain sends the '3'.
   EXPECT_EQ(sent, (std::vector<std::pair<char, std::uint64_t>>{{'1', 100}, {'2', 150}, {'3', 200}}));
   EXPECT_EQ(cm.dtmfInfoQueueCount(), 0u);

   // The call goes while its digits wait: they are used up one per gap,
   // without INFO and without a word.
   cm.sentDigits.clear();
   // Asked at 300, so the two digits are due at 400 and 500. The leg is removed before either is
   // due, and the chain has to cope with a call that no longer exists.
   cm.sendDtmf(201, {"45", 100, 100}, true);
   cm.removeLeg(201);
   StackLogCapture log;
   advanceTo(400);
   // At 400 the '4' has been used up and the '5' still keeps the queue alive; at 500 it goes as
   // well, so a call that ended leaves no queue behind.
   EXPECT_EQ(cm.dtmfInfoQueueCount(), 1u);
   advanceTo(500);
   EXPECT_EQ(cm.dtmfInfoQueueCount(), 0u);
   EXPECT_TRUE(cm.sentDigits.empty());
   EXPECT_EQ(log.count("invalid"), 0u);
}

// One VU chain however many calls: ticks every 0.1 s, ending at the first
// tick after the last call is gone.
TEST_F(ConversationManagerTest, VuMeterRunsOneChain)
{
   // Must be on before the first leg is added, because adding a leg is what starts the chain; the
   // last part of the test shows that a leg added with it off starts none.
   cm.vuMeter = true;
   cm.addLeg(201);
   cm.addLeg(202);
   advanceTo(100);
   EXPECT_EQ(cm.vuTicks.load(), 1);
   // A leg that joins while the chain runs must not start a second one, or the tick count at 200
   // would be above 2.
   cm.addLeg(203);
   advanceTo(200);
   EXPECT_EQ(cm.vuTicks.load(), 2) << "not one tick per call";
   // All calls go at 200, when the next tick is already set for 300. That tick still runs and is
   // counted, finds no call and sets no further one, so the count stays at 3 through 400 and 500.
   for (ParticipantHandle h : {201u, 202u, 203u}) cm.removeLeg(h);
   advanceTo(300);
   EXPECT_EQ(cm.vuTicks.load(), 3);
   advanceTo(400);
   advanceTo(500);
   EXPECT_EQ(cm.vuTicks.load(), 3) << "the chain ended";

   cm.vuMeter = false;
   cm.addLeg(204);
   advanceTo(600);
   EXPECT_EQ(cm.vuTicks.load(), 3) << "switch off";
}

TEST_F(ConversationManagerTest, TimersRunAtTheirTime)
{
   cm.addLeg(201);
   // The units differ: the invite timeout takes seconds, so 2 is due at 2000, while the
   // renegotiate timer takes milliseconds and is due at 1100.
   cm.startInviteTimeoutTimer(999, 2);
   cm.startCallRenegotiateTimer(201, 1100);
   cm.startCallRenegotiateTimer(999, 1100);
   // One millisecond before the due time nothing may have run, which shows that the timers are not
   // rounded down.
   advanceTo(1099);
   EXPECT_TRUE(cm.legCalls.lines().empty());
   advanceTo(1100);
   // The timer for 999 was due at the same moment but leaves no trace, since there is no leg to
   // tick. The invite timeout for 999, in contrast, is reported to the host.
   EXPECT_EQ(cm.legCalls.lines(), std::vector<std::string>{"renegotiateTick 201"});
   advanceTo(1999);
   EXPECT_TRUE(cm.events.lines().empty());
   advanceTo(2000);
   EXPECT_EQ(cm.events.lines(), std::vector<std::string>{"inviteTimeout 999"}) << "reported for a call that is gone";
}

// Audio players and calls draw their ids from one counter, so a player id and a call handle cannot
// be equal. With first as n, the call gets n + 1 and the second player n + 2.
TEST_F(ConversationManagerTest, PlayersAndCallsShareOneCounter)
{
   StackLogCapture log;
   const std::uint32_t first = cm.playAudioFile(0, "a.wav", true);
   // The handle is given out at once, before the command that makes the leg has run. A failure can
   // therefore no longer be returned and reaches the host later as a "destroyed" event.
   const ParticipantHandle call = cm.createRemoteParticipant(resip::NameAddr(Data("sip:bob@example.com")), false, 1,
                                                             {}, "Bob");
   const std::uint32_t second = cm.playLocalAudioFile("b.wav");
   EXPECT_EQ(call, first + 1);
   EXPECT_EQ(second, first + 2);
   EXPECT_TRUE(log.has(1, "Play audio file:" + std::to_string(first) + " to call:0"));
   cm.stopAudioFile(second);
   // Checked before any drain: playing and stopping files goes straight to the adapter on the
   // caller's thread, not through the command queue.
   EXPECT_EQ(media.lines(), (std::vector<std::string>{"playAudioFile " + std::to_string(first) + " 0 a.wav 1",
                                                      "playAudioFile " + std::to_string(second) + " 0 b.wav 0",
                                                      "stopAudioFile " + std::to_string(second)}));
   // No call leg can be made yet: the host forgets the call.
   ASSERT_TRUE(drain());
   EXPECT_TRUE(log.has(3, "CreateRemoteParticipantCmd: error creating UACOriginalRemoteParticipant."));
   EXPECT_EQ(cm.events.lines(), std::vector<std::string>{"destroyed " + std::to_string(call)});
}

TEST_F(ConversationManagerTest, InternalTonesStartAndStopOnce)
{
   std::uint32_t ring = 0;
   // The id variable belongs to the caller and holds the state: 0 means not playing, anything else
   // is the id of the running tone. A start with a nonzero id and a stop with 0 therefore do
   // nothing, which is why the ring tone appears once as started and once as stopped.
   cm.switchInternalTone(ConversationManager::RingTone, ring, true, "");
   EXPECT_EQ(ring, 22u);
   cm.switchInternalTone(ConversationManager::RingTone, ring, true, "");
   cm.switchInternalTone(ConversationManager::RingTone, ring, false, "");
   EXPECT_EQ(ring, 0u);
   cm.switchInternalTone(ConversationManager::RingTone, ring, false, "");
   std::uint32_t dial = 0, wait = 0;
   cm.switchInternalTone(ConversationManager::DialTone, dial, true, "/tones/dial.wav");
   // A kind outside the two named ones is accepted as well: it gets id 23 and its number is passed
   // on to the adapter unchanged.
   cm.switchInternalTone(7, wait, true, "");
   EXPECT_EQ(media.lines(), (std::vector<std::string>{"startInternalTone 1 22 ''", "stopInternalTone 22",
                                                      "startInternalTone 0 21 '/tones/dial.wav'",
                                                      "startInternalTone 7 23 ''"}));
   // The ids 21 to 23 are set aside for internal tones; 20 and 24 must already fall outside.
   for (std::uint32_t id = 0; id < 30; ++id) EXPECT_EQ(ConversationManager::isInternalToneId(id), id >= 21 && id <= 23);
}

namespace
{
// A host that refuses internal tones: returning false from the callback keeps the manager from
// starting or stopping them at the adapter.
class SilentTones : public TestConversationManager
{
   public:
      bool onPlayingInternalTone(int, bool) override { return false; }
};
} // namespace

// The id is still set on start and cleared on stop although no tone sounds, so the caller's on and
// off calls keep pairing up. The log lines appear as usual, and the adapter is left out both
// times.
TEST(ConversationManager, ARefusedToneStillKeepsItsId)
{
   CallLog media;
   SilentTones cm;
   cm.setMediaStackAdapter(std::make_unique<FakeMediaStackAdapter>(&cm, media));
   StackLogCapture log;
   std::uint32_t ring = 0;
   cm.switchInternalTone(ConversationManager::RingTone, ring, true, "");
   EXPECT_EQ(ring, 22u);
   EXPECT_TRUE(log.has(1, "Start internal tone: ring"));
   cm.switchInternalTone(ConversationManager::RingTone, ring, false, "");
   EXPECT_EQ(ring, 0u);
   EXPECT_TRUE(log.has(1, "Stop internal tone: ring"));
   EXPECT_TRUE(media.lines().empty());
}

TEST_F(ConversationManagerTest, ShutdownEndsEveryCallOnceAndRefusesNewWork)
{
   cm.addLeg(201);
   cm.addLeg(202);
   cm.addLeg(203);
   // Ending 201 takes 202 with it (a transfer's pair): 202 is not touched
   // again.
   cm.onLegDestroy = [&](ParticipantHandle h) {
      if (h == 201) cm.removeLeg(202);
      cm.removeLeg(h);
   };
   {
      StackLogCapture log;
      cm.shutdown();
      EXPECT_TRUE(log.has(2, "Destroying participant: 201"));
      EXPECT_FALSE(log.has(2, "Destroying participant: 202"));
   }
   // Compared without a drain: shutdown ends the calls directly, before it returns.
   EXPECT_EQ(cm.legCalls.lines(), (std::vector<std::string>{"destroy 201", "destroy 203"}));
   EXPECT_TRUE(cm.isShuttingDown());

   // Drops whatever the shutdown itself told the adapter, so the check for an empty log covers the
   // refused calls alone.
   media.clear();
   EXPECT_EQ(cm.createRemoteParticipant(resip::NameAddr(Data("sip:a@example.com")), false, 1, {}, ""), 0u);
   EXPECT_EQ(cm.playAudioFile(0, "a.wav", false), 0u);
   EXPECT_EQ(cm.createPagerMessage(resip::NameAddr(Data("sip:a@example.com")), 1, "x", {}), 0u);
   cm.switchToCall(201);
   cm.makeConference();
   std::uint32_t tone = 0;
   cm.switchInternalTone(ConversationManager::DialTone, tone, true, "");
   EXPECT_EQ(tone, 0u);
   // switchToCall and makeConference return nothing, so an empty queue is the proof that they were
   // refused and not merely delayed.
   EXPECT_FALSE(ua->queued());
   EXPECT_TRUE(media.lines().empty());
   // Queries are still answered.
   EXPECT_FALSE(cm.canAcceptCall(999));
}

// Only remote legs count. Leg 203 has account 3 but is not remote, so account 3 is reported as
// having no calls and 203 is not renegotiated.
TEST_F(ConversationManagerTest, AccountsOfCallsAndRenegotiationAfterAnAddressChange)
{
   cm.addLeg(201, {.account = 1});
   cm.addLeg(202, {.account = 2});
   cm.addLeg(203, {.remote = false, .account = 3});
   EXPECT_TRUE(cm.hasParticipantsOfAccount(1));
   EXPECT_FALSE(cm.hasParticipantsOfAccount(3));
   EXPECT_FALSE(cm.hasParticipantsOfAccount(4));
   // The argument does not select calls: leg 201 of account 1 is renegotiated too, and both legs
   // are handed the 2.
   cm.doRenegotiateCallsAfterPreferredAddrResolved(2);
   EXPECT_EQ(cm.legCalls.lines(), (std::vector<std::string>{"renegotiateCall 201 2", "renegotiateCall 202 2"}));
}

TEST(ConversationManager, SdpOfferHasVideo)
{
   // A valid session with one audio stream; the argument adds further media lines after it, and an
   // empty one leaves audio alone.
   const auto sdp = [](const std::string& media) {
      return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
             "m=audio 4000 RTP/AVP 0\r\n" +
             media;
   };
   struct Row
   {
         const char* what;
         // A factory and not the body itself: elements of an initializer_list are const, so a
         // unique_ptr held in them could not be moved into the message.
         std::function<std::unique_ptr<resip::Contents>()> body;
         bool expected;
   };
   // Port 0 marks a stream as refused or switched off, so it does not count as video. The media
   // name must match in lower case. For text that cannot be parsed the answer is false as well; an
   // exception that got out would fail the test.
   for (const Row& row : std::initializer_list<Row>{
           {"video line", [&] { return std::make_unique<resip::SdpContents>(Data(sdp("m=video 5000 RTP/AVP 96\r\n"))); },
            true},
           {"video on port 0", [&] { return std::make_unique<resip::SdpContents>(Data(sdp("m=video 0 RTP/AVP 96\r\n"))); },
            false},
           {"named Video", [&] { return std::make_unique<resip::SdpContents>(Data(sdp("m=Video 5000 RTP/AVP 96\r\n"))); },
            false},
           {"audio only", [&] { return std::make_unique<resip::SdpContents>(Data(sdp(""))); }, false},
           {"not SDP", [] { return std::make_unique<resip::PlainContents>(Data("m=video 5000 RTP/AVP 96")); }, false},
           {"unreadable SDP", [] { return std::make_unique<resip::SdpContents>(Data("garbage\r\n")); }, false},
           {"no body", [] { return std::unique_ptr<resip::Contents>(); }, false},
        })
   {
      resip::SipMessage msg;
      // For the last row the pointer is null and the message keeps no contents at all.
      if (auto body = row.body()) msg.setContents(std::move(body));
      EXPECT_EQ(ConversationManager::sdpOfferHasVideo(msg), row.expected) << row.what;
   }
}

// Fixes two things for every command listed: the text it prints, and whether clone() gives a copy
// or null. The commands driven by the stack's timers and DestroyParticipantCmd can be copied, the
// others cannot.
TEST(ConversationManager, BriefsAndCopies)
{
   TestConversationManager cm;
   struct Row
   {
         std::unique_ptr<resip::DumCommand> cmd;
         std::string brief;
         bool copies;
   };
   // Filled with push_back because a Row owns its command through a unique_ptr and can be moved
   // but not copied.
   std::vector<Row> rows;
   const resip::NameAddr bob(Data("sip:bob@example.com"));
   rows.push_back({std::make_unique<CreateRemoteParticipantCmd>(&cm, 1, bob, 1, false, 2, HeaderList{}, ""),
                   " CreateRemoteParticipantCmd: ", false});
   rows.push_back({std::make_unique<SwitchToCallCmd>(&cm, 1), " SwitchToCallCmd: ", false});
   rows.push_back({std::make_unique<MakeConferenceCmd>(&cm), " MakeConferenceCmd: ", false});
   rows.push_back({std::make_unique<DestroyParticipantCmd>(&cm, 1), " DestroyParticipantCmd: ", true});
   rows.push_back({std::make_unique<InsertDtmfAsRtpCmd>(&cm, DtmfRecord{}, 1), " InsertDtmfAsRtpCmd: ", false});
   rows.push_back({std::make_unique<InsertDtmfAsInfoCmd>(&cm, 1), " InsertDtmfAsInfoCmd: ", true});
   rows.push_back({std::make_unique<InviteTimeoutTimerCmd>(&cm, 1), " InviteTimeoutTimerCmd: ", true});
   // The one command with an empty text, so it adds nothing readable to a log that prints briefs.
   rows.push_back({std::make_unique<VuMeterTimerCmd>(&cm), "", true});
   rows.push_back({std::make_unique<CallRenegotiateTimerCmd>(&cm, 1), " CallRenegotiateTimerCmd: ", true});
   rows.push_back({std::make_unique<GetCallVideoStateCmd>(&cm, 1), " GetCallVideoStateCmd: ", false});
   rows.push_back({std::make_unique<GetCallNonceCmd>(&cm, 1), " GetCallNonceCmd: ", false});
   rows.push_back({std::make_unique<GetCallStatsCmd>(&cm, 1), " GetCallStatsCmd: ", false});
   rows.push_back({std::make_unique<CanAcceptCallCmd>(&cm, 1), " CanAcceptCallCmd: ", false});
   rows.push_back({std::make_unique<SetExternalRendererCmd>(&cm, 1, nullptr, false), " SetExternalRendererCmd: ", false});
   rows.push_back({std::make_unique<MuteParticipantCmd>(&cm, 1, true, true), " MuteParticipantCmd: ", false});
   rows.push_back({std::make_unique<RecordParticipantCmd>(&cm, 1, ""), " RecordParticipantCmd: ", false});
   rows.push_back({std::make_unique<AlertParticipantCmd>(&cm, 1, false), " AlertParticipantCmd: ", false});
   rows.push_back({std::make_unique<AnswerParticipantCmd>(&cm, 1, false), " AnswerParticipantCmd: ", false});
   rows.push_back({std::make_unique<RejectParticipantCmd>(&cm, 1, 486), " RejectParticipantCmd: ", false});
   rows.push_back({std::make_unique<RedirectParticipantCmd>(&cm, 1, bob, 302, 0), " RedirectParticipantCmd: ", false});
   rows.push_back({std::make_unique<RedirectToParticipantCmd>(&cm, 1, 2, 2), " RedirectToParticipantCmd: ", false});
   rows.push_back({std::make_unique<HoldParticipantCmd>(&cm, 1, true), " HoldParticipantCmd: ", false});
   rows.push_back({std::make_unique<SetVideoParamsCmd>(&cm, 0, 1, 1, 1, 1, 0, ""), " SetVideoParamsCmd: ", false});
   rows.push_back({std::make_unique<UpgradeParticipantCmd>(&cm, 1, true), " UpgradeParticipantCmd: ", false});
   rows.push_back({std::make_unique<AcceptUpgradeParticipantCmd>(&cm, 1, true), " AcceptUpgradeParticipantCmd: ", false});
   rows.push_back({std::make_unique<RenegotiateParticipantCmd>(&cm, 1), " RenegotiateParticipantCmd: ", false});
   rows.push_back({std::make_unique<CreatePagerMessageCmd>(&cm, 701, bob, "hi", 1, HeaderList{}),
                   " CreatePagerMessageCmd dest:<sip:bob@example.com>", false});
   // The contents are null here, so printing and clone() must not look into them.
   rows.push_back({std::make_unique<SendIMToParticipantCmd>(&cm, 1, nullptr), " SendIMToParticipantCmd: ", false});
   ASSERT_EQ(rows.size(), 28u);
   for (const Row& row : rows)
   {
      EXPECT_EQ(brief(*row.cmd), row.brief);
      std::ostringstream full;
      row.cmd->encode(full);
      // encode and encodeBrief must give the same text.
      EXPECT_EQ(full.str(), row.brief);
      const auto copy = row.cmd->clone();
      EXPECT_EQ(copy != nullptr, row.copies) << row.brief;
      if (copy)
      {
         EXPECT_EQ(brief(*copy), row.brief);
      }
   }
}

// Commands that are dropped unrun still release their waiter, each with its
// neutral answer.
TEST(ConversationManager, DroppedQueriesAnswerNeutrally)
{
   TestConversationManager cm;
   std::future<bool> video, accept, renderer;
   std::future<std::string> nonce, stats;
   {
      // The commands live in a block of their own: leaving it destroys them before they were run,
      // and the futures taken inside survive it. A promise destroyed without a value would make
      // get() throw, so each command has to answer by then.
      GetCallVideoStateCmd v(&cm, 1);
      CanAcceptCallCmd a(&cm, 1);
      SetExternalRendererCmd r(&cm, 1, nullptr, false);
      GetCallNonceCmd n(&cm, 1);
      GetCallStatsCmd s(&cm, 1);
      video = v.getFuture();
      accept = a.getFuture();
      renderer = r.getFuture();
      nonce = n.getFuture();
      stats = s.getFuture();
   }
   EXPECT_FALSE(video.get());
   EXPECT_FALSE(accept.get());
   // The neutral answer here is true, unlike the other two bool queries.
   EXPECT_TRUE(renderer.get());
   EXPECT_EQ(nonce.get(), "");
   EXPECT_EQ(stats.get(), "");
}

// Many host threads post; every command runs on the SIP processing thread,
// each thread's in its posting order.
TEST(ConversationManagerThreads, CommandsFromEightThreadsRunInPostingOrderOnTheProcessingThread)
{
   TestConversationManager cm;
   TestUserAgent ua(&cm, loopbackProfile());
   ua.startStackThread();
   // Both containers are written in the callback on the processing thread and read after that
   // thread has been joined, so they need no lock.
   std::vector<ParticipantHandle> seen;
   std::set<std::thread::id> threads;
   cm.onSwitched = [&](ParticipantHandle h) {
      seen.push_back(h);
      threads.insert(std::this_thread::get_id());
   };
   constexpr int Posters = 8;
   constexpr int PerPoster = 1000;
   std::atomic<bool> stop{false};
   std::thread::id sipThread;
   std::thread processing([&] {
      sipThread = std::this_thread::get_id();
      // The time limit ends this thread even if the test thread does not get to set stop, so a
      // failure does not hang the join.
      const auto limit = std::chrono::steady_clock::now() + Watchdog;
      while (!stop && std::chrono::steady_clock::now() < limit) ua.process(10);
   });
   std::vector<std::thread> posters;
   for (int p = 0; p < Posters; ++p)
   {
      posters.emplace_back([&, p] {
         // Packs poster and position into one handle: poster 3 sends 300000 to 300999. With 1000
         // per poster the ranges cannot meet.
         for (int i = 0; i < PerPoster; ++i) cm.switchToCall(static_cast<ParticipantHandle>(p * 100000 + i));
      });
   }
   for (auto& t : posters) t.join();
   const auto limit = std::chrono::steady_clock::now() + Watchdog;
   // Polls the atomic counter and not seen, which the other thread is still filling. stop is set
   // after the last command has run, so none is cut off.
   while (cm.switchedCalls.load() < Posters * PerPoster && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   stop = true;
   processing.join();
   ua.stopStackThread();

   ASSERT_EQ(seen.size(), static_cast<std::size_t>(Posters * PerPoster));
   EXPECT_EQ(threads, std::set<std::thread::id>{sipThread});
   // The next position expected from each poster. Posters may interleave in any way, but within
   // one poster a lost, doubled or swapped command breaks the count.
   std::vector<int> next(Posters, 0);
   for (const ParticipantHandle h : seen)
   {
      // Undoes the packing: 300004 is poster 3 at position 4.
      const int p = static_cast<int>(h / 100000);
      ASSERT_EQ(static_cast<int>(h % 100000), next[p]) << "poster " << p;
      ++next[p];
   }
}

// A waiting query while the user agent shuts down, and after it has: never
// longer than a second, the neutral answer once nobody can run it.
TEST(ConversationManagerThreads, AWaitingQueryDuringShutdownReturnsWithinASecond)
{
   TestConversationManager cm;
   TestUserAgent ua(&cm, loopbackProfile());
   cm.addLeg(201);
   // Lets a destroyed leg really go away, so the shutdown can find that no call is left.
   cm.onLegDestroy = [&](ParticipantHandle h) { cm.removeLeg(h); };
   ua.startStackThread();
   std::thread processing([&] {
      const auto limit = std::chrono::steady_clock::now() + Watchdog;
      while (!ua.isShutDown() && std::chrono::steady_clock::now() < limit) ua.process(10);
   });

   // Calls the query on its own thread; false when it took over a second
   // (the thread is then left behind: the test has failed).
   const auto timedQuery = [&](bool& answer) {
      // Shared with the detached thread, so the promise still exists if that thread finishes after
      // this function has given up on it.
      auto result = std::make_shared<std::promise<bool>>();
      auto future = result->get_future();
      // Detached because a join would wait as long as the query itself and the limit of one second
      // could not be measured. The value is set after both waiting calls, so the limit covers the
      // two together.
      std::thread([&cm, result] {
         const bool a = cm.canAcceptCall(201);
         cm.setExternalRenderer(201, nullptr, false, true);
         result->set_value(a);
      }).detach();
      if (future.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return false;
      answer = future.get();
      return true;
   };

   bool answer = false;
   ASSERT_TRUE(timedQuery(answer));
   EXPECT_TRUE(answer) << "the call can take it";
   ua.shutdown();
   while (!ua.isShutDown())
   {
      // The answer is not checked here: depending on how far the shutdown has come, the query may
      // still be run by the leg or be answered neutrally. What counts is that it returns in time.
      ASSERT_TRUE(timedQuery(answer)) << "while shutting down";
   }
   // From here on no thread calls process(), so a query that relied on the queue would wait
   // without end.
   processing.join();
   ASSERT_TRUE(timedQuery(answer)) << "after the shutdown";
   EXPECT_FALSE(answer);
   EXPECT_TRUE(cm.isShuttingDown());
   ua.stopStackThread();
}

// An out-of-dialog MESSAGE: the account's From, the extra headers that are
// safe to add, a plain-text body; an account that went before the command
// ran gives a failed send instead.
TEST(ConversationManager, PagerMessageLeavesWithItsHeadersOrFailsWithoutAnAccount)
{
   orvane::testsupport::LoopbackSocket peer;
   TestConversationManager cm;
   auto master = loopbackProfile();
   master->transports.push_back(udpOnLoopback());
   TestUserAgent ua(&cm, master);
   ua.startStackThread();
   auto profile = std::make_shared<ConversationProfile>(master);
   profile->setDefaultFrom(resip::NameAddr(Data("sip:alice@127.0.0.1")));
   profile->setDefaultRegistrationTime(0);
   const ConversationProfileHandle account = ua.addConversationProfile(profile);
   ASSERT_TRUE(processUntil(ua, [&] { return !ua.queued(); }));

   const resip::NameAddr bob(Data("sip:bob@127.0.0.1:" + std::to_string(peer.port)));
   // No account has this handle. The call still returns a message handle, the one just before the
   // next, and the failure arrives as an event once the command runs.
   const PagerMessageHandle gone = cm.createPagerMessage(bob, account + 7, "lost", {});
   const PagerMessageHandle sent =
      cm.createPagerMessage(bob, account, "hello", {{"X-Tag", "one"}, {"X-Bad", "a\r\nVia: x"}, {"Call-ID", "c"}});
   EXPECT_EQ(sent, gone + 1);
   ASSERT_TRUE(processUntil(ua, [&] { return !ua.queued(); }));
   // The message that was sent has no event yet, since its answer is still to come; the lost one
   // is the only entry.
   EXPECT_EQ(cm.events.lines(), std::vector<std::string>{"pagerSent " + std::to_string(gone) + " 0 0 Account not found"});

   std::string wire;
   const auto limit = std::chrono::steady_clock::now() + Watchdog;
   // The user agent and the socket take turns on this thread, 5 ms each, until a datagram arrives
   // or the time is up.
   while (wire.empty() && std::chrono::steady_clock::now() < limit)
   {
      ua.process(5);
      wire = peer.receive(5);
   }
   ASSERT_FALSE(wire.empty());
   // rfind with position 0 is a test for the start of the text: the request line must name the
   // peer's own address and port.
   EXPECT_EQ(wire.rfind("MESSAGE sip:bob@127.0.0.1:" + std::to_string(peer.port), 0), 0u) << wire;
   EXPECT_NE(wire.find("X-Tag: one\r\n"), std::string::npos) << wire;
   EXPECT_EQ(wire.find("X-Bad"), std::string::npos) << wire;
   // Looks for the complete line, because the message does carry a Call-ID, just not the one asked
   // for.
   EXPECT_EQ(wire.find("Call-ID: c\r\n"), std::string::npos) << wire;
   EXPECT_NE(wire.find("alice@127.0.0.1"), std::string::npos) << wire;
   // The blank line ends the headers, so the text must follow it directly as the body.
   EXPECT_NE(wire.find("\r\n\r\nhello"), std::string::npos) << wire;

   // Shutdown ends the MESSAGE still waiting for its answer.
   ua.shutdown();
   // The peer does not answer, so the MESSAGE is still open when the shutdown begins and must not
   // hold it up.
   ASSERT_TRUE(processUntil(ua, [&] { return ua.isShutDown(); }));
   ua.stopStackThread();
}

// Requests outside any call are answered; none is left waiting.
TEST(ConversationManager, RequestsFromPeersAreAnswered)
{
   orvane::testsupport::LoopbackSocket peer;
   TestConversationManager cm;
   auto master = loopbackProfile();
   master->transports.push_back(udpOnLoopback());
   TestUserAgent ua(&cm, master);
   ua.startStackThread();
   // The port is known after the transport has been opened, so the test waits for the first entry
   // before it reads it.
   ASSERT_TRUE(processUntil(ua, [&] { return !ua.transports.empty(); }));
   const int port = ua.transports[0].second;
   struct Row
   {
         const char* method;
         const char* answer;  // final status line start
   };
   int n = 0;
   for (const Row& row : {Row{"OPTIONS", "SIP/2.0 200"}, Row{"NOTIFY", "SIP/2.0 200"}})
   {
      // Gives every request its own branch, tag and Call-ID, so the second is not taken for a
      // repeat or a continuation of the first.
      ++n;
      const std::string request = std::string(row.method) + " sip:alice@127.0.0.1:" + std::to_string(port) +
                                  " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
                                  ";branch=z9hG4bK-cm" + std::to_string(n) +
                                  "\r\nMax-Forwards: 70\r\nFrom: <sip:bob@127.0.0.1>;tag=b" + std::to_string(n) +
                                  "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: cm" + std::to_string(n) +
                                  "@127.0.0.1\r\nCSeq: 1 " + row.method +
                                  "\r\nEvent: dialog\r\nSubscription-State: active\r\nContent-Length: 0\r\n\r\n";
      peer.sendTo(port, request);
      std::string answer;
      const auto limit = std::chrono::steady_clock::now() + Watchdog;
      while (std::chrono::steady_clock::now() < limit)
      {
         ua.process(5);
         const std::string got = peer.receive(5);
         // Skips empty reads and provisional answers such as 100, and keeps the first final one.
         if (!got.empty() && got.rfind("SIP/2.0 1", 0) != 0)
         {
            answer = got;
            break;
         }
      }
      // If no answer came in time the string is empty, the start does not match, and the row
      // fails.
      EXPECT_EQ(answer.rfind(row.answer, 0), 0u) << row.method << ": " << answer;
   }
   ua.shutdown();
   ASSERT_TRUE(processUntil(ua, [&] { return ua.isShutDown(); }));
   ua.stopStackThread();
}
