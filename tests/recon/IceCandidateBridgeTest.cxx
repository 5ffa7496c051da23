/*
 * Checks how SDP bodies and ICE candidates are turned into each other: reading and writing
 * candidate text, matching addresses, filling in ports and credentials, and narrowing an offer to
 * the selected pairs. Many tests wrap media lines with sessionBody(), run a static function of the
 * bridge and compare the encoded text. The placement tests go through Gathering, which feeds
 * candidates in order and carries what one teaches over to the next. A test that looks for log
 * lines holds a BridgeLog, which must exist before the bridge call it watches, since it takes over
 * the process-wide stack log callback and level.
 */
#include "logging/Logger.h"
#include "recon/IceCandidateBridge.hxx"
#include "resip/stack/SdpContents.hxx"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using recon::IceCandidateBridge;
using resip::Data;
using resip::SdpContents;
using sdpcontainer::SdpCandidate;

namespace
{

// Call-layer lines written while the bridge runs.
class BridgeLog
{
   public:
      // The level belongs to the whole process, so the old value is kept for the destructor. Level
      // 0 is set before the callback goes in, so recording starts with the wanted threshold
      // already in force.
      BridgeLog() : mOldLevel(Orvane::stackLogLevel.load())
      {
         // The recorded lines outlive each BridgeLog; without this a line from an earlier test
         // could satisfy has().
         lines().clear();
         Orvane::stackLogLevel = 0;
         Orvane::setStackLogCallback(&record);
      }
      // The callback is taken out first, so nothing more is recorded while the level goes back. It
      // is set to null, not to an earlier callback, so two of these objects must not overlap.
      ~BridgeLog()
      {
         Orvane::setStackLogCallback(nullptr);
         Orvane::stackLogLevel = mOldLevel;
      }
      // The level must be equal, but the text only has to occur somewhere in the line. There is no
      // lock around the list, so this suits only lines logged on the test's own thread.
      static bool has(int level, const std::string& text)
      {
         for (const auto& [l, t] : lines())
         {
            if (l == level && t.find(text) != std::string::npos) return true;
         }
         return false;
      }

