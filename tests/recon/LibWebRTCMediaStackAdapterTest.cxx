// The media stack adapter on the real engine: start and stop, the engine's
// log lines, players and tones, call routing, and the shared local video.
#include "logging/Logger.h"
#include "recon/ConversationManager.hxx"
#include "recon/IRtcRenderer.hxx"
#include "recon/LibWebRTCMediaStackAdapter.hxx"

#include "libwebrtc.h"
#include "orvane_media_testing.h"
#include "orvane_media_testing_video.h"
#include "support/AudioHelpers.h"
#include "support/EngineThreads.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lw = libwebrtc;
namespace lt = libwebrtc::testing;
using namespace std::chrono_literals;

namespace recon::test
{
namespace
{

using PlayerEvent = std::pair<std::uint32_t, std::int32_t>;

// Keeps the player states it is told; everything else is ignored.
class PlayerStateConversationManager : public ConversationManager
{
   public:
      // Player states are reported from the engine's signalling thread while the test thread reads
      // them, hence the lock.
      void onPlayerState(std::uint32_t playerId, std::int32_t state) override
      {
         std::lock_guard lock(mMutex);
         mEvents.emplace_back(playerId, state);
      }
      // Hands over the events and leaves the list empty, so each check sees only what came since
      // the last one.
      std::vector<PlayerEvent> take()
      {
         std::lock_guard lock(mMutex);
         return std::exchange(mEvents, {});
      }

      void onIncomingParticipant(ParticipantHandle, const resip::SipMessage&, bool,
                                 const std::shared_ptr<ConversationProfile>&) override
      {
      }
      void onFirstRtpPacketReceived(ParticipantHandle) override {}
      void onUpgradeToVideoRequested(ParticipantHandle) override {}
      void onRequestOutgoingParticipant(ParticipantHandle, const resip::SipMessage&,
                                        const std::shared_ptr<ConversationProfile>&) override
      {
      }
      void onParticipantTerminated(ParticipantHandle, unsigned int) override {}
      void onParticipantDestroyed(ParticipantHandle) override {}
      void onRelatedConversation(const resip::SipMessage&, ParticipantHandle, ParticipantHandle) override {}
      void onParticipantAlerting(ParticipantHandle, const resip::SipMessage&) override {}
      void onParticipantConnected(ParticipantHandle, const resip::SipMessage&, bool) override {}
      void onParticipantRedirectSuccess(ParticipantHandle) override {}
      void onParticipantRedirectFailure(ParticipantHandle, unsigned int) override {}
      void onDtmfEvent(ParticipantHandle, std::int32_t, std::int32_t, bool) override {}
      void onCallSwitched(ParticipantHandle) override {}
      void onHoldStateChanged(ParticipantHandle, bool, bool, std::int32_t) override {}
      void onPagerMessageSentState(PagerMessageHandle, bool, const resip::Data&) override {}
      void onPagerMessageReceived(PagerMessageHandle, ConversationProfileHandle, const resip::SipMessage&) override {}

   private:
      std::mutex mMutex;
      std::vector<PlayerEvent> mEvents;
};

// Call-layer and engine lines as they reach the stack log callback.
class LineCapture
{
   public:
      // Lines kept by an earlier LineCapture are not dropped here. A test that counts matches
      // needs a fragment that nothing before it logged, or has to call clear() first.
      LineCapture() : mOldLevel(Orvane::stackLogLevel.load())
      {
         Orvane::stackLogLevel = 0;
         Orvane::setStackLogCallback(&record);
      }
      // Recording stops before the old level returns. The callback is set to null, so captures
      // must not be nested.
      ~LineCapture()
      {
         Orvane::setStackLogCallback(nullptr);
         Orvane::stackLogLevel = mOldLevel;
      }
      // Lines that contain `fragment`, with their levels.
      std::vector<std::pair<int, std::string>> matching(const std::string& fragment) const
      {
         // Engine threads may log while the test searches, so the matches are copied out under the
         // lock.
         std::lock_guard lock(sMutex);
         std::vector<std::pair<int, std::string>> found;
         for (const auto& line : sLines)
         {
            if (line.second.find(fragment) != std::string::npos) found.push_back(line);
         }
         return found;
      }
      void clear()
      {
         std::lock_guard lock(sMutex);
         sLines.clear();
      }

