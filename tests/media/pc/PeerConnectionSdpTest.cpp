// Offers and answers as the engine writes them, and what it takes from the
// applied descriptions.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "rtc_rtp_transceiver.h"
#include "sdp/CryptoAttribute.h"
#include "support/PeerConnectionFixture.h"

namespace lw = libwebrtc;
using namespace orvane::mediatest;
using libwebrtc::pc::TransportMode;
using libwebrtc::sdp::Direction;

namespace {

// Random parts (session id, version, credentials, keys) replaced by fixed marks.
std::string normalized(const std::string& sdp) {
  // The o= line holds the session id and then the version, both numbers that change between runs.
  std::string out = std::regex_replace(sdp, std::regex("o=- [0-9]+ [0-9]+ "), "o=- S V ");
  // The pattern runs up to the next carriage return, so these replacements must come before the
  // line ends are changed. With bare newlines, [^\r]+ would swallow the rest of the description.
  out = std::regex_replace(out, std::regex("a=ice-ufrag:[^\r]+"), "a=ice-ufrag:U");
  out = std::regex_replace(out, std::regex("a=ice-pwd:[^\r]+"), "a=ice-pwd:P");
  // Matches base64 characters only, so a lifetime such as "|2^31" behind the key would be kept.
  out = std::regex_replace(out, std::regex("inline:[A-Za-z0-9+/=]+"), "inline:K");
  return std::regex_replace(out, std::regex("\r\n"), "\n");
}

// Returns the value of the first such attribute in the whole text, or an empty string when there
// is none. With several media lines, that is the first line's value. The name goes into the
// pattern unescaped, so it must not hold regex characters.
std::string attr(const std::string& sdp, const std::string& name) {
  std::smatch m;
  if (std::regex_search(sdp, m, std::regex("a=" + name + ":([^\r\n]+)"))) return m[1];
  return {};
}

// Returns the second number of the o= line, which rises with each new description. When the line
// does not match, the expectation fails and stoull then throws on the empty text.
uint64_t version(const std::string& sdp) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(sdp, m, std::regex("o=- ([0-9]+) ([0-9]+) ")));
  return std::stoull(m[2]);
}

// What the engine must never write on any road.
void expectNoForbiddenLines(const std::string& sdp) {
  // Used on the descriptions of plain connections. A DTLS connection is expected to write
  // a=fingerprint and a=setup, so its offers would not pass here.
  for (const char* line : {"a=ssrc", "a=extmap", "a=group", "a=msid", "a=fingerprint", "a=setup"}) {
    EXPECT_EQ(sdp.find(line), std::string::npos) << line << " in\n" << sdp;
  }
}

// Accepts PCMU and telephone-event out of the offered codecs. There is no a=rtcp line, so RTCP is
// expected on the port after 30000. The text ends inside the audio section, so tests can append
// media-level lines or another m= line. Others replace the direction, the port or the o= version
// by pattern, so keep those parts unique.
const char* kPlainAnswer =
    "v=0\r\no=peer 1 1 IN IP4 192.0.2.50\r\ns=-\r\nc=IN IP4 192.0.2.50\r\nt=0 0\r\n"
    "m=audio 30000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";

// In the normalized form, with bare newlines. Port 9 and the wildcard address are placeholders, as
// nothing has been gathered when the first offer is written. The ICE restart is compared with this
// same text, changed in its direction alone.
const char* kFirstOffer =
    "v=0\no=- S V IN IP4 127.0.0.1\ns=-\nt=0 0\n"
    "m=audio 9 RTP/AVP 0 8 101 111 110\nc=IN IP4 0.0.0.0\na=rtcp:9 IN IP4 0.0.0.0\n"
    "a=ice-ufrag:U\na=ice-pwd:P\na=ice-options:trickle\na=mid:0\na=sendrecv\na=rtcp-mux\n"
    "a=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n"
    "a=rtpmap:111 opus/48000/2\na=fmtp:111 minptime=10;useinbandfec=1\n"
    "a=rtpmap:110 telephone-event/48000\na=fmtp:110 0-15\n";

class PeerConnectionSdp : public PeerConnectionTest {
 protected:
  // An outgoing call up to stable against the plain answer.
  std::string establish(lw::RTCPeerConnection* pc) {
    // Kept in the fixture, so that a test can change the direction after the call is up.
    transceiver = pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
    auto offer = createOffer(pc);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method returns a
    // string.
    EXPECT_TRUE(offer.ok) << offer.sdp;
    EXPECT_TRUE(setLocal(pc, offer.sdp, "offer").ok);
    EXPECT_TRUE(setRemote(pc, kPlainAnswer, "answer").ok);
    // The offer text goes back to the test, which compares later credentials and versions with it.
    return offer.sdp;
  }
  lw::scoped_refptr<lw::RTCRtpTransceiver> transceiver;
};