   private:
      // A function-local static gives the static record() a list to write to without an object,
      // and it is built on first use.
      static std::vector<std::pair<int, std::string>>& lines()
      {
         static std::vector<std::pair<int, std::string>> recorded;
         return recorded;
      }
      static void record(int level, const std::string& text) { lines().emplace_back(level, text); }
      int mOldLevel;
};

// The session part has no connection line of its own. A test that needs one passes it at the front
// of `media`, ahead of the first "m=".
std::string sessionBody(const std::string& media)
{
   return "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n" + media;
}

std::string encoded(const SdpContents& b)
{
   return b.getBodyData().str();
}

bool contains(const std::string& haystack, const std::string& needle)
{
   return haystack.find(needle) != std::string::npos;
}

// The outputs count only when the parse succeeds: refused rows leave the loop before they are
// compared, so this test promises nothing about their contents after a failure.
TEST(IceCandidateBridge, ReadsCandidateAddressesAndRefusesWhatDoesNotParse)
{
   struct Row
   {
      std::string text;
      bool ok;
      std::string address;
      int port, component;
   };
   // The "candidate:" prefix is optional and the transport may be in either case, but it has to be
   // UDP. Components 1 and 2 are taken and 3 is refused. Port 70000 does not fit 16 bits, and the
   // runs of 9s do not fit any built-in integer, so they must be refused and not wrap around. The
   // last rows are cut short, empty, without numbers or not text at all.
   const Row rows[] = {
      {"candidate:1 1 udp 2122260223 192.0.2.5 50000 typ host generation 0", true, "192.0.2.5", 50000, 1},
      {"1 2 UDP 2122260222 192.0.2.5 50001 typ host", true, "192.0.2.5", 50001, 2},
      {"1 1 udp 2122 2001:db8::1 5000 typ host", true, "2001:db8::1", 5000, 1},
      {"candidate:1 2 udp 2122 fe80::1%eth0 5001 typ host", true, "fe80::1%eth0", 5001, 2},
      {"1 1 tcp 2122 192.0.2.5 9 typ host tcptype active", false, "", 0, 0},
      {"1 3 udp 2122 192.0.2.5 5000 typ host", false, "", 0, 0},
      {"1 1 udp 2122 192.0.2.5 70000 typ host", false, "", 0, 0},
      {"1 1 udp 2122 192.0.2.5 99999999999999999999999 typ host", false, "", 0, 0},
      {"1 1 udp 99999999999999999999999 192.0.2.5 5000 typ host", false, "", 0, 0},
      {"1 1 udp 2122 192.0.2.5 -1 typ host", false, "", 0, 0},
      {"candidate:1 1 udp", false, "", 0, 0},
      {"1 1 udp 2122 192.0.2.5", false, "", 0, 0},
      {"candidate:", false, "", 0, 0},
      {"udp ", false, "", 0, 0},
      {"", false, "", 0, 0},
      {"1 1 udp 2122 192.0.2.5 port typ host", false, "", 0, 0},
      {"1 1 udp 2122 192.0.2.5 " + std::string(100000, '9'), false, "", 0, 0},
      {"\xff\xfe udp \x01\x02", false, "", 0, 0},
   };
   for (const Row& row : rows)
   {
      // No accepted row expects these start values, so a parse that returns true without writing
      // its outputs is caught below.
      std::string address = "unchanged";
      int port = -7;
      int component = -7;
      ASSERT_EQ(IceCandidateBridge::parseCandidateAddress(row.text, address, port, component), row.ok) << row.text;
      if (!row.ok) continue;
      EXPECT_EQ(address, row.address) << row.text;
      EXPECT_EQ(port, row.port) << row.text;
      EXPECT_EQ(component, row.component) << row.text;
   }
}

// Which address is compared depends on the type: a host candidate's own address, but the raddr of
// a server-reflexive or relay one. A prflx candidate does not match even when both of its
// addresses are the wanted one.
TEST(IceCandidateBridge, MatchesWholeAddressesByCandidateType)
{
   struct Row
   {
      const char* candidate;
      const char* address;
      bool matches;
   };
   const Row rows[] = {
      {"candidate:1 1 udp 1 10.0.0.1 5000 typ host", "10.0.0.1", true},
      {"candidate:1 1 udp 1 10.0.0.11 5000 typ host", "10.0.0.1", false},
      {"candidate:1 1 udp 1 110.0.0.1 5000 typ host", "10.0.0.1", false},
      {"candidate:1 1 udp 1 10.0.0.1 5000 typ host", "", false},
      {"candidate:1 1 udp 1 198.51.100.7 5000 typ srflx raddr 10.0.0.1 rport 5000", "10.0.0.1", true},
      {"candidate:1 1 udp 1 198.51.100.7 5000 typ srflx raddr 10.0.0.1 rport 5000", "198.51.100.7", false},
      {"candidate:1 1 udp 1 203.0.113.9 5000 typ relay raddr 198.51.100.7 rport 5000", "198.51.100.7", true},
      {"candidate:1 1 udp 1 10.0.0.1 5000 typ prflx raddr 10.0.0.1 rport 5000", "10.0.0.1", false},
      {"candidate:1 1 udp 1 2001:DB8::1 5000 typ host", "[2001:db8::1]", true},
      {"candidate:1 1 udp 1 fe80::1%eth0 5000 typ host", "fe80::1", true},
      {"candidate:1 1 udp 1 fe80::1%eth0 5000 typ host", "fe80::11", false},
      {"candidate:1 1 udp 1 10.0.0.1 70000 typ host", "10.0.0.1", false},
      {"not a candidate", "10.0.0.1", false},
   };
   for (const Row& row : rows)
   {
      EXPECT_EQ(IceCandidateBridge::candidateMatchesAddress(row.candidate, row.address), row.matches)
         << row.candidate << " / " << row.address;
   }
}

TEST(IceCandidateBridge, SyntheticCandidateTextIsExactAndReadsBack)
{
   // The arguments are component, address, port, relay or host, user fragment and network id. The
   // whole text is compared, so a change in spacing or field order fails here.
   EXPECT_EQ(IceCandidateBridge::syntheticCandidate(1, "192.0.2.9", 4000, false, "abcd", "3"),
             "candidate:orvane_no_ice 1 UDP 555 192.0.2.9 4000 typ host ufrag abcd network-id 3");
   const std::string relay = IceCandidateBridge::syntheticCandidate(2, "2001:db8::9", 4001, true, "wxyz", "1");
   EXPECT_EQ(relay, "candidate:orvane_no_ice 2 UDP 555 2001:db8::9 4001 typ relay ufrag wxyz network-id 1");
   SdpCandidate c;
   // The relay text has no raddr, and the parser must still accept it and find the two extension
   // fields behind the type.
   ASSERT_TRUE(IceCandidateBridge::parseCandidate(relay, c));
   EXPECT_EQ(c.foundation(), "orvane_no_ice");
   EXPECT_EQ(c.id(), 2u);
   EXPECT_EQ(c.priority(), 555u);
   EXPECT_EQ(c.connectionAddress(), "2001:db8::9");
   EXPECT_EQ(c.port(), 4001u);
   EXPECT_EQ(c.candidateType(), SdpCandidate::CandidateType::Relay);
   EXPECT_EQ(c.userFragment(), "wxyz");
   EXPECT_EQ(c.networkId(), "1");
}

TEST(IceCandidateBridge, IceCredentialsForPeersWithoutIceAndForTheEnginesAnswer)
{
   // Three lines, of which only the first has a fragment. It must keep "peer", while the other two
   // get "mine".
   SdpContents remote(Data(sessionBody("m=audio 5000 RTP/AVP 0\r\na=ice-ufrag:peer\r\nm=video 5002 RTP/AVP 96\r\n"
                                "m=audio 5004 RTP/AVP 0\r\n")));
   IceCandidateBridge::addMissingIceUfrag(remote, "mine");
   std::vector<std::vector<Data>> ufrags;
   for (const auto& m : remote.session().media())
   {
      // Copying all values of the attribute, not just the first, also catches a line that was
      // given a second fragment: that would read {"peer", "mine"}.
      ufrags.emplace_back(m.getValues("ice-ufrag").begin(), m.getValues("ice-ufrag").end());
   }
   EXPECT_EQ(ufrags, (std::vector<std::vector<Data>>{{"peer"}, {"mine"}, {"mine"}}));

   // A fragment at session level covers the lines below it, so nothing may be added to them.
   SdpContents sessionLevel(Data("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=ice-ufrag:sess\r\n"
                                 "m=audio 5000 RTP/AVP 0\r\n"));
   IceCandidateBridge::addMissingIceUfrag(sessionLevel, "mine");
   EXPECT_FALSE(contains(encoded(sessionLevel), "mine"));

   // A peer with ICE: its password goes, at session and line level, so the
   // engine forces the pair instead of checking a peer that cannot answer.
   SdpContents withIce(Data("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=ice-pwd:sessionpwdsessionpwd00\r\n"
                            "m=audio 5000 RTP/AVP 0\r\na=ice-ufrag:peer\r\na=ice-pwd:linepwdlinepwdlinepwd00\r\n"));
   IceCandidateBridge::addMissingIceUfrag(withIce, "mine");
   EXPECT_FALSE(contains(encoded(withIce), "ice-pwd")) << encoded(withIce);
   EXPECT_TRUE(contains(encoded(withIce), "a=ice-ufrag:peer")) << encoded(withIce);

   // The first line's credentials win everywhere: the second line's BBBB pair is replaced, and the
   // third line, which had none, receives them. Comparing whole vectors proves that no old value
   // stays beside the new one, and the mid attribute shows that other attributes survive.
   SdpContents answer(Data(sessionBody("m=audio 9 RTP/AVP 0\r\na=ice-ufrag:AAAA\r\na=ice-pwd:aaaaaaaaaaaaaaaaaaaaaaaa\r\n"
                                "m=video 9 RTP/AVP 96\r\na=ice-ufrag:BBBB\r\na=ice-pwd:bbbbbbbbbbbbbbbbbbbbbbbb\r\n"
                                "a=mid:1\r\nm=video 9 RTP/AVP 96\r\n")));
   IceCandidateBridge::copyIceCredentialsToAllLines(answer);
   for (const auto& m : answer.session().media())
   {
      EXPECT_EQ(std::vector<Data>(m.getValues("ice-ufrag").begin(), m.getValues("ice-ufrag").end()),
                std::vector<Data>{"AAAA"});
      EXPECT_EQ(std::vector<Data>(m.getValues("ice-pwd").begin(), m.getValues("ice-pwd").end()),
                std::vector<Data>{"aaaaaaaaaaaaaaaaaaaaaaaa"});
   }
   EXPECT_TRUE(contains(encoded(answer), "a=mid:1"));
}

// The engine's pending description: two lines with the placeholder port and
// an "rtcp" attribute each.
const std::string kPending = sessionBody("m=audio 9 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
                                  "m=video 9 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
                                  "a=rtpmap:96 VP8/90000\r\n");

// One candidate as the engine reports it: the index of its media line, counted from 0, and its
// text.
struct Gathered
{
   int line;
   std::string text;
};

// Runs candidates through placeLocalCandidate as the participant does,
// storing what it learns for the next one.
struct Gathering
{
   // Each Gathering starts from a fresh copy of the pending description, because placing a
   // candidate rewrites it.
   SdpContents pending{Data(kPending)};
   IceCandidateBridge::PortStates ports;
   IceCandidateBridge::LocalCandidateContext context;
   std::string networkId;