   private:
      static void record(int level, const std::string& text)
      {
         std::lock_guard lock(sMutex);
         sLines.emplace_back(level, text);
      }
      // Mutex and list are static because the callback has no object to work on. They also outlive
      // each capture, so a line still on its way when one ends finds them intact.
      static inline std::mutex sMutex;
      static inline std::vector<std::pair<int, std::string>> sLines;
      int mOldLevel;
};

// A renderer that counts frames and keeps the last size.
class CountingRenderer : public IRtcRenderer
{
   public:
      // Frames arrive on the engine's side while the test reads the counters, so all three values
      // change under one lock.
      void OnFrame(lw::scoped_refptr<lw::RTCVideoFrame> frame) override
      {
         std::lock_guard lock(mMutex);
         ++mFrames;
         mWidth = frame->Width();
         mHeight = frame->Height();
      }
      int frames()
      {
         std::lock_guard lock(mMutex);
         return mFrames;
      }
      // Both sides are read under one lock, so they belong to the same frame.
      std::pair<int, int> size()
      {
         std::lock_guard lock(mMutex);
         return {mWidth, mHeight};
      }

   private:
      std::mutex mMutex;
      int mFrames = 0;
      int mWidth = 0;
      int mHeight = 0;
};

// Counts the engine threads named for capturing. The tests use it to tell whether a camera is
// running.
long captureThreads()
{
   const auto names = orvane::mediatest::engineThreadNames();
   return std::count(names.begin(), names.end(), "om-capture");
}

// The kernel drops a joined thread a moment after the join.
long captureThreadsAfterStop()
{
   // Polls up to 100 times, 10 ms apart, so a thread that really stays costs about a second and is
   // then returned as a count above 0.
   long count = captureThreads();
   for (int i = 0; i < 100 && count > 0; ++i)
   {
      std::this_thread::sleep_for(10ms);
      count = captureThreads();
   }
   return count;
}

// Runs the adapter on an audio clock that moves only when a test advances it, so positions in the
// played sound are exact and need no real waiting. Each test gets an engine of its own.
class MediaStackAdapterTest : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         // The clock is chosen before the engine starts, and TearDown gives it back only after the
         // shutdown, so it does not change under a running engine.
         lt::UseManualAudioClock(true);
         ASSERT_TRUE(adapter.init(nullptr, 0, 0, 0, 2, false, true, false));
      }
      void TearDown() override
      {
         // The engine stops first. The microphone feed, the playout capture and the clock are
         // settings outside the adapter and would otherwise carry over into the next test.
         adapter.shutdown();
         lt::ClearMicrophoneFeed();
         lt::CapturePlayout(false);
         lt::UseManualAudioClock(false);
      }

      // An ASSERT in a helper ends only the helper: the test is marked as failed but goes on. The
      // same holds for run().
      void flush() { ASSERT_TRUE(lt::FlushSignalling(adapter.factory().get())); }
      // Lets what was asked so far take effect, runs the audio clock, then
      // lets the signalling thread report.
      void run(std::uint32_t ticks)
      {
         // A tick is 10 ms, so run(100) is one second of sound. Without this first flush a request
         // could still be queued when the clock moves, and its sound would start late or be
         // missed.
         flush();
         ASSERT_TRUE(lt::AdvanceAudioClock(ticks));
         flush();
      }
      lw::scoped_refptr<lw::RTCAudioPlayer> player() { return adapter.factory()->CreateAudioPlayer(); }
      std::string makeMp3(const std::string& name, std::size_t samples)
      {
         // The file holds a 700 Hz sine, and the tests look for that frequency to tell it from the
         // built-in tones. `samples` counts at 48 kHz, so 12000 make a quarter of a second.
         const auto path = dir / name;
         orvane::mediatest::writeFile(path, orvane::mediatest::encodeMp3(orvane::mediatest::sine(700, 8000, samples)));
         return path.string();
      }

      // The members are destroyed in reverse order: the adapter goes first, while the manager it
      // points to and the directory with its files still exist.
      orvane::testsupport::TempDir dir{"orvane-adapter"};
      PlayerStateConversationManager conversationManager;
      LibWebRTCMediaStackAdapter adapter{&conversationManager};
};