TEST_F(PeerConnectionSdp, FirstOfferHoldReofferAndIceRestart) {
  auto pc = makePc();
  const std::string first = establish(pc.get());
  EXPECT_EQ(normalized(first), kFirstOffer);
  expectNoForbiddenLines(first);
  EXPECT_EQ(pc->SignalingState(), lw::kSignalingStable);

  // A later offer carries the current default candidate and the candidates,
  // keeps the credentials, and follows the transceiver's direction.
  ASSERT_EQ(transceiver->SetDirection(lw::kSendOnly), portable::string());
  // Gathering has finished by now, so the placeholders give way to port 40000 and, for RTCP,
  // 40001, with one candidate line for each of the two components.
  auto hold = createOffer(pc.get());
  ASSERT_TRUE(hold.ok);
  EXPECT_EQ(normalized(hold.sdp),
            "v=0\no=- S V IN IP4 127.0.0.1\ns=-\nt=0 0\n"
            "m=audio 40000 RTP/AVP 0 8 101 111 110\nc=IN IP4 192.0.2.10\na=rtcp:40001 IN IP4 192.0.2.10\n"
            "a=candidate:1 1 udp 2122260223 192.0.2.10 40000 typ host generation 0 ufrag u network-id 1\n"
            "a=candidate:1 2 udp 2122260223 192.0.2.10 40001 typ host generation 0 ufrag u network-id 1\n"
            "a=ice-ufrag:U\na=ice-pwd:P\na=ice-options:trickle\na=mid:0\na=sendonly\na=rtcp-mux\n"
            "a=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n"
    "a=rtpmap:111 opus/48000/2\na=fmtp:111 minptime=10;useinbandfec=1\n"
    "a=rtpmap:110 telephone-event/48000\na=fmtp:110 0-15\n");
  // Unchanged credentials tell the peer that this is no ICE restart.
  EXPECT_EQ(attr(hold.sdp, "ice-ufrag"), attr(first, "ice-ufrag"));
  EXPECT_GT(version(hold.sdp), version(first));

  // The system holds with "inactive"; the peer answers "recvonly": the line
  // follows the local applied text.
  std::string applied = std::regex_replace(hold.sdp, std::regex("a=sendonly"), "a=inactive");
  // Drops the entries of the first negotiation, so that the next comparison starts with the
  // re-offer.
  log.take();
  ASSERT_TRUE(setLocal(pc.get(), applied, "offer").ok);
  ASSERT_TRUE(setRemote(pc.get(), std::regex_replace(kPlainAnswer, std::regex("sendrecv"), "recvonly"), "answer").ok);
  flush();
  // No new gathering for a re-offer: nothing but the states and the results.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"state 1", "ok", "state 0", "ok"}));
  // A copy of the line's record, not a view of it: later steps have to fetch it again to see new
  // entries.
  auto line = lines->line(0);
  // One entry from setting up the call and one from the re-offer; offers alone add none, as the
  // line is applied when the answer completes the pair.
  ASSERT_EQ(line.applied.size(), 2u);
  // The transceiver still says sendonly and the peer answered recvonly, but the applied text said
  // inactive, and that is what the line gets.
  EXPECT_EQ(line.applied.back().direction, Direction::kInactive);
  EXPECT_EQ(line.gatherings.size(), 1u);

  // An ICE restart writes placeholders and new credentials, and gathers again.
  auto restart = createOffer(pc.get(), true);
  ASSERT_TRUE(restart.ok);
  // The direction is sendonly again, from the transceiver: the "inactive" written into the applied
  // text did not change it. The candidates are gone and the placeholders are back.
  EXPECT_EQ(normalized(restart.sdp), std::regex_replace(kFirstOffer, std::regex("sendrecv"), "sendonly"));
  EXPECT_NE(attr(restart.sdp, "ice-ufrag"), attr(first, "ice-ufrag"));
  EXPECT_NE(attr(restart.sdp, "ice-pwd"), attr(first, "ice-pwd"));
  log.take();
  ASSERT_TRUE(setLocal(pc.get(), restart.sdp, "offer").ok);
  // Gathering ends after setLocal has returned, so the log is taken only once the completion is in
  // it.
  ASSERT_TRUE(log.waitFor("gathering 2"));
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            "state 1", "ok",
                            "candidate 0 0 " + FakeMediaLines::candidateText(0, 1),
                            "candidate 0 0 " + FakeMediaLines::candidateText(0, 2),
                            "gathering 2"}));
  // Fetched again, because the earlier copy does not show the second gathering.
  line = lines->line(0);
  ASSERT_EQ(line.gatherings.size(), 2u);
  // The new gathering must use the credentials that the peer reads in the restart offer.
  EXPECT_EQ(line.gatherings.back().ufrag, attr(restart.sdp, "ice-ufrag"));
}

TEST_F(PeerConnectionSdp, FirstSetLocalDescriptionReportsCandidatesThenCompletionAfterItsSuccess) {
  auto pc = makePc();
  pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  // The last argument asks to receive video, which adds a second media line although just an audio
  // transceiver exists.
  auto offer = createOffer(pc.get(), false, true);
  ASSERT_TRUE(offer.ok);
  log.take();
  ASSERT_TRUE(setLocal(pc.get(), offer.sdp, "offer").ok);
  // The completion is the last entry expected, so waiting for it ensures that the candidates
  // before it are in the log too.
  ASSERT_TRUE(log.waitFor("gathering 2"));
  const auto entries = log.take();
  // Both lines, both components, one completion, all after the success.
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "state 1", "ok",
                         "candidate 0 0 " + FakeMediaLines::candidateText(0, 1),
                         "candidate 0 0 " + FakeMediaLines::candidateText(0, 2),
                         "candidate 1 1 " + FakeMediaLines::candidateText(1, 1),
                         "candidate 1 1 " + FakeMediaLines::candidateText(1, 2),
                         "gathering 2"}));
}

TEST_F(PeerConnectionSdp, OfferVersionsRiseFromTheClockInMicroseconds) {
  auto pc = makePc();
  pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  // Read before the first offer, as the lower bound for the versions. It has to be the system
  // clock, because the versions are compared with time since the epoch.
  const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::string session;
  uint64_t last = 0;
  for (int i = 0; i < 5; ++i) {
    auto offer = createOffer(pc.get());
    ASSERT_TRUE(offer.ok);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(offer.sdp, m, std::regex("o=- ([0-9]+) ([0-9]+) ")));
    // The first offer sets the session id that the following ones must repeat.
    if (session.empty()) session = m[1];
    EXPECT_EQ(m[1], session);
    const uint64_t v = std::stoull(m[2]);
    // Strictly greater: two offers made within the same microsecond still need different versions,
    // so the clock value alone would not be enough.
    EXPECT_GT(v, last);
    EXPECT_GE(v, static_cast<uint64_t>(before));
    last = v;
  }
  // Another connection has its own session id.
  auto other = makePc();
  other->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  auto offer = createOffer(other.get());
  // The space after the number makes this a comparison of the whole id, so a longer id that merely
  // starts with the same digits does not match.
  EXPECT_EQ(offer.sdp.find("o=- " + session + " "), std::string::npos);
}