   // Order matters: a relay candidate can be judged by a public address only if the
   // server-reflexive candidate that reveals it was run earlier. Calling run() again continues
   // from the state reached so far.
   void run(const std::vector<Gathered>& candidates)
   {
      for (const auto& g : candidates)
      {
         const auto r = IceCandidateBridge::placeLocalCandidate(pending, g.line, g.text, context, ports);
         // Both results are optional, and an empty one must not wipe out what an earlier candidate
         // taught.
         if (r.publicSrflxAddress) context.publicSrflxAddress = *r.publicSrflxAddress;
         if (r.preferredNetworkId) networkId = *r.preferredNetworkId;
      }
   }
   // Returns the text of media line n, counted from 0, without the line end before the next "m=".
   // For the last line the second find gives npos, and substr then takes everything up to the end
   // of the body. The index must exist: past the last line the position is npos and substr would
   // throw.
   std::string line(int n) const
   {
      const std::string text = encoded(pending);
      std::size_t at = text.find("m=");
      for (int i = 0; i < n; ++i) at = text.find("m=", at + 1);
      return text.substr(at, text.find("\r\nm=", at) - at);
   }
   bool ready() const
   {
      return IceCandidateBridge::allPortsReady(pending, ports, context.iceEnabled, context.stunServerSet,
                                               context.turnServerSet);
   }
};

// With ICE off and a STUN server, the m=, c= and rtcp lines take the server-reflexive address
// whose raddr is the preferred local one.
TEST(IceCandidateBridge, IceOffWithStunWritesTheServerReflexiveCandidateOfThePreferredAddress)
{
   Gathering g;
   g.context.stunServerSet = true;
   g.context.preferredLocalIp = "10.0.0.2";
   // The host and relay candidates are passed over, and so is the srflx with raddr 10.0.0.3. The
   // next srflx sets port 40002, its component 2 sets the rtcp port 40003, and the late one on
   // 40008 changes nothing, because the first match stays.
   g.run({{0, "candidate:1 1 udp 2122 10.0.0.2 40000 typ host generation 0 ufrag x network-id 1"},
          {0, "candidate:2 1 udp 41 203.0.113.9 50000 typ relay raddr 198.51.100.7 rport 1 generation 0"},
          {0, "candidate:3 1 udp 1686 198.51.100.7 40000 typ srflx raddr 10.0.0.3 rport 40000 network-id 2"},
          {0, "candidate:4 1 udp 1686 198.51.100.7 40002 typ srflx raddr 10.0.0.2 rport 40000 network-id 1"},
          {0, "candidate:4 2 udp 1685 198.51.100.7 40003 typ srflx raddr 10.0.0.2 rport 40001 network-id 1"},
          {0, "candidate:5 1 udp 1686 198.51.100.7 40008 typ srflx raddr 10.0.0.2 rport 40000 network-id 1"}});
   EXPECT_EQ(g.line(0), "m=audio 40002 RTP/AVP 0\r\nc=IN IP4 198.51.100.7\r\na=rtcp:40003 IN IP4 198.51.100.7");
   EXPECT_EQ(g.networkId, "1");
   EXPECT_TRUE(g.context.publicSrflxAddress.empty()); // only learnt without a STUN server
   EXPECT_FALSE(g.ready());                           // the video line still waits
   // One candidate for each component of the video line is all that was missing; the rport of 1
   // plays no part in the match.
   g.run({{1, "candidate:6 1 udp 1686 198.51.100.7 40010 typ srflx raddr 10.0.0.2 rport 1 network-id 1"},
          {1, "candidate:6 2 udp 1686 198.51.100.7 40011 typ srflx raddr 10.0.0.2 rport 1 network-id 1"}});
   EXPECT_TRUE(g.ready());
}

TEST(IceCandidateBridge, IceOffWithTurnWritesTheRelayOfTheLearntPublicAddress)
{
   BridgeLog log;
   Gathering g;
   g.context.turnServerSet = true;
   g.context.preferredLocalIp = "10.0.0.2";
   g.run({{0, "candidate:1 1 udp 1686 198.51.100.7 40000 typ srflx raddr 10.0.0.2 rport 40000 network-id 4"},
          {0, "candidate:2 1 udp 41 203.0.113.50 50000 typ relay raddr 198.51.100.70 rport 1 network-id 4"},
          {0, "candidate:3 1 udp 41 203.0.113.9 50002 typ relay raddr 198.51.100.7 rport 40000 network-id 4"}});
   EXPECT_EQ(g.context.publicSrflxAddress, "198.51.100.7");
   EXPECT_EQ(g.line(0), "m=audio 50002 RTP/AVP 0\r\nc=IN IP4 203.0.113.9\r\na=rtcp:9 IN IP4 0.0.0.0");
   EXPECT_TRUE(BridgeLog::has(Orvane::LogLevel::Info, "addr:203.0.113.50:50000 skipNetId:4"));
   EXPECT_TRUE(BridgeLog::has(Orvane::LogLevel::Info, "addr:203.0.113.9:50002 setPrefferedLocalNetId:4"));
}

// With neither server the host candidate on the preferred address is written, and the connection
// line changes to IP6 along with it. Component 2 comes first here, which shows that the two may
// arrive in either order.
TEST(IceCandidateBridge, IceOffWithoutServersWritesHostCandidatesOnThePreferredAddress)
{
   BridgeLog log;
   Gathering g;
   g.context.preferredLocalIp = "2001:db8::2";
   g.run({{0, "candidate:1 1 udp 2122 2001:db8::22 40000 typ host network-id 2"},
          {0, "candidate:2 2 udp 2122 2001:db8::2 40001 typ host network-id 1"},
          {0, "candidate:2 1 udp 2122 2001:db8::2 40000 typ host network-id 1"},
          {7, "candidate:2 1 udp 2122 2001:db8::2 40000 typ host network-id 1"},
          {0, "candidate:2 1 udp 2122 2001:db8::2 99999 typ host network-id 1"}});
   EXPECT_EQ(g.line(0), "m=audio 40000 RTP/AVP 0\r\nc=IN IP6 2001:db8::2\r\na=rtcp:40001 IN IP6 2001:db8::2");
   EXPECT_TRUE(BridgeLog::has(Orvane::LogLevel::Info, "addr:2001:db8::22:40000 skipNetId:2"));
   EXPECT_EQ(g.ports.count(7), 0u);
   // With ICE off the address goes into the m=, c= and rtcp lines alone.
   EXPECT_FALSE(contains(encoded(g.pending), "a=candidate"));
}

TEST(IceCandidateBridge, IceOnAddsEveryCandidateAndWaitsForServerCandidates)
{
   Gathering g;
   g.context.iceEnabled = true;
   g.context.stunServerSet = true;
   g.context.preferredLocalIp = "10.0.0.2";
   g.run({{0, "candidate:1 1 udp 2122 10.0.0.9 40000 typ host generation 0 ufrag x network-id 2"},
          {0, "candidate:2 1 udp 2122 10.0.0.2 40002 typ host generation 0 ufrag x network-id 1"},
          {0, "candidate:2 2 udp 2121 10.0.0.2 40003 typ host generation 0 ufrag x network-id 1"},
          {1, "candidate:2 1 udp 2122 10.0.0.2 40004 typ host"},
          {1, "candidate:2 2 udp 2122 10.0.0.2 40005 typ host generation 0"}});
   // Everything from "generation" on is cut from the candidate text. The rtcp attribute now stands
   // after the first two candidates and just before that of component 2, whose arrival filled in
   // its port.
   EXPECT_EQ(g.line(0), "m=audio 40002 RTP/AVP 0\r\nc=IN IP4 10.0.0.2\r\n"
                        "a=candidate:1 1 udp 2122 10.0.0.9 40000 typ host\r\n"
                        "a=candidate:2 1 udp 2122 10.0.0.2 40002 typ host\r\n"
                        "a=rtcp:40003 IN IP4 10.0.0.2\r\n"
                        "a=candidate:2 2 udp 2121 10.0.0.2 40003 typ host");
   EXPECT_TRUE(contains(g.line(1), "a=candidate:2 1 udp 2122 10.0.0.2 40004 typ host\r\n"));
   EXPECT_FALSE(g.ready()); // no server-reflexive candidate yet
   // Readiness needs a server-reflexive candidate for both components of both lines, four in all.
   // These three leave component 2 of the video line open.
   g.run({{0, "candidate:3 1 udp 1686 198.51.100.7 40006 typ srflx raddr 10.0.0.2 rport 40002 generation 0"},
          {0, "candidate:3 2 udp 1686 198.51.100.7 40007 typ srflx raddr 10.0.0.2 rport 40003 generation 0"},
          {1, "candidate:3 1 udp 1686 198.51.100.7 40008 typ srflx raddr 10.0.0.2 rport 40004 generation 0"}});
   EXPECT_FALSE(g.ready()); // nor for the video line's RTCP
   g.run({{1, "candidate:3 2 udp 1686 198.51.100.7 40009 typ srflx raddr 10.0.0.2 rport 40005 generation 0"}});
   EXPECT_TRUE(g.ready());
   EXPECT_TRUE(contains(g.line(0), "m=audio 40002 ")); // the first on the preferred network stays
}

TEST(IceCandidateBridge, AllPortsReadyWithoutEntriesLooksForThePlaceholder)
{
   struct Row
   {
      std::string media;
      bool ready;
   };
   // With no port entries the text itself decides. Port 9 in the m= line or the rtcp attribute
   // means still waiting. A line refused with port 0 is ready whatever its rtcp says, 90 must not
   // pass for 9, and an rtcp value that is no number does not hold things up.
   const Row rows[] = {
      {"m=audio 9 RTP/AVP 0\r\n", false},
      {"m=audio 0 RTP/AVP 0\r\na=rtcp:9\r\n", true},
      {"m=audio 5000 RTP/AVP 0\r\n", true},
      {"m=audio 5000 RTP/AVP 0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n", false},
      {"m=audio 5000 RTP/AVP 0\r\na=rtcp:90 IN IP4 0.0.0.0\r\n", true},
      {"m=audio 5000 RTP/AVP 0\r\na=rtcp:abc\r\n", true},
   };
   for (const Row& row : rows)
   {
      const SdpContents pending(Data(sessionBody(row.media)));
      EXPECT_EQ(IceCandidateBridge::allPortsReady(pending, {}, false, false, false), row.ready) << row.media;
   }
}

TEST(IceCandidateBridge, SyntheticRemoteCandidatesFromPlainAddresses)
{
   const SdpContents remote(Data(sessionBody("c=IN IP4 192.0.2.10\r\nm=audio 5000 RTP/AVP 0\r\n"
                                      "m=video 5002 RTP/AVP 96\r\na=mid:v\r\na=rtcp:6000 IN IP4 192.0.2.11\r\n"
                                      "m=audio 5004 RTP/AVP 0\r\na=rtcp:7000\r\n")));
   const auto candidates = IceCandidateBridge::remoteCandidatesWithoutIce(remote, false, "uf", "2");
   std::vector<std::tuple<std::string, int, std::string, int, int>> got;
   for (const auto& c : candidates) got.emplace_back(c.mid, c.lineIndex, c.address, c.port, c.component);
   // Without an rtcp attribute the RTCP port is the RTP port plus one, so 5000 gives 5001. An rtcp
   // attribute may set port and address, or the port alone, and then the address is that of the
   // connection line. A line without a mid is named by its index.
   EXPECT_EQ(got, (std::vector<std::tuple<std::string, int, std::string, int, int>>{
                     {"0", 0, "192.0.2.10", 5000, 1},
                     {"0", 0, "192.0.2.10", 5001, 2},
                     {"v", 1, "192.0.2.10", 5002, 1},
                     {"v", 1, "192.0.2.11", 6000, 2},
                     {"2", 2, "192.0.2.10", 5004, 1},
                     {"2", 2, "192.0.2.10", 7000, 2},
                  }));
   EXPECT_EQ(candidates[1].text, "candidate:orvane_no_ice 2 UDP 555 192.0.2.10 5001 typ host ufrag uf network-id 2");

   // A line without a connection is not counted.
   const SdpContents partial(Data("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 5000 RTP/AVP 0\r\n"
                                  "m=audio 5002 RTP/AVP 0\r\nc=IN IP4 192.0.2.10\r\n"));
   const auto one = IceCandidateBridge::remoteCandidatesWithoutIce(partial, true, "uf", "");
   ASSERT_EQ(one.size(), 2u);
   // This candidate belongs to the second m= line, yet its index is 0, because the line before it
   // was skipped.
   EXPECT_EQ(one[0].lineIndex, 0);
   EXPECT_EQ(one[0].mid, "0");
   EXPECT_TRUE(contains(one[0].text, " typ relay "));

   BridgeLog log;
   // An unreadable rtcp value costs the whole result, the good RTP candidate included, and leaves
   // a warning.
   const SdpContents bad(Data(sessionBody("c=IN IP4 192.0.2.10\r\nm=audio 5000 RTP/AVP 0\r\na=rtcp:abc\r\n")));
   EXPECT_TRUE(IceCandidateBridge::remoteCandidatesWithoutIce(bad, false, "uf", "1").empty());
   EXPECT_TRUE(BridgeLog::has(Orvane::LogLevel::Warning, "addRemoteCandidatesWithoutIce"));
}

// A candidate stays only if a selected pair has its address, port and component.
TEST(IceCandidateBridge, SelectedPairsKeepTheirCandidatesAndNameTheRemoteEnds)
{
   SdpContents local(Data(sessionBody("m=audio 40002 RTP/AVP 0\r\na=candidate:1 1 udp 2122 10.0.0.9 40000 typ host\r\n"
                               "a=candidate:2 1 udp 2122 10.0.0.2 40002 typ host\r\n"
                               "a=candidate:2 2 udp 2121 10.0.0.2 40003 typ host\r\n"
                               "a=candidate:3 1 tcp 2121 10.0.0.2 40002 typ host tcptype active\r\n"
                               "m=video 40004 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n"
                               "a=candidate:2 1 udp 2122 10.0.0.2 40004 typ host\r\n")));
   const std::vector<IceCandidateBridge::CandidatePair> pairs{
      {"10.0.0.2", "40002", "192.0.2.20", "6000", 1},
      {"10.0.0.2", "40003", "192.0.2.20", "6001", 2},
      {"10.0.0.2", "40004", "192.0.2.20", "6002", 2}, // other component: no match
   };
   // The last argument becomes the version in the origin line; the value used here needs more than
   // 32 bits.
   IceCandidateBridge::applySelectedPairs(local, pairs, 1700000000123456ull);
   EXPECT_EQ(local.session().origin().getVersion(), 1700000000123456ull);
   const std::string out = encoded(local);
   // The TCP candidate shares address, port and component with the first pair and still has to go.
   // The remote ends are listed in one attribute, component by component.
   EXPECT_TRUE(contains(out, "m=audio 40002 RTP/AVP 0\r\na=candidate:2 1 udp 2122 10.0.0.2 40002 typ host\r\n"
                             "a=candidate:2 2 udp 2121 10.0.0.2 40003 typ host\r\n"
                             "a=remote-candidates:1 192.0.2.20 6000 2 192.0.2.20 6001\r\n"))
      << out;
   EXPECT_FALSE(contains(out, "10.0.0.9")) << out;
   EXPECT_FALSE(contains(out, "tcp")) << out;
   // No pair fits the video line, so its candidate goes and the attribute is left without a value.
   EXPECT_TRUE(contains(out, "a=rtpmap:96 VP8/90000\r\na=remote-candidates\r\n")) << out;
}

// The engine checks from candidates that came after the description left:
// a selected pair on one of them keeps that candidate in the updated offer.
TEST(IceCandidateBridge, SelectedPairsFindCandidatesGatheredAfterTheOffer)
{
   SdpContents local(Data(sessionBody("m=audio 40002 RTP/AVP 0\r\na=candidate:1 1 udp 2122 127.0.0.1 40002 typ host\r\n"
                               "m=video 40004 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n")));
   const std::vector<IceCandidateBridge::GatheredCandidate> gathered{
      {0, "1 1 udp 2122 127.0.0.1 40002 typ host"},
      {0, "2 1 udp 2130 10.0.0.2 40010 typ host"},
      {1, "2 1 udp 2130 10.0.0.2 40012 typ host"},
   };
   IceCandidateBridge::applySelectedPairs(local, {{"10.0.0.2", "40010", "192.0.2.20", "6000", 1}}, 1, gathered);
   const std::string out = encoded(local);
   EXPECT_TRUE(contains(out, "m=audio 40002 RTP/AVP 0\r\na=candidate:2 1 udp 2130 10.0.0.2 40010 typ host\r\n"
                             "a=remote-candidates:1 192.0.2.20 6000\r\n"))
      << out;
   // The gathered candidate of the video line has no pair, so it is not added.
   EXPECT_FALSE(contains(out, "40012")) << out;
}

TEST(IceCandidateBridge, NewUserFragmentsAreFourBase64Characters)
{
   const std::string a = IceCandidateBridge::newIceUfrag();
   const std::string b = IceCandidateBridge::newIceUfrag();
   EXPECT_EQ(a.size(), 4u);
   // npos means that no character outside the base64 alphabet was found.
   EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), std::string::npos);
   EXPECT_NE(a, b); // one chance in 16 million to fail
}

} // namespace