TEST(MediaStackAdapterLife, StartsAndStopsRepeatedlyLeavingNoEngineThread)
{
   PlayerStateConversationManager conversationManager;
   LineCapture lines;
   // Many rounds make a thread or a start count left behind by one of them show up. The VU meter
   // is on in even rounds and off in odd ones.
   for (int i = 0; i < 200; ++i)
   {
      LibWebRTCMediaStackAdapter adapter(&conversationManager);
      ASSERT_TRUE(adapter.init(nullptr, 0, 0, 0, 2, true, false, i % 2 == 0)) << "round " << i;
      ASSERT_TRUE(adapter.factory() && adapter.audioDevices() && adapter.videoDevices());
      ASSERT_FALSE(orvane::mediatest::engineThreadNames().empty());
      // The first two rounds cover both settings of the VU meter; more would only repeat them.
      if (i < 2)
      {
         EXPECT_EQ(lt::MediaKindCalls(adapter.factory().get()), (std::vector<int32_t>{1, 2}));
         EXPECT_EQ(lt::FactoryConfiguration(adapter.factory().get()).vuMeterEnabled, i % 2 == 0);
         EXPECT_EQ(adapter.vuMeterEnabled(), i % 2 == 0);
         EXPECT_FALSE(adapter.aes32Allowed());
         EXPECT_TRUE(adapter.h264ProfileLevelIds().empty());
      }
      adapter.shutdown();
      EXPECT_FALSE(adapter.factory());
      // The capture keeps the lines of all rounds, so a count of exactly one can be expected in
      // the first round only.
      if (i == 0)
      {
         const auto h264 = lines.matching("Supported H264 profLevel: packetization:");
         ASSERT_EQ(h264.size(), 1u);
         EXPECT_EQ(h264[0].first, Orvane::LogLevel::Info);
         const auto stops = lines.matching("): shutdown");
         ASSERT_EQ(stops.size(), 1u);
         EXPECT_EQ(stops[0].first, Orvane::LogLevel::Warning);
      }
      ASSERT_EQ(orvane::mediatest::engineThreadsAfterJoin(), std::vector<std::string>{}) << "round " << i;
   }
}

TEST(MediaStackAdapterLife, EngineThatGivesNoFactoryFailsTheStartAndIsStoppedAgain)
{
   PlayerStateConversationManager conversationManager;
   {
      LibWebRTCMediaStackAdapter adapter(&conversationManager);
      // Applies to the next creation alone, which is why the second adapter below can start
      // normally.
      lt::FailNextFactoryCreation();
      EXPECT_FALSE(adapter.init(nullptr, 0, 0, 0, 2, false, false, false));
      EXPECT_FALSE(adapter.factory());
      // The threads are gone before shutdown() is called, so the failed init() must have stopped
      // the engine itself.
      EXPECT_EQ(orvane::mediatest::engineThreadsAfterJoin(), std::vector<std::string>{});
      adapter.shutdown(); // nothing left to do
   }
   // The library's start count is back to zero: a new start works and stops fully.
   LibWebRTCMediaStackAdapter adapter(&conversationManager);
   ASSERT_TRUE(adapter.init(nullptr, 0, 0, 0, 2, false, false, false));
   adapter.shutdown();
   EXPECT_EQ(orvane::mediatest::engineThreadsAfterJoin(), std::vector<std::string>{});
}

// The inner block ends the adapter's life before the threads are counted, so only its destructor
// can have stopped them.
TEST(MediaStackAdapterLife, DestroyedWithoutShutdownStopsTheEngine)
{
   PlayerStateConversationManager conversationManager;
   {
      LibWebRTCMediaStackAdapter adapter(&conversationManager);
      ASSERT_TRUE(adapter.init(nullptr, 0, 0, 0, 2, false, false, false));
   }
   EXPECT_EQ(orvane::mediatest::engineThreadsAfterJoin(), std::vector<std::string>{});
}