TEST_F(PeerConnectionSdp, AppliedPairsDecideTheTransportModeAndDestinations) {
  struct Case {
    const char* name;
    std::string answerExtra;  // media-level lines added to the plain answer
    TransportMode mode;
    // Where RTCP is expected to go, after the default port, a=rtcp and rtcp-mux have been taken
    // into account.
    lw::pc::Endpoint rtcp;
    bool mux;
  };
  // RTCP goes to 30000 + 1 = 30001 by default, to the address and port of a=rtcp when that is
  // given, and to the RTP port 30000 itself with rtcp-mux. A ufrag needs its pwd to make the mode
  // ICE; alone it gives a forced pair.
  const Case cases[] = {
      {"no ICE attributes: plain, RTCP on the next port", "", TransportMode::kPlain, {"192.0.2.50", 30001}, false},
      {"ufrag without pwd: forced pair, a=rtcp with an address", "a=ice-ufrag:abcd\r\na=rtcp:31000 IN IP4 192.0.2.51\r\n",
       TransportMode::kForcedPair, {"192.0.2.51", 31000}, false},
      {"full credentials and rtcp-mux", "a=ice-ufrag:abcd\r\na=ice-pwd:0123456789012345678901\r\na=rtcp-mux\r\n",
       TransportMode::kIce, {"192.0.2.50", 30000}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines = std::make_shared<FakeMediaLines>();
    libwebrtc::factory::setMediaLineFactory(*factory, lines);
    auto pc = makePc();
    auto track = audioTrack();
    pc->AddTransceiver(track, lw::RTCRtpTransceiverInit::Create(0, {}, {}));
    auto offer = createOffer(pc.get());
    ASSERT_TRUE(setLocal(pc.get(), offer.sdp, "offer").ok);
    // The plain answer ends inside its audio section, so the extra lines count for that media
    // line.
    ASSERT_TRUE(setRemote(pc.get(), std::string(kPlainAnswer) + c.answerExtra, "answer").ok);
    const auto line = lines->line(0);
    ASSERT_EQ(line.applied.size(), 1u);
    const auto& a = line.applied[0];
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.remoteRtp, (lw::pc::Endpoint{"192.0.2.50", 30000}));
    EXPECT_EQ(a.remoteRtcp, c.rtcp);
    EXPECT_EQ(a.rtcpMux, c.mux);
    // The local credentials must be those in the offer's text, since the peer checks against what
    // it was sent.
    EXPECT_EQ(a.localIce.ufrag, attr(offer.sdp, "ice-ufrag"));
    // What both sides named: the answer dropped PCMA, opus and the 48 kHz telephone-event from the
    // offer.
    EXPECT_EQ(a.codecs, (std::vector<lw::pc::Codec>{{0, "PCMU", 8000}, {101, "telephone-event", 8000}}));
    EXPECT_EQ(a.telephoneEventPayloadType, 101);
    // The line must send the very track given to AddTransceiver, so the pointers are compared.
    EXPECT_EQ(a.sendTrack.get(), static_cast<lw::RTCMediaTrack*>(track.get()));
    EXPECT_FALSE(a.sendKey);
  }
}

// The payload types stand in the peer's own order, 8 before 0, and telephone-event has the number
// 96, not the engine's 101. The video line has port 0, so the answer must keep it without making a
// transceiver for it.
const char* kRemoteOffer =
    "v=0\r\no=peer 7 7 IN IP4 192.0.2.50\r\ns=-\r\nt=0 0\r\n"
    "m=audio 30000 RTP/AVP 8 0 96\r\nc=IN IP4 192.0.2.50\r\na=rtpmap:96 telephone-event/8000\r\n"
    "a=fmtp:96 0-16\r\na=mid:audio\r\na=rtcp-mux\r\na=sendrecv\r\n"
    "m=video 0 RTP/AVP 96\r\nc=IN IP4 192.0.2.50\r\na=mid:video\r\n";

