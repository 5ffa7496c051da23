// Exactly one callable, once, never inside the call, on every path: success,
// refusal, Close and Terminate, with the signalling thread held up so that
// operations are really pending.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/PeerConnectionFixture.h"

namespace lw = libwebrtc;
using namespace orvane::mediatest;

namespace {

// Holds the signalling thread inside OnRenegotiationNeeded until released.
class Blocker : public EventLog {
 public:
  // The override adds no entry to the log, so the held notification leaves no trace there. It can
  // run once per Blocker: a second call would make set_value throw, because the promise is already
  // satisfied.
  void OnRenegotiationNeeded() override {
    entered_.set_value();
    release_.get_future().wait();
  }
  // A promise hands out its future once, so a test calls this a single time. On success the
  // signalling thread is already stuck in the notification, and what is queued next stays pending.
  void waitEntered() { ASSERT_EQ(entered_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready); }
  // Has to come before a test waits for results, because the callables are queued behind the held
  // notification.
  void release() { release_.set_value(); }

 private:
  std::promise<void> entered_;
  std::promise<void> release_;
};

// Counts the callables of one operation; the result is ready at the first.
struct Tally {
  // The counters are atomic because callables run on another thread while the test reads them.
  std::atomic<int> successes{0};
  std::atomic<int> failures{0};
  std::atomic<bool> onCaller{false};
  // The thread that builds the Tally counts as the caller, so build it on the thread that starts
  // the operation.
  std::thread::id caller = std::this_thread::get_id();
  std::promise<std::string> first;
  // Shared, so that the result can be read more than once. It is initialised from first and must
  // be declared after it.
  std::shared_future<std::string> result = first.get_future().share();
  std::mutex mutex;