// The engine's lines go through our logger at severity + 1, with the line end
// cut, and the threshold decides which severities the engine passes on.
TEST(MediaStackAdapterLog, EngineLinesReachTheLogFileAtSeverityPlusOne)
{
   orvane::testsupport::TempDir dir("orvane-adapter-log");
   const std::string logPath = (dir / "engine.log").string();
   // These are static so that the hook, a lambda without captures, can reach them.
   static std::mutex hookMutex;
   static std::vector<std::pair<int, std::string>> hooked;
   Orvane::setLogHook([](int level, const std::string& text) {
      std::lock_guard lock(hookMutex);
      hooked.emplace_back(level, text);
   });
   const int oldSdkLevel = Orvane::sdkLogLevel.load();
   Orvane::initLog(logPath, "Orvane", 0, Orvane::kLogLevelOff);
   // This joins the path under test: an engine line goes to the adapter, from there to the stack
   // callback, and writeLog passes it on to the file and the hook.
   Orvane::setStackLogCallback(&Orvane::writeLog);

   struct Row
   {
      int threshold;
      lw::LogSeverityType severity;
      bool passed;
   };
   // Threshold 0 passes verbose lines, 2 starts at info and 3 at warning. Threshold 4 lets info
   // through again, so a higher number is not always stricter.
   const Row rows[] = {{0, lw::kVerbose, true}, {2, lw::kVerbose, false}, {2, lw::kInfo, true},
                       {3, lw::kInfo, false},   {3, lw::kWarning, true},  {4, lw::kInfo, true},
                       {2, lw::kError, true}};
   PlayerStateConversationManager conversationManager;
   int n = 0;
   for (const auto& row : rows)
   {
      // The threshold is an argument of init(), so each row needs an engine of its own.
      LibWebRTCMediaStackAdapter adapter(&conversationManager);
      ASSERT_TRUE(adapter.init(nullptr, 0, 0, 0, row.threshold, false, false, false));
      lt::LogFromSignalling(adapter.factory().get(), row.severity, ("engine line " + std::to_string(n++)).c_str());
      // Waits until the signalling thread has written its line; the shutdown follows at once.
      ASSERT_TRUE(lt::FlushSignalling(adapter.factory().get()));
      adapter.shutdown();
   }
   // A text without anything in it is dropped, not cut.
   LibWebRTCMediaStackAdapter::onLibraryLogMessage(1, portable::string(""));
   // The callback goes first, so no line reaches a log that is closing. The log is stopped before
   // the file is read below, so that its content is complete.
   Orvane::setStackLogCallback(nullptr);
   Orvane::stopLog();
   Orvane::setLogHook(nullptr);
   Orvane::sdkLogLevel = oldSdkLevel;

   std::ifstream file(logPath, std::ios::binary);
   const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
   std::lock_guard lock(hookMutex);
   n = 0;
   for (const auto& row : rows)
   {
      const std::string text = "engine line " + std::to_string(n++);
      // The text has to be equal, not just contained: a line end left on it would make the search
      // fail.
      const auto at = std::find_if(hooked.begin(), hooked.end(), [&](const auto& l) { return l.second == text; });
      ASSERT_EQ(at != hooked.end(), row.passed) << text;
      if (row.passed)
      {
         EXPECT_EQ(at->first, row.severity + 1) << text;
         EXPECT_NE(content.find("] " + text + "\r\n"), std::string::npos) << text;
      }
   }
   EXPECT_TRUE(std::none_of(hooked.begin(), hooked.end(), [](const auto& l) { return l.second.empty(); }));
   // A line feed left on an engine line, or an empty line, would show up as this sequence.
   EXPECT_EQ(content.find("\n\r\n"), std::string::npos);
}

TEST_F(MediaStackAdapterTest, LocalFileReportsItsStatesInOrderAndIsHeard)
{
   const auto path = makeMp3("local.mp3", 48000 / 4);
   lt::CapturePlayout(true);
   adapter.playAudioFile(5, 0, path, false);
   flush();
   // 12000 samples at 480 a tick are 25 ticks; 20 more leave room for the end to be reached and
   // reported.
   run(48000 / 4 / lt::kTickSamples + 20);
   // State 0 comes when the file starts and 1 when it ends.
   EXPECT_EQ(conversationManager.take(), (std::vector<PlayerEvent>{{5, 0}, {5, 1}}));
   const auto played = lt::TakePlayoutPcm();
   EXPECT_GT(orvane::mediatest::tonePower(played, 48000, 700), 0.01);

   // Stopping a looping file ends it with the same report.
   adapter.playAudioFile(6, 0, path, true);
   // One second is four times the length of the file. The single end report below shows that
   // passing from one round to the next is not reported.
   run(100);
   adapter.stopAudioFile(6);
   run(2);
   EXPECT_EQ(conversationManager.take(), (std::vector<PlayerEvent>{{6, 0}, {6, 1}}));
}

TEST_F(MediaStackAdapterTest, FileThatCannotBePlayedIsReportedAndLoggedOnce)
{
   LineCapture lines;
   adapter.playAudioFile(7, 0, (dir / "missing.mp3").string(), false);
   run(2);
   // A failure is the only report: no start comes before it.
   EXPECT_EQ(conversationManager.take(), (std::vector<PlayerEvent>{{7, 2}}));
   EXPECT_EQ(lines.matching("AudioPlay::Failed playerId:7").size(), 1u);
}