TEST_F(PeerConnectionSdp, AnswerMirrorsTheOfferAndCarriesTheTrackAddedBefore) {
  auto pc = makePc();
  auto track = audioTrack();
  // Added before any description is known, so the track waits for an audio line to go on. The
  // offer's line must take it instead of a second transceiver being made.
  ASSERT_TRUE(pc->AddTrack(track, {}));
  ASSERT_TRUE(setRemote(pc.get(), kRemoteOffer, "offer").ok);
  EXPECT_EQ(pc->SignalingState(), lw::kSignalingHaveRemoteOffer);
  auto transceivers = pc->Transceivers();
  ASSERT_EQ(transceivers.size(), 1u);
  EXPECT_EQ(transceivers[0]->Sender()->TrackId(), track->Id());
  // The mid comes from the offer, not from the engine's own numbering.
  EXPECT_EQ(transceivers[0]->Mid(), portable::string("audio"));
  EXPECT_TRUE(transceivers[0]->Receiver()->Track());

  auto answer = createAnswer(pc.get());
  ASSERT_TRUE(answer.ok) << answer.sdp;
  // PCMU stands before PCMA, the engine's order and not the offer's. Telephone-event keeps the
  // peer's number 96 and its range 0-16. The dead video line is repeated with port 0, because an
  // answer needs as many media lines as the offer, in the same order.
  EXPECT_EQ(normalized(answer.sdp),
            "v=0\no=- S V IN IP4 127.0.0.1\ns=-\nt=0 0\n"
            "m=audio 9 RTP/AVP 0 8 96\nc=IN IP4 0.0.0.0\na=rtcp:9 IN IP4 0.0.0.0\n"
            "a=ice-ufrag:U\na=ice-pwd:P\na=ice-options:trickle\na=mid:audio\na=sendrecv\na=rtcp-mux\n"
            "a=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\na=rtpmap:96 telephone-event/8000\na=fmtp:96 0-16\n"
            "m=video 0 RTP/AVP 96\nc=IN IP4 0.0.0.0\na=mid:video\n");
  expectNoForbiddenLines(answer.sdp);

  // Codec letters given after the offer apply to the next answer.
  transceivers[0]->ApplyCodecLetters(factory, "GAH", lw::kMediaKindAudio);
  // An answer can be created again while the remote offer is pending, and it is worked out anew.
  // PCMU is gone from it, which leaves 8 and 96.
  answer = createAnswer(pc.get());
  ASSERT_TRUE(answer.ok);
  EXPECT_NE(answer.sdp.find("m=audio 9 RTP/AVP 8 96\r\n"), std::string::npos) << answer.sdp;
  log.take();
  ASSERT_TRUE(setLocal(pc.get(), answer.sdp, "answer").ok);
  EXPECT_EQ(pc->SignalingState(), lw::kSignalingStable);
  // A new call's answer gathers: candidates and completion after its success.
  ASSERT_TRUE(log.waitFor("gathering 2"));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"state 0", "ok",
                                                  "candidate 0 audio " + FakeMediaLines::candidateText(0, 1),
                                                  "candidate 0 audio " + FakeMediaLines::candidateText(0, 2),
                                                  "gathering 2"}));
  const auto record = lines->line(0);
  const auto& a = record.applied.at(0);
  EXPECT_TRUE(a.rtcpMux);
  // The line gets the codecs of the answer applied last, not those of the first one created.
  EXPECT_EQ(a.codecs.front(), (lw::pc::Codec{8, "PCMA", 8000}));
  EXPECT_EQ(a.telephoneEventPayloadType, 96);

  // An answer inside the call carries the current address at once.
  ASSERT_TRUE(setRemote(pc.get(), std::regex_replace(kRemoteOffer, std::regex("o=peer 7 7"), "o=peer 7 8"), "offer").ok);
  // The first gathering has finished, so port 40000 is known and stands in the answer in place of
  // the placeholder 9.
  answer = createAnswer(pc.get());
  EXPECT_NE(answer.sdp.find("m=audio 40000 RTP/AVP 8 96\r\nc=IN IP4 192.0.2.10\r\na=rtcp:40001 IN IP4 192.0.2.10\r\n"),
            std::string::npos)
      << answer.sdp;
  // ... and gathers nothing, so no completion can resend a stale description.
  ASSERT_TRUE(setLocal(pc.get(), answer.sdp, "answer").ok);
  flush();
  // Looks through the whole log, because an unwanted completion could come at any place among the
  // entries.
  for (const auto& entry : log.take()) EXPECT_EQ(entry.find("gathering"), std::string::npos) << entry;
  // Still the one gathering of the first answer, while the line has been applied twice.
  EXPECT_EQ(lines->line(0).gatherings.size(), 1u);
  EXPECT_EQ(lines->line(0).applied.size(), 2u);
}