  // Called from the operation's callables. The first call stores the text behind "ok " or "failed
  // "; a later one raises the count and leaves the promise alone, since a second set_value would
  // throw.
  void done(bool ok, const std::string& text) {
    (ok ? successes : failures)++;
    if (std::this_thread::get_id() == caller) onCaller = true;
    std::lock_guard lock(mutex);
    if (successes + failures == 1) first.set_value((ok ? "ok " : "failed ") + text);
  }
  std::string wait() {
    EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return result.get();
  }
  int calls() const { return successes + failures; }
};

// The callables hold a reference to t, so the Tally must outlive the operation. The tests ensure
// this by waiting for the result before t leaves scope.
void startOffer(lw::RTCPeerConnection* pc, Tally& t) {
  pc->CreateOffer([&t](const portable::string& sdp, const portable::string&) { t.done(true, sdp); },
                  [&t](const portable::string& e) { t.done(false, e); }, lw::RTCMediaConstraints::Create());
}
void startStats(lw::RTCPeerConnection* pc, Tally& t) {
  pc->GetStats([&t](const portable::vector<lw::scoped_refptr<lw::MediaRTCStats>>&) { t.done(true, ""); },
               [&t](const portable::string& e) { t.done(false, e); });
}
void startRemote(lw::RTCPeerConnection* pc, const std::string& sdp, const char* type, Tally& t) {
  pc->SetRemoteDescription(sdp, type, [&t] { t.done(true, ""); }, [&t](const portable::string& e) { t.done(false, e); });
}
void startLocal(lw::RTCPeerConnection* pc, const std::string& sdp, const char* type, Tally& t) {
  pc->SetLocalDescription(sdp, type, [&t] { t.done(true, ""); }, [&t](const portable::string& e) { t.done(false, e); });
}

// A bare audio answer without ICE or crypto lines. Payload type 0 is PCMU by static assignment and
// needs no rtpmap.
const char* kAnswer =
    "v=0\r\no=peer 1 1 IN IP4 192.0.2.50\r\ns=-\r\nc=IN IP4 192.0.2.50\r\nt=0 0\r\nm=audio 30000 RTP/AVP 0\r\n";

TEST_F(PeerConnectionTest, CloseFailsWhatIsStillPendingAndEverythingAfter) {
  Blocker blocker;
  auto pc = factory->CreatePeerConnection({}, lw::RTCMediaConstraints::Create());
  pc->RegisterObserver(&blocker);
  pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  blocker.waitEntered();

  Tally offer, stats, refused;
  startOffer(pc.get(), offer);
  startStats(pc.get(), stats);
  // The second line has no "=", so reading the text fails. The reason expected below is that one,
  // not the closed connection, although Close comes before the operation runs.
  startRemote(pc.get(), "v=0\r\nbad", "offer", refused);
  // Queued behind the held thread: nothing has run, and nothing runs here.
  EXPECT_EQ(offer.calls() + stats.calls() + refused.calls(), 0);
  // Close must return while the signalling thread is still held, since the release comes after it.
  // The closed state is visible at once.
  pc->Close();
  EXPECT_EQ(pc->SignalingState(), lw::kSignalingClosed);
  blocker.release();

  EXPECT_EQ(offer.wait(), "failed peer connection closed");
  EXPECT_EQ(stats.wait(), "failed peer connection closed");
  EXPECT_EQ(refused.wait(), "failed cannot read the remote description: line 2: not of the form <type>=<value>");

  Tally after;
  // The reading error wins after Close as well: an empty description is reported as empty, not as
  // a closed connection.
  startLocal(pc.get(), "", "offer", after);
  EXPECT_EQ(after.wait(), "failed cannot read the local description: empty description");
  Tally afterStats;
  startStats(pc.get(), afterStats);
  EXPECT_EQ(afterStats.wait(), "failed peer connection closed");

  // Flushed before counting, so that a second callable still in the queue would show as a count of
  // 2.
  ASSERT_TRUE(lw::testing::FlushSignalling(factory.get()));
  for (Tally* t : {&offer, &stats, &refused, &after, &afterStats}) {
    EXPECT_EQ(t->calls(), 1);
    EXPECT_FALSE(t->onCaller);
  }
  // Quiet after Close: no notification at all.
  EXPECT_TRUE(blocker.take().empty());
  pc->RegisterObserver(nullptr);
}

TEST_F(PeerConnectionTest, TerminateFailsPendingOperationsOnceAndLaterOnesToo) {
  Blocker blocker;
  auto pc = factory->CreatePeerConnection({}, lw::RTCMediaConstraints::Create());
  pc->RegisterObserver(&blocker);
  pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  blocker.waitEntered();

  Tally offer, stats;
  startOffer(pc.get(), offer);
  startStats(pc.get(), stats);
  // Runs on its own thread: called here, Terminate would wait for the held thread and the release
  // below would never be reached.
  auto terminating = std::async(std::launch::async, [&] { factory->Terminate(); });
  // Terminate closes the connection first, then waits for the held thread.
  for (int i = 0; i < 1000 && pc->SignalingState() != lw::kSignalingClosed; ++i) {
    // At most 1000 polls of 5 ms, about 5 seconds, so a connection that stays open fails the next
    // check instead of hanging the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(pc->SignalingState(), lw::kSignalingClosed);
  blocker.release();
  ASSERT_EQ(terminating.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  EXPECT_EQ(offer.wait(), "failed peer connection closed");
  EXPECT_EQ(stats.wait(), "failed peer connection closed");
  // An operation started after Terminate must still get its callable, with the same reason as the
  // pending ones.
  Tally late;
  startOffer(pc.get(), late);
  EXPECT_EQ(late.wait(), "failed peer connection closed");
  for (Tally* t : {&offer, &stats, &late}) EXPECT_EQ(t->calls(), 1);
  EXPECT_FALSE(offer.onCaller);
  EXPECT_FALSE(pc->IsInitialized());
  pc->RegisterObserver(nullptr);
}

TEST_F(PeerConnectionTest, RefusedStepsFailOnceWithTheirReasonAndChangeNothing) {
  auto pc = makePc();
  Tally noOffer;
  pc->CreateAnswer([&](const portable::string& s, const portable::string&) { noOffer.done(true, s); },
                   [&](const portable::string& e) { noOffer.done(false, e); }, lw::RTCMediaConstraints::Create());
  EXPECT_EQ(noOffer.wait(), "failed CreateAnswer needs a remote offer; the state is stable");

  auto transceiver = pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  // G722 (not built) and telephone-event alone leave nothing to send audio with.
  transceiver->ApplyCodecLetters(factory, "DH", lw::kMediaKindAudio);
  Tally noCodec;
  startOffer(pc.get(), noCodec);
  EXPECT_EQ(noCodec.wait(), "failed no audio codec allowed by the codec letters");
  transceiver->ApplyCodecLetters(factory, "", lw::kMediaKindAudio);
  Tally early;
  // An answer needs a local offer to belong to, and none has been applied yet.
  startRemote(pc.get(), kAnswer, "answer", early);
  EXPECT_EQ(early.wait(), "failed cannot set a remote answer in state stable");

  auto offer = createOffer(pc.get());
  ASSERT_TRUE(offer.ok);
  Tally extraLine;
  // The offer was created with one media line. The appended m= line makes two, and the mismatch is
  // refused before anything is applied.
  startLocal(pc.get(), offer.sdp + "m=video 9 RTP/AVP 96\r\n", "offer", extraLine);
  EXPECT_EQ(extraLine.wait(), "failed the local description has 2 media lines, 1 expected");
  ASSERT_TRUE(setLocal(pc.get(), offer.sdp, "offer").ok);

  // The media line cannot work with the pair (an SRTP context, say).
  lines->failNextApply("cannot create the SRTP context");
  // The injected failure is used up by this attempt; the same answer is accepted at the end of the
  // test.
  Tally refused;
  startRemote(pc.get(), kAnswer, "answer", refused);
  EXPECT_EQ(refused.wait(), "failed media line 0: cannot create the SRTP context");
  EXPECT_EQ(pc->SignalingState(), lw::kSignalingHaveLocalOffer);
  Tally malformed;
  // The m= line is the third line of the text, after v= and o=, and its port "x" is not a number.
  startRemote(pc.get(), "v=0\r\no=- 1 1 IN IP4 h\r\nm=audio x RTP/AVP 0\r\n", "answer", malformed);
  EXPECT_EQ(malformed.wait(), "failed cannot read the remote description: line 3: malformed m= line");
  Tally type;
  startRemote(pc.get(), kAnswer, "pranswer", type);
  EXPECT_EQ(type.wait(), "failed unsupported description type pranswer");
  // The valid answer still goes through, which shows that the refusals left the local offer in
  // place.
  EXPECT_TRUE(setRemote(pc.get(), kAnswer, "answer").ok);

  ASSERT_TRUE(lw::testing::FlushSignalling(factory.get()));
  for (Tally* t : {&noOffer, &noCodec, &early, &extraLine, &refused, &malformed, &type}) {
    EXPECT_EQ(t->calls(), 1);
    EXPECT_FALSE(t->onCaller);
  }
}

TEST_F(PeerConnectionTest, RemovingTheObserverWaitsForTheNotificationInFlight) {
  Blocker blocker;
  auto pc = factory->CreatePeerConnection({}, lw::RTCMediaConstraints::Create());
  pc->RegisterObserver(&blocker);
  pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  blocker.waitEntered();
  std::atomic<bool> removed{false};
  auto removing = std::async(std::launch::async, [&] {
    // Must block while the notification runs. Once it returns, the caller may destroy the observer
    // without a callback reaching it.
    pc->RegisterObserver(nullptr);
    removed = true;
  });
  EXPECT_EQ(removing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(removed);
  // Needed on every path: the future from std::async waits in its destructor, so a thread left
  // held would hang the test.
  blocker.release();
  ASSERT_EQ(removing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(removed);
}

} // namespace

namespace {

// Writes into the connection's own log, so receiver and connection events are compared in one
// common order. The log is held by reference and must outlive this object.
class ReceiverLog : public lw::RTCRtpReceiverObserver {
 public:
  explicit ReceiverLog(EventLog& log) : log_(log) {}
  void OnFirstPacketReceived() override { log_.add("first packet"); }
  void OnDtmfReceived(int32_t tone) override { log_.add("dtmf " + std::to_string(tone)); }

 private:
  EventLog& log_;
};

TEST_F(PeerConnectionTest, LineEventsReachTheObserversInOrderAndStopAtClose) {
  auto pc = makePc();
  auto transceiver = pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  ReceiverLog receiverLog(log);
  transceiver->Receiver()->SetObserver(&receiverLog);
  auto offer = createOffer(pc.get(), false, true);
  ASSERT_TRUE(setLocal(pc.get(), offer.sdp, "offer").ok);
  ASSERT_TRUE(setRemote(pc.get(),
                        "v=0\r\no=peer 1 1 IN IP4 192.0.2.50\r\ns=-\r\nc=IN IP4 192.0.2.50\r\nt=0 0\r\n"
                        "m=audio 30000 RTP/AVP 0\r\na=ice-ufrag:x\r\nm=video 30002 RTP/AVP 96\r\n"
                        "a=rtpmap:96 VP8/90000\r\na=ice-ufrag:x\r\n",
                        "answer")
                  .ok);
  flush();
  // Drops the entries of the negotiation, so that the comparison below sees the line events alone.
  log.take();
  auto audio = lines->line(0).events;
  auto video = lines->line(1).events;
  audio->onCandidatePairChanged("192.0.2.10:40000", "192.0.2.50:30000", 1);
  // The connection is as far as its least advanced line.
  for (int state : {1, 2, 3}) audio->onConnectionState(state);
  // Audio's steps 1, 2 and 3 report nothing while video has not moved. Video at 1 gives "ice 1",
  // as the lower of 3 and 1; video at 3 gives "ice 3".
  video->onConnectionState(1);
  video->onConnectionState(3);
  audio->onFirstPacket();
  audio->onDtmf(11);
  flush();
  EXPECT_EQ(log.take(), (std::vector<std::string>{"pair 192.0.2.10:40000 192.0.2.50:30000 1", "ice 1", "ice 3",
                                                  "first packet", "dtmf 11"}));
  pc->Close();
  // The test still holds the event sinks after Close, as a late line would, and what they deliver
  // must be dropped.
  audio->onDtmf(1);
  audio->onFirstPacket();
  flush();
  EXPECT_TRUE(log.take().empty());
  EXPECT_TRUE(lines->line(0).closed);
  EXPECT_TRUE(lines->line(1).closed);
  transceiver->Receiver()->SetObserver(nullptr);
}

} // namespace