// Which player states reach the conversation manager, and which are only
// logged; the internal tones never do either.
TEST_F(MediaStackAdapterTest, PlayerStatesAreFilteredByIdAndState)
{
   struct Row
   {
      std::uint32_t id;
      std::int32_t state;
      bool reported;
      bool logged;
   };
   // States 0, 1 and 2 are passed on and 5 is not; 2 and 5 are logged. Ids 21 to 23 belong to the
   // internal tones and are silent in both ways, even for a failure. Their neighbours 20 and 24
   // behave like any other player, which pins down both ends of that range.
   const Row rows[] = {{5, 0, true, false},  {5, 1, true, false},  {5, 2, true, true},
                       {5, 5, false, true},  {21, 0, false, false}, {22, 1, false, false},
                       {23, 2, false, false}, {20, 2, true, true},  {24, 1, true, false}};
   LineCapture lines;
   for (const auto& row : rows)
   {
      lines.clear();
      // Called directly on the test thread, so the result can be checked without a flush.
      adapter.onAudioPlayerState(row.id, row.state);
      const std::vector<PlayerEvent> expected =
         row.reported ? std::vector<PlayerEvent>{{row.id, row.state}} : std::vector<PlayerEvent>{};
      EXPECT_EQ(conversationManager.take(), expected) << row.id << "/" << row.state;
      const auto logged = lines.matching("AudioPlay::Failed playerId:" + std::to_string(row.id));
      ASSERT_EQ(logged.size(), row.logged ? 1u : 0u) << row.id << "/" << row.state;
      if (row.logged)
      {
         EXPECT_EQ(logged.front().first, Orvane::LogLevel::Info);
      }
   }
}

// Built-in tones by kind (told apart by their cadence at 1.5 s and by the
// second frequency); the conversation manager never hears of them.
TEST_F(MediaStackAdapterTest, InternalTonesPlayTheirBuiltInToneAndStaySilentToTheManager)
{
   struct Row
   {
      int kind;
      std::uint32_t id;
      bool soundsAt1500ms;
      bool has480Hz;
   };
   // The two flags together tell the kinds apart: only kind 0 still sounds at 1.5 s, and only kind
   // 2 lacks the 480 Hz part. All three contain 440 Hz.
   const Row rows[] = {{0, 21, true, true}, {1, 22, false, true}, {2, 23, false, false}};
   lt::CapturePlayout(true);
   constexpr std::size_t tick = lt::kTickSamples;
   for (const auto& row : rows)
   {
      adapter.startInternalTone(row.kind, row.id, "");
      flush();
      // Drops sound left from the row before, so that the first sample taken below belongs to this
      // tone.
      lt::TakePlayoutPcm();
      run(160); // 1.6 s
      const auto pcm = lt::TakePlayoutPcm();
      // The pointers below reach up to tick 160, so a shorter recording has to end the test here.
      ASSERT_EQ(pcm.size(), 160 * tick);
      const int16_t* start = pcm.data();
      // 150 ticks are 1.5 s, or 72000 samples in. The 10 ticks checked from there end exactly at
      // the end of the recording.
      const int16_t* late = pcm.data() + 150 * tick;
      EXPECT_GT(orvane::mediatest::tonePower(start, 20 * tick, 48000, 440), 0.001) << row.kind;
      EXPECT_EQ(orvane::mediatest::tonePower(start, 20 * tick, 48000, 480) > 0.001, row.has480Hz) << row.kind;
      EXPECT_EQ(orvane::mediatest::peak(late, 10 * tick) > 0, row.soundsAt1500ms) << row.kind;
      adapter.stopInternalTone(row.id);
      run(2);
      const auto after = lt::TakePlayoutPcm();
      // A peak of 0 asks for complete silence, so even a short tail after the stop would fail.
      EXPECT_EQ(orvane::mediatest::peak(after.data(), after.size()), 0) << row.kind;
   }
   EXPECT_EQ(conversationManager.take(), std::vector<PlayerEvent>{});
}

TEST_F(MediaStackAdapterTest, InternalToneWithAFileLoopsIt)
{
   // 4800 samples are a tenth of a second, or 10 ticks.
   const auto path = makeMp3("ring.mp3", 48000 / 10);
   lt::CapturePlayout(true);
   adapter.startInternalTone(ConversationManager::RingTone, ConversationManager::RingToneId, path);
   flush();
   lt::TakePlayoutPcm();
   run(50); // five times the file
   const auto pcm = lt::TakePlayoutPcm();
   // Looks at the last 10 of 50 ticks. A file played only once would have been silent since tick
   // 10.
   EXPECT_GT(orvane::mediatest::tonePower(pcm.data() + 40 * lt::kTickSamples, 10 * lt::kTickSamples, 48000, 700),
             0.01);
   adapter.stopInternalTone(ConversationManager::RingToneId);
   run(2);
   EXPECT_EQ(conversationManager.take(), std::vector<PlayerEvent>{});
}