TEST_F(PeerConnectionSdp, AnswersFollowTheOfferedDirectionAndRefuseWhatTheyCannotCarry) {
  struct Case {
    const char* name;
    std::string media;  // the offer's media lines
    bool withTrack;
    std::string expect;  // part of the answer
  };
  // A direction is mirrored: sendonly is answered with recvonly, and a missing one counts as
  // sendrecv. Telephone-event alone is no common codec. A refused line comes back with port 0 and
  // its own protocol and formats, while the other lines of the offer stay usable.
  const Case cases[] = {
      {"peer holds", "m=audio 30000 RTP/AVP 0\r\na=sendonly\r\n", true, "a=recvonly"},
      {"peer only listens", "m=audio 30000 RTP/AVP 0\r\na=recvonly\r\n", true, "a=sendonly"},
      {"no local track", "m=audio 30000 RTP/AVP 0\r\n", false, "a=recvonly"},
      {"no common codec", "m=audio 30000 RTP/AVP 18 101\r\na=rtpmap:101 telephone-event/8000\r\n", true,
       "m=audio 0 RTP/AVP 18 101\r\n"},
      {"unknown protocol", "m=audio 30000 TCP/RTP/AVP 0\r\n", true, "m=audio 0 TCP/RTP/AVP 0\r\n"},
      {"secure line without secure media", "m=audio 30000 RTP/SAVP 0\r\n", true, "m=audio 0 RTP/SAVP 0\r\n"},
      {"unknown media", "m=audio 30000 RTP/AVP 0\r\nm=application 5000 UDP/BFCP *\r\n", true,
       "m=application 0 UDP/BFCP *\r\n"},
      {"video with H264 only", "m=audio 30000 RTP/AVP 0\r\nm=video 30002 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\n",
       true, "m=video 0 RTP/AVP 97\r\n"},
      {"video with VP8", "m=audio 30000 RTP/AVP 0\r\nm=video 30002 RTP/AVP 100\r\na=rtpmap:100 VP8/90000\r\n", true,
       "m=video 9 RTP/AVP 100\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection for each case, so that no line or direction is carried over from the case
    // before.
    auto pc = makePc();
    if (c.withTrack) pc->AddTrack(audioTrack(), {});
    // The offer is accepted even when a line in it cannot be used; the refusal shows in the
    // answer.
    ASSERT_TRUE(setRemote(pc.get(),
                          "v=0\r\no=peer 1 1 IN IP4 192.0.2.50\r\ns=-\r\nc=IN IP4 192.0.2.50\r\nt=0 0\r\n" + c.media,
                          "offer")
                    .ok);
    auto answer = createAnswer(pc.get());
    ASSERT_TRUE(answer.ok) << answer.sdp;
    EXPECT_NE(answer.sdp.find(c.expect), std::string::npos) << answer.sdp;
  }
}

const char* kKey80 = "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";

TEST_F(PeerConnectionSdp, SdesAnswerTakesTheOffersTagAndTheFirstAcceptableSuite) {
  // Three lines to choose from: tag 3 with the 32-bit tag suite and a lifetime, tag 4 with a suite
  // that is passed over, and tag 5 with the 80-bit one.
  const std::string offer = std::string("v=0\r\no=peer 1 1 IN IP4 192.0.2.50\r\ns=-\r\nc=IN IP4 192.0.2.50\r\nt=0 0\r\n") +
                            "m=audio 30000 RTP/SAVP 0\r\n"
                            "a=crypto:3 AES_CM_128_HMAC_SHA1_32 " + kKey80 + "|2^31\r\n"
                            "a=crypto:4 AES_256_CM_HMAC_SHA1_80 inline:xyz\r\n"
                            "a=crypto:5 AES_CM_128_HMAC_SHA1_80 " + kKey80 + "\r\n";
  struct Case {
    bool allow32;
    std::string crypto;
  };
  // With the 32-bit suite switched off, tags 3 and 4 are skipped and tag 5 is taken. Switched on,
  // tag 3 wins as the first acceptable line.
  for (const auto& c : {Case{false, "a=crypto:5 AES_CM_128_HMAC_SHA1_80 inline:"},
                        Case{true, "a=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:"}}) {
    SCOPED_TRACE(c.allow32);
    lw::PeerConnectionConfig config;
    config.srtpMode = 1;
    config.aes128Sha1_32Allowed = c.allow32;
    auto pc = makePc(config);
    pc->AddTrack(audioTrack(), {});
    ASSERT_TRUE(setRemote(pc.get(), offer, "offer").ok);
    auto answer = createAnswer(pc.get());
    ASSERT_TRUE(answer.ok) << answer.sdp;
    EXPECT_NE(answer.sdp.find("m=audio 9 RTP/SAVP 0\r\n"), std::string::npos);
    const auto at = answer.sdp.find(c.crypto);
    ASSERT_NE(at, std::string::npos) << answer.sdp;
    // An answer selects a single crypto line, so the search goes on behind the first one and must
    // find nothing.
    EXPECT_EQ(answer.sdp.find("a=crypto:", at + 1), std::string::npos);
    // A fresh key of our own, never the peer's.
    const std::string key = answer.sdp.substr(at + c.crypto.size() - 7, 47);
    // The expected text ends in "inline:", so stepping back 7 characters starts the key there. 47
    // is those 7 plus 40 base64 characters, which hold 30 bytes: a 16-byte key and a 14-byte salt.
    EXPECT_NE(key, kKey80);
    // The tag is arbitrary here. The 80-bit suite serves both cases, because the two AES_CM_128
    // suites use keys of the same length.
    lw::sdp::CryptoAttribute mine{1, lw::sdp::CryptoAttribute::kSuite80, key, ""};
    EXPECT_EQ(mine.keyProblem(), "");

    ASSERT_TRUE(setLocal(pc.get(), answer.sdp, "answer").ok);
    const auto record = lines->line(lines->count() - 1);
  const auto& a = record.applied.at(0);
    ASSERT_TRUE(a.sendKey && a.receiveKey);
    // Each side sends with the key it wrote itself: ours is in the answer, the peer's in the offer
    // line with the chosen tag.
    EXPECT_EQ(a.sendKey->keyParams, key);
    // Cut to 47 characters because the line with tag 3 has "|2^31" after its key.
    EXPECT_EQ(a.receiveKey->keyParams.substr(0, 47), kKey80);
    EXPECT_EQ(a.sendKey->suite, a.receiveKey->suite);
  }
}

TEST_F(PeerConnectionSdp, SdesOffersAndTheAnswersTheyAccept) {
  lw::PeerConnectionConfig config;
  config.srtpMode = 1;
  auto pc = makePc(config);
  pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  auto offer = createOffer(pc.get());
  ASSERT_TRUE(offer.ok);
  EXPECT_NE(offer.sdp.find("m=audio 9 RTP/SAVP 0 8 101 111 110\r\n"), std::string::npos);
  EXPECT_NE(offer.sdp.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos);
  // By default the 32-bit suite is not offered, so there is no second line.
  EXPECT_EQ(offer.sdp.find("a=crypto:2"), std::string::npos);
  // The system puts its own two lines in; tag 2 is taken even with the switch off.
  std::string applied = std::regex_replace(offer.sdp, std::regex("a=crypto:[^\r]+\r\n"), "");
  // The offer has a single media line, so lines added at the end still belong to it.
  applied += std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 ") + kKey80 + "\r\n" +
             "a=crypto:2 AES_CM_128_HMAC_SHA1_32 " + kKey80 + "\r\n";
  ASSERT_TRUE(setLocal(pc.get(), applied, "offer").ok);
  const std::string answerHead = "v=0\r\no=peer 1 1 IN IP4 192.0.2.50\r\ns=-\r\nc=IN IP4 192.0.2.50\r\nt=0 0\r\n"
                                 "m=audio 30000 RTP/SAVP 0\r\n";
  struct Case {
    std::string crypto;
    const char* failure;
  };
  // The tag and the suite must both match an offered line: tag 3 was not offered, and tag 2 was
  // offered with the other suite. The last entry puts an unrelated attribute where the crypto line
  // would be.
  const Case refused[] = {
      {std::string("a=crypto:3 AES_CM_128_HMAC_SHA1_80 ") + kKey80, "matches no offered one"},
      {std::string("a=crypto:2 AES_CM_128_HMAC_SHA1_80 ") + kKey80, "matches no offered one"},
      {"a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:short", "malformed crypto key"},
      {"a=sendrecv", "the answer has no crypto line"},
  };
  for (const auto& c : refused) {
    auto result = setRemote(pc.get(), answerHead + c.crypto + "\r\n", "answer");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.sdp.find(c.failure), std::string::npos) << result.sdp;
    // "WVNf" is the start of the test key, so a reason that quotes the crypto line would be caught
    // here.
    EXPECT_EQ(result.sdp.find("WVNf"), std::string::npos) << "key material in a reason";
  }
  // The refused answers left the offer pending, which is what lets the loop try one after another
  // and the good answer follow.
  EXPECT_EQ(pc->SignalingState(), lw::kSignalingHaveLocalOffer);
  ASSERT_TRUE(setRemote(pc.get(), answerHead + "a=crypto:2 AES_CM_128_HMAC_SHA1_32 " + kKey80 + "\r\n", "answer").ok);
  const auto record = lines->line(0);
  const auto& a = record.applied.at(0);
  // The answer picked tag 2, so the line sends with our own line of that tag and not with the
  // first one offered.
  EXPECT_EQ(a.sendKey->tag, 2u);
  EXPECT_EQ(a.sendKey->suite, lw::sdp::CryptoAttribute::kSuite32);
}