// A call's send mix carries the microphone only while the call is selected
// (or in the conference) and not muted.
TEST_F(MediaStackAdapterTest, CallSelectionConferenceMuteAndRelease)
{
   // This player plays nothing; it serves as the handle through which the test functions reach the
   // engine's call mixes.
   auto mixer = player();
   lt::FeedMicrophoneSine(1000, 8000);
   // Throws away what was captured before, runs 50 ms and looks for the 1000 Hz of the fed
   // microphone. An empty capture counts as not heard, so false does not tell silence from a call
   // without a mix.
   const auto hearsMic = [&](std::uint32_t call) {
      lt::TakeCallSendPcm(mixer.get(), call);
      run(5);
      const auto pcm = lt::TakeCallSendPcm(mixer.get(), call);
      return !pcm.empty() && orvane::mediatest::tonePower(pcm, 48000, 1000) > 0.01;
   };
   // Capturing is switched on for both calls up front, so that call 8 can be checked while it is
   // not selected.
   lt::CaptureCallSend(mixer.get(), 7, true);
   lt::CaptureCallSend(mixer.get(), 8, true);

   adapter.switchToCall(7, true);
   flush();
   EXPECT_TRUE(lt::AudioCallActive());
   EXPECT_TRUE(hearsMic(7));
   EXPECT_FALSE(hearsMic(8));

   // A handle with no call only idles the devices; call 7 stays selected.
   adapter.switchToCall(9, false);
   flush();
   EXPECT_FALSE(lt::AudioCallActive());
   EXPECT_TRUE(hearsMic(7));

   adapter.muteMic(7, true);
   EXPECT_FALSE(hearsMic(7));
   adapter.muteMic(7, false);
   EXPECT_TRUE(hearsMic(7));

   // Call 8 was never selected, so only the conference can give it the microphone.
   adapter.makeConference();
   EXPECT_TRUE(hearsMic(7));
   EXPECT_TRUE(hearsMic(8));

   adapter.releaseCall(7);
   run(2);
   // Empty, not merely silent: a released call no longer has a send mix. Call 8 keeps its own.
   EXPECT_TRUE(lt::TakeCallSendPcm(mixer.get(), 7).empty());
   EXPECT_TRUE(hearsMic(8));
}

TEST_F(MediaStackAdapterTest, RecordsACallUntilAnEmptyPathStopsIt)
{
   const auto path = (dir / "call.mp3").string();
   lt::FeedMicrophoneSine(1000, 8000);
   adapter.switchToCall(7, true);
   adapter.recordCall(7, path);
   run(100);
   adapter.recordCall(7, "");
   // Gives the stop time to take effect before the file is decoded.
   run(2);
   const auto decoded = orvane::mediatest::decodeMp3File(path);
   ASSERT_TRUE(decoded.ok);
   EXPECT_GT(decoded.samples.size(), 0u);
}

// The last argument is the name given to the file. A source that does not exist gives false.
TEST(MediaStackAdapterZip, PacksAFileAndReportsAnUnreadableSource)
{
   orvane::testsupport::TempDir dir("orvane-adapter-zip");
   const auto source = dir.write("app.log", std::string("some log lines\r\n"));
   EXPECT_TRUE(LibWebRTCMediaStackAdapter::zipFile(source, (dir / "app.zip").string(), "app.log"));
   EXPECT_GT(std::filesystem::file_size(dir / "app.zip"), 0u);
   EXPECT_FALSE(LibWebRTCMediaStackAdapter::zipFile((dir / "none.log").string(), (dir / "b.zip").string(), "x"));
}

TEST_F(MediaStackAdapterTest, VideoParamsKeepWhatIsOutOfRange)
{
   using Settings = LibWebRTCMediaStackAdapter::CaptureSettings;
   const Settings initial{0, 640, 480, 15, 600, "", 0};
   EXPECT_EQ(adapter.captureSettings(), initial);

   struct Row
   {
      int32_t index, width, height, fps, kbps;
      std::string path;
      uint32_t rotation;
      Settings expected;
   };
   // The rows build on each other, since each starts from the settings the one before left. Row 4
   // keeps index 2 because of the -1, drops 480 together with the 1921 that is too large, keeps 1
   // fps and 900 kbps, and turns the rotation of 45 into 0. The path is replaced each time, even
   // by an empty one, except with index 777, which changes no setting here.
   const Row rows[] = {
      // Limits that are taken.
      {1, 1920, 120, 30, 1, "nocam.ppm", 90, {1, 1920, 120, 30, 1, "nocam.ppm", 90}},
      {2, 120, 1920, 1, 900, "nocam.ppm", 270, {2, 120, 1920, 1, 900, "nocam.ppm", 270}},
      // One side out of range drops both; frame rate and bitrate out of range are kept.
      {-1, 1921, 480, 0, 0, "nocam.ppm", 45, {2, 120, 1920, 1, 900, "nocam.ppm", 0}},
      {-5, 640, 119, 31, -3, "nocam.ppm", 180, {2, 120, 1920, 1, 900, "nocam.ppm", 180}},
      {-1, 119, 1921, 31, 0, "nocam.ppm", 180, {2, 120, 1920, 1, 900, "nocam.ppm", 180}},
      // Device selection: a new index, the rest -1, an empty path and rotation 0.
      {3, -1, -1, -1, -1, "", 0, {3, 120, 1920, 1, 900, "", 0}},
      // No device: nothing at all without a running capture.
      {777, 320, 240, 10, 100, "other.ppm", 90, {3, 120, 1920, 1, 900, "", 0}},
   };
   for (const auto& row : rows)
   {
      adapter.setVideoParams(row.index, row.width, row.height, row.fps, row.kbps, row.path, row.rotation);
      EXPECT_EQ(adapter.captureSettings(), row.expected) << row.index << " " << row.width << "x" << row.height;
   }
   // 900 comes from the second row; the later values of 0, -3 and -1 did not replace it.
   EXPECT_EQ(adapter.bitrateKbps(), 900);
}

// Adds a frame clock moved by hand, so a camera delivers a picture only when a test asks for one.
class LocalVideoTest : public MediaStackAdapterTest
{
   protected:
      void SetUp() override
      {
         // The clock is in place before the engine starts, so no capture can begin on real time.
         lt::SetFrameClock(clock);
         MediaStackAdapterTest::SetUp();
      }
      void TearDown() override
      {
         // The engine is shut down first, since a capture still running would be using the devices
         // and the clock removed after it.
         MediaStackAdapterTest::TearDown();
         lt::RemoveAllVideoDevices();
         lt::SetFrameClock(nullptr);
      }
      // Lets one frame period pass and waits until it is delivered.
      void nextFrame()
      {
         // 100 ms is one frame at the 10 fps set by the test. The capture thread going back to
         // sleep on the clock is the sign that the frame is out, so a camera must be running when
         // this is called.
         clock->Advance(100ms);
         ASSERT_TRUE(clock->WaitForSleepers(1));
      }

      std::shared_ptr<lt::ManualFrameClock> clock = std::make_shared<lt::ManualFrameClock>();
};

TEST_F(LocalVideoTest, NoCameraAndNoPictureGivesNoTrack)
{
   LineCapture lines;
   EXPECT_FALSE(adapter.getOrCreateLocalVideoTrack());
   // A failed request does not count as a user, so there is nothing to release afterwards.
   EXPECT_EQ(adapter.localTrackUseCount(), 0);
   EXPECT_EQ(lines.matching("Video devices:0 noCamImgPath:").size(), 1u);
   EXPECT_EQ(lines.matching("Can't access local camera").size(), 1u);
}