// DTLS-SRTP keying in the descriptions (RFC 5763): our certificate's
// fingerprint, the setup roles, and the pairs the lines get.
TEST_F(PeerConnectionSdp, DtlsOffersAnswersAndTheRolesTheLinesGet) {
  // Has the right form, 32 bytes in hex. The test compares it as text and needs no certificate
  // behind it.
  const std::string peerFingerprint =
      "sha-256 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB:3B:E8:3C:F4:A5:1B:3E:1A:2B:3C:4D:5E";
  // The extra lines end up in the audio section, so they are read as attributes of that media
  // line.
  const auto answerWith = [&](const std::string& extra) {
    return "v=0\r\no=peer 1 1 IN IP4 192.0.2.50\r\ns=-\r\nc=IN IP4 192.0.2.50\r\nt=0 0\r\n"
           "m=audio 30000 UDP/TLS/RTP/SAVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n" +
           extra;
  };
  lw::PeerConnectionConfig dtls;
  dtls.srtpMode = 2;
  auto pc = makePc(dtls);
  pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  auto offer = createOffer(pc.get());
  ASSERT_TRUE(offer.ok) << offer.sdp;
  EXPECT_NE(offer.sdp.find("m=audio 9 UDP/TLS/RTP/SAVP "), std::string::npos) << offer.sdp;
  // 31 pairs with a colon and a last one without make the 32 bytes of a SHA-256 hash.
  EXPECT_TRUE(std::regex_search(offer.sdp, std::regex("a=fingerprint:sha-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}\r\n")));
  EXPECT_NE(offer.sdp.find("a=setup:actpass\r\n"), std::string::npos);
  EXPECT_EQ(offer.sdp.find("a=crypto"), std::string::npos);

  // Our own fingerprint only: a rewritten one could never be answered for.
  std::string forged = std::regex_replace(offer.sdp, std::regex("a=fingerprint:sha-256 .."), "a=fingerprint:sha-256 00");
  // If the real fingerprint already starts with 00, the first replacement changes nothing; 11 then
  // surely differs.
  if (forged == offer.sdp) forged = std::regex_replace(offer.sdp, std::regex("a=fingerprint:sha-256 .."), "a=fingerprint:sha-256 11");
  auto refused = setLocal(pc.get(), forged, "offer");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.sdp, "media line 0: a=fingerprint is not the engine's certificate");
  // The untouched offer is accepted after the refusal, so the failed attempt left nothing behind.
  ASSERT_TRUE(setLocal(pc.get(), offer.sdp, "offer").ok);

  // Answers that would leave the line unkeyed, or with an unusable role, are refused.
  for (const auto& [extra, why] : std::vector<std::pair<std::string, std::string>>{
           {"", "media line 0: the answer has no a=fingerprint"},
           {"a=fingerprint:" + peerFingerprint + "\r\na=setup:actpass\r\n",
            "media line 0: the answer's a=setup:actpass cannot be used"},
           {"a=fingerprint:sha-256 AB:CD\r\na=setup:active\r\n", "media line 0: no usable a=fingerprint"}}) {
    // The offer stays pending through these refusals. The actpass role is meant for offers; an
    // answer has to settle on one side.
    auto result = setRemote(pc.get(), answerWith(extra), "answer");
    EXPECT_FALSE(result.ok) << extra;
    EXPECT_EQ(result.sdp, why);
  }
  // The peer is active: we serve, and check its certificate against its fingerprint.
  ASSERT_TRUE(setRemote(pc.get(), answerWith("a=fingerprint:" + peerFingerprint + "\r\na=setup:active\r\n"), "answer").ok);
  // The last entry is read below, because it is the one the accepted answer produced.
  auto line = lines->line(0);
  ASSERT_FALSE(line.applied.empty());
  ASSERT_TRUE(line.applied.back().dtls);
  // An active peer opens the handshake as the client, so the engine's side is the passive one and
  // acts as server.
  EXPECT_FALSE(line.applied.back().dtls->client);
  EXPECT_EQ(line.applied.back().dtls->remoteFingerprint, peerFingerprint);
  // With DTLS the keys come out of the handshake, so no key from the descriptions may be handed to
  // the line.
  EXPECT_FALSE(line.applied.back().sendKey);
  // The peer re-offers with actpass: we stay the server, so the association goes on.
  const std::string reoffer =
      "v=0\r\no=peer 1 2 IN IP4 192.0.2.50\r\ns=-\r\nc=IN IP4 192.0.2.50\r\nt=0 0\r\n"
      "m=audio 30000 UDP/TLS/RTP/SAVP 0\r\na=sendonly\r\na=setup:actpass\r\na=fingerprint:" +
      peerFingerprint + "\r\n";
  ASSERT_TRUE(setRemote(pc.get(), reoffer, "offer").ok);
  // With actpass the engine could choose either role. A change to active would turn the roles of
  // the running association around.
  auto kept = createAnswer(pc.get());
  ASSERT_TRUE(kept.ok) << kept.sdp;
  EXPECT_NE(kept.sdp.find("a=setup:passive\r\n"), std::string::npos) << kept.sdp;
  ASSERT_TRUE(setLocal(pc.get(), kept.sdp, "answer").ok);
  EXPECT_FALSE(lines->line(0).applied.back().dtls->client);

  // A DTLS offer: an SDES account answers it with DTLS as the active side;
  // an account without secure media refuses the line.
  const std::string dtlsOffer =
      "v=0\r\no=peer 1 1 IN IP4 192.0.2.50\r\ns=-\r\nt=0 0\r\na=fingerprint:" + peerFingerprint +
      "\r\nm=audio 30000 UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 192.0.2.50\r\na=setup:actpass\r\na=sendrecv\r\n";
  lw::PeerConnectionConfig sdes;
  sdes.srtpMode = 1;
  auto answerer = makePc(sdes);
  answerer->AddTrack(audioTrack(), {});
  // The fingerprint stands before the m= line, at session level, and must count for the media line
  // as well.
  ASSERT_TRUE(setRemote(answerer.get(), dtlsOffer, "offer").ok);
  auto answer = createAnswer(answerer.get());
  ASSERT_TRUE(answer.ok) << answer.sdp;
  // The answer repeats the offered protocol with its final F, although the engine's own offer uses
  // the form without it.
  EXPECT_NE(answer.sdp.find("m=audio 9 UDP/TLS/RTP/SAVPF 0\r\n"), std::string::npos) << answer.sdp;
  EXPECT_NE(answer.sdp.find("a=setup:active\r\n"), std::string::npos);
  EXPECT_NE(answer.sdp.find("a=fingerprint:sha-256 "), std::string::npos);
  EXPECT_EQ(answer.sdp.find("a=crypto"), std::string::npos);
  ASSERT_TRUE(setLocal(answerer.get(), answer.sdp, "answer").ok);
  auto answered = lines->line(1);
  ASSERT_TRUE(answered.applied.back().dtls);
  // Here the engine is the active side and therefore the client, the reverse of the first call.
  EXPECT_TRUE(answered.applied.back().dtls->client);

  auto plain = makePc();
  plain->AddTrack(audioTrack(), {});
  ASSERT_TRUE(setRemote(plain.get(), dtlsOffer, "offer").ok);
  auto refusal = createAnswer(plain.get());
  // Creating the answer succeeds although its single line is refused; the refusal is port 0 in the
  // text.
  ASSERT_TRUE(refusal.ok);
  EXPECT_NE(refusal.sdp.find("m=audio 0 UDP/TLS/RTP/SAVPF 0\r\n"), std::string::npos) << refusal.sdp;
  // A refused line has no transport to secure, so it names no certificate.
  EXPECT_EQ(refusal.sdp.find("a=fingerprint"), std::string::npos);
}

TEST_F(PeerConnectionSdp, RemoteOfferInHaveLocalOfferRollsBackImplicitly) {
  auto pc = makePc();
  pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  auto offer = createOffer(pc.get());
  ASSERT_TRUE(setLocal(pc.get(), offer.sdp, "offer").ok);
  ASSERT_TRUE(setRemote(pc.get(), kPlainAnswer, "answer").ok);
  // A re-offer of ours that the system never rolled back, then the peer's.
  auto reoffer = createOffer(pc.get());
  ASSERT_TRUE(setLocal(pc.get(), reoffer.sdp, "offer").ok);
  EXPECT_EQ(pc->SignalingState(), lw::kSignalingHaveLocalOffer);
  // The peer's text from before serves as its new offer, with the o= version raised from 1 to 2 to
  // mark a changed description.
  const std::string theirs = std::regex_replace(kPlainAnswer, std::regex("o=peer 1 1"), "o=peer 1 2");
  // Accepted without an explicit rollback: the pending local offer is given up and the state goes
  // straight to the remote offer.
  ASSERT_TRUE(setRemote(pc.get(), theirs, "offer").ok);
  EXPECT_EQ(pc->SignalingState(), lw::kSignalingHaveRemoteOffer);
  auto answer = createAnswer(pc.get());
  ASSERT_TRUE(answer.ok) << answer.sdp;
  // Port 40000 shows that the answer uses the address gathered for the first call. The codecs are
  // those in the peer's offer.
  EXPECT_NE(answer.sdp.find("m=audio 40000 RTP/AVP 0 101\r\n"), std::string::npos) << answer.sdp;
  ASSERT_TRUE(setLocal(pc.get(), answer.sdp, "answer").ok);
  EXPECT_EQ(pc->SignalingState(), lw::kSignalingStable);
}

TEST_F(PeerConnectionSdp, OfferToReceiveVideoAddsARecvonlyLineWithoutWarnings) {
  std::vector<std::string> warnings;
  // Guards the list, as log messages can come from threads other than the test's.
  std::mutex mutex;
  // The handler refers to locals of this test and is installed for the whole process, so it has to
  // be removed before they go away.
  lw::LibWebRTC::SetLogMessageHandler(
      [&](lw::LogSeverityType severity, const portable::string& text) {
        std::lock_guard lock(mutex);
        if (severity == lw::kWarning) warnings.push_back(text);
      },
      lw::kWarning);
  auto pc = makePc();
  pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  // The second round must find the video line of the first one and use it again, not add a third
  // media line.
  for (int round = 0; round < 2; ++round) {
    auto offer = createOffer(pc.get(), false, true);
    ASSERT_TRUE(offer.ok);
    EXPECT_NE(offer.sdp.find("m=video "), std::string::npos);
    EXPECT_NE(offer.sdp.find("a=mid:1\r\na=recvonly\r\na=rtcp-mux\r\na=rtpmap:96 VP8/90000\r\n"), std::string::npos)
        << offer.sdp;
    ASSERT_TRUE(setLocal(pc.get(), offer.sdp, "offer").ok);
    ASSERT_TRUE(setRemote(pc.get(),
                          std::string(kPlainAnswer) +
                              "m=video 30002 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\na=sendonly\r\n",
                          "answer")
                    .ok);
  }
  // One audio and one video transceiver after two rounds, in the order of their media lines.
  EXPECT_EQ(pc->Transceivers().size(), 2u);
  EXPECT_EQ(pc->Transceivers()[1]->MediaType(), portable::string("video"));
  // Removed before the list is read below without the lock.
  lw::LibWebRTC::RemoveLogMessageHandler();
  // Video is carried now: nothing to warn about.
  EXPECT_TRUE(warnings.empty());
}