// Calls share one track; the camera runs until the last of them lets go, and
// the preview renderer follows the track across its lifetimes.
TEST_F(LocalVideoTest, SharedTrackCountsItsUsersAndKeepsThePreviewRenderer)
{
   lt::AddVideoDevice("Test pattern camera", "pattern-1");
   adapter.setVideoParams(0, 320, 240, 10, -1, "", 0);
   CountingRenderer preview;
   // Set while no track exists yet: the adapter has to remember the renderer and attach it once
   // the first call creates the track.
   adapter.setLocalVideoRenderer(&preview);

   auto first = adapter.getOrCreateLocalVideoTrack();
   ASSERT_TRUE(first);
   EXPECT_TRUE(first->Enabled());
   auto second = adapter.getOrCreateLocalVideoTrack();
   // The second request returns the same track and only raises the count, so each successful
   // request needs one release.
   EXPECT_EQ(second.get(), first.get());
   EXPECT_EQ(adapter.localTrackUseCount(), 2);
   nextFrame();
   EXPECT_GT(preview.frames(), 0);
   EXPECT_EQ(preview.size(), (std::pair<int, int>{320, 240}));

   // The running capture changes size through 777 alone; the settings stay.
   const auto settings = adapter.captureSettings();
   adapter.setVideoParams(777, 160, 120, -1, -1, "x.ppm", 90);
   EXPECT_EQ(adapter.captureSettings(), settings);
   // Two frames are allowed for the new size to reach the preview.
   nextFrame();
   nextFrame();
   EXPECT_EQ(preview.size(), (std::pair<int, int>{160, 120}));

   // The count and the reference are given up separately: the release tells the adapter, and
   // clearing the pointer drops the test's own hold on the track.
   adapter.releaseLocalVideoTrack();
   second = nullptr;
   EXPECT_EQ(adapter.localTrackUseCount(), 1);
   EXPECT_EQ(captureThreads(), 1);
   adapter.releaseLocalVideoTrack();
   first = nullptr;
   EXPECT_EQ(adapter.localTrackUseCount(), 0);
   // With the last user gone the capture thread has to end; the helper allows for the short delay
   // after the join.
   EXPECT_EQ(captureThreadsAfterStop(), 0);

   // The preview stays set and shows the next call's camera, opened anew.
   EXPECT_EQ(adapter.localRenderer(), &preview);
   const int seen = preview.frames();
   auto next = adapter.getOrCreateLocalVideoTrack();
   ASSERT_TRUE(next);
   EXPECT_EQ(adapter.localTrackUseCount(), 1);
   nextFrame();
   EXPECT_GT(preview.frames(), seen);
   // The size is 320x240 again, because the change through 777 applied to the earlier capture only
   // and was not stored.
   EXPECT_EQ(preview.size(), (std::pair<int, int>{320, 240}));

   // Clearing it takes it off the running track.
   adapter.setLocalVideoRenderer(nullptr);
   const int before = preview.frames();
   nextFrame();
   EXPECT_EQ(preview.frames(), before);
   adapter.releaseLocalVideoTrack();
}

TEST(MediaStackAdapterRenderers, AttachDetachAndReplaceActOnlyWherePossible)
{
   // The functions under test are static and no adapter starts the engine here, so the test does
   // it. The inner block makes sure the track and the renderers are gone before Terminate().
   ASSERT_TRUE(lw::LibWebRTC::Initialize());
   {
      auto track = lt::CreateRemoteVideoTrack("remote");
      CountingRenderer a;
      CountingRenderer b;
      const auto frame = [&] { ASSERT_TRUE(lt::InjectVideoFrame(track.get(), lt::CreateSolidFrame(16, 16, 1, 2, 3))); };

      // `slot` stands for the pointer in which a caller keeps its current renderer; replacing and
      // detaching update it through a reference.
      IRtcRenderer* slot = &a;
      LibWebRTCMediaStackAdapter::attachRendererToTrack(track.get(), slot);
      // A missing renderer or a missing track makes the call do nothing: `a` stays attached, and
      // `b` gets no frame until it replaces `a`.
      LibWebRTCMediaStackAdapter::attachRendererToTrack(track.get(), nullptr);
      LibWebRTCMediaStackAdapter::attachRendererToTrack(nullptr, &b);
      frame();
      EXPECT_EQ(a.frames(), 1);

      LibWebRTCMediaStackAdapter::replaceRendererOnTrack(track.get(), slot, &b);
      EXPECT_EQ(slot, &b);
      frame();
      // `a` stays at one frame, so the replacement took it off the track and did not just add `b`
      // beside it.
      EXPECT_EQ(a.frames(), 1);
      EXPECT_EQ(b.frames(), 1);

      LibWebRTCMediaStackAdapter::detachRendererFromTrack(track.get(), slot);
      EXPECT_EQ(slot, nullptr);
      frame();
      EXPECT_EQ(b.frames(), 1);

      // No track: the slot still takes the new renderer, and detaching clears it.
      LibWebRTCMediaStackAdapter::replaceRendererOnTrack(nullptr, slot, &a);
      EXPECT_EQ(slot, &a);
      LibWebRTCMediaStackAdapter::detachRendererFromTrack(nullptr, slot);
      EXPECT_EQ(slot, nullptr);
      frame();
      // `a` was only put in the slot while there was no track, so this frame does not reach it.
      EXPECT_EQ(a.frames(), 1);
   }
   lw::LibWebRTC::Terminate();
}

} // namespace
} // namespace recon::test