TEST_F(PeerConnectionSdp, CandidatesDtmfAndStatsGoThroughTheLine) {
  auto pc = makePc();
  auto transceiver = pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  auto dtmf = transceiver->Sender()->DtmfSender();
  ASSERT_TRUE(dtmf);
  EXPECT_FALSE(dtmf->InsertTones("12#", 100, 70));  // nothing negotiated yet
  auto offer = createOffer(pc.get());
  ASSERT_TRUE(setLocal(pc.get(), offer.sdp, "offer").ok);
  ASSERT_TRUE(setRemote(pc.get(), kPlainAnswer, "answer").ok);
  // The answer kept telephone-event under number 101, so there is now something to send tones
  // with.
  EXPECT_TRUE(dtmf->InsertTones("12#", 100, 70));
  // "x" is no DTMF character, and it makes the whole string be refused, the valid 1 and 2
  // included.
  EXPECT_FALSE(dtmf->InsertTones("12x", 100, 70));

  const std::string synthetic = "candidate:orvane_no_ice 1 UDP 555 192.0.2.50 30000 typ host ufrag x network-id 1";
  EXPECT_TRUE(pc->AddCandidate("0", 0, synthetic));
  // The "a=" in front is stripped, which is why the line's record below holds the same text twice.
  EXPECT_TRUE(pc->AddCandidate("", 0, "a=" + synthetic));
  EXPECT_FALSE(pc->AddCandidate("0", 0, "garbage"));
  // The text is well formed, but neither the mid nor the index names a line of this connection.
  EXPECT_FALSE(pc->AddCandidate("7", 7, synthetic));
  auto line = lines->line(0);
  EXPECT_EQ(line.remoteCandidates, (std::vector<std::string>{synthetic, synthetic}));
  // The refused strings never reached the line; there is one entry, from the accepted call.
  EXPECT_EQ(line.dtmf, (std::vector<std::string>{"12#"}));

  // The second member has no value and must arrive as present but undefined, shown below as "-",
  // rather than be left out.
  lines->setStats({{"inbound-rtp", "in-1", {{"packetsReceived", "42", false}, {"roundTripTime", std::nullopt, false}}}});
  std::vector<std::string> seen;
  auto result = wait([&](auto finish) {
    pc->GetStats(
        [&seen, finish](const portable::vector<lw::scoped_refptr<lw::MediaRTCStats>>& reports) {
          for (const auto& r : reports) {
            for (const auto& m : r->Members()) {
              seen.push_back(r->Type().std_string() + " " + m->Name().std_string() + " " +
                             (m->IsDefined() ? m->ValueText().std_string() : "-"));
            }
          }
          finish(true, "");
        },
        [finish](const portable::string& e) { finish(false, e); });
  });
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(seen, (std::vector<std::string>{"inbound-rtp packetsReceived 42", "inbound-rtp roundTripTime -"}));

  // Without telephone-event in the answer there is nothing to send tones with.
  auto reoffer = createOffer(pc.get());
  // The tone sender is not fetched again after this: the one from the start of the test has to
  // follow the new negotiation.
  ASSERT_TRUE(setLocal(pc.get(), reoffer.sdp, "offer").ok);
  // Takes both 101 in the m= line and its rtpmap out of the answer, which leaves PCMU alone.
  ASSERT_TRUE(setRemote(pc.get(),
                        std::regex_replace(kPlainAnswer, std::regex(" 0 101\r\na=rtpmap:101 telephone-event/8000"), " 0"),
                        "answer")
                  .ok);
  EXPECT_FALSE(dtmf->InsertTones("1", 100, 70));
}

} // namespace

namespace {

TEST_F(PeerConnectionSdp, AnAnswerTheLineRefusedDoesNotSwallowTheGatheringOfTheNextOne) {
  auto pc = makePc();
  pc->AddTrack(audioTrack(), {});
  ASSERT_TRUE(setRemote(pc.get(), kRemoteOffer, "offer").ok);
  auto answer = createAnswer(pc.get());
  // Holds for one attempt, so the second setLocal below meets a line that works.
  lines->failNextApply("cannot create the SRTP context");
  EXPECT_FALSE(setLocal(pc.get(), answer.sdp, "answer").ok);
  EXPECT_EQ(pc->SignalingState(), lw::kSignalingHaveRemoteOffer);
  // The same text is applied once more, which is possible because the refusal kept the remote
  // offer pending.
  ASSERT_TRUE(setLocal(pc.get(), answer.sdp, "answer").ok);
  // The failed attempt must not count as this line's first gathering, or the completion would not
  // come.
  EXPECT_TRUE(log.waitFor("gathering 2"));
}

TEST_F(PeerConnectionSdp, AskingForAudioAgainAfterARefusalAddsNoLine) {
  auto pc = makePc();
  pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  auto offer = createOffer(pc.get());
  ASSERT_TRUE(setLocal(pc.get(), offer.sdp, "offer").ok);
  // Port 0 in an answer refuses the media line, and the engine closes the line in response.
  ASSERT_TRUE(setRemote(pc.get(), std::regex_replace(kPlainAnswer, std::regex("30000"), "0"), "answer").ok);
  EXPECT_TRUE(lines->line(0).closed);
  auto again = createOffer(pc.get());
  ASSERT_TRUE(again.ok);
  // Searches for a second m= behind the first. A refused line keeps its place in the description,
  // so asking again must not append another.
  EXPECT_EQ(again.sdp.find("m=", again.sdp.find("m=") + 1), std::string::npos) << again.sdp;
  // The refused line is offered again with port 0 and its full codec list, so it stays refused.
  EXPECT_NE(again.sdp.find("m=audio 0 RTP/AVP 0 8 101 111 110\r\n"), std::string::npos) << again.sdp;
}

} // namespace
