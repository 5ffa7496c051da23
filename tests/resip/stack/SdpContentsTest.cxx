/*
 * Checks the SDP body class from both ends: text is parsed into a session model with media
 * sections and codecs, and the model is encoded back to text. Received bytes go out unchanged
 * until the mutable session() is called; from then on the encoder writes the model, and most
 * checks compare that output exactly. Parsing happens on first access, so bad input throws from
 * session() and not from the constructor. Codecs are a second stage, built from a section's
 * formats and its rtpmap, fmtp and rtcp-fb attributes. The codec tests that expect log entries
 * share a global log list, which their fixture empties and hooks up before each test.
 */
#include "resip/rutil/Log.hxx"
#include "resip/stack/Limits.hxx"
#include "resip/stack/SdpContents.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using resip::Contents;
using resip::Data;
using resip::Limits;
using resip::Log;
using resip::Mime;
using resip::ParseException;
using resip::SdpContents;
using Session = SdpContents::Session;
using Codec = Session::Codec;
using Medium = Session::Medium;

namespace
{

using namespace std::string_literals;

// Session lines that the encoder writes back byte for byte, so a row can use this as the start of
// both its input and its expected text. Attributes appended directly after it belong to the
// session; after an m= line they belong to that section.
const std::string kHead = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";

// The model's encoding (not the received bytes).
std::string modelText(SdpContents& sdp)
{
   // The result is ignored on purpose: calling the non-const session() is what makes getBodyData()
   // encode the model. Without this call a freshly built object would hand back its input, and
   // every comparison of encoded text would test nothing.
   sdp.session();
   return sdp.getBodyData().str();
}

// One full trip from text to model to text. With buildCodecs false, rtpmap, fmtp and rtcp-fb stay
// ordinary attributes in their received order; with true they are turned into codecs first, which
// can drop formats and regroup lines.
std::string reencoded(const std::string& text, bool buildCodecs)
{
   // The braces matter: with parentheses, "SdpContents sdp(Data(text))" would declare a function
   // taking a Data named text instead of an object.
   SdpContents sdp{Data(text)};
   if (buildCodecs)
   {
      // The build has to come before modelText(), because the encoder writes whatever state the
      // section is in at that moment.
      for (Medium& m : sdp.session().media()) m.buildCodecList();
   }
   return modelText(sdp);
}

// ----------------------------------------------------------- parse tables

// RFC 4566's example, grown to hold every line type.
const std::string kFullSdp = "v=0\r\n"
                             "o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5\r\n"
                             "s=SDP Seminar\r\n"
                             "i=A Seminar on the session description protocol\r\n"
                             "u=http://www.example.com/seminars/sdp.pdf\r\n"
                             "e=j.doe@example.com (Jane Doe)\r\n"
                             "e=Jane Doe <j.doe@example.com>\r\n"
                             "p=+1 617 555-6011\r\n"
                             "c=IN IP4 224.2.17.12/127\r\n"
                             "b=CT:1000\r\n"
                             "t=2873397496 2873404696\r\n"
                             "r=7d 1h 0 25h\r\n"
                             "z=2882844526 -1h 2898848070 0\r\n"
                             "k=clear:secret\r\n"
                             "a=recvonly\r\n"
                             "m=audio 49170/2 RTP/AVP 0\r\n"
                             "i=voice\r\n"
                             "c=IN IP4 224.2.17.12/127/3\r\n"
                             "c=IN IP6 FF15::101\r\n"
                             "b=AS:64\r\n"
                             "k=prompt\r\n"
                             "a=ptime:20\r\n"
                             "m=video 51372 RTP/AVP 99\r\n"
                             "a=rtpmap:99 h263-1998/90000\r\n";

// Replaces the first match only and returns the text unchanged if there is none. The text is taken
// by value, so the shared constant passed in stays as it was.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
   const std::size_t at = text.find(from);
   return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// One body that must parse. The input is expected back verbatim before the model is touched, and
// the encoded text once it has been.
struct GoodRow
{
      const char* name;
      std::string input;
      std::string encoded;
};

// Shared by the encoding test and the stability test, so a row added here is also checked for a
// stable second encoding. The table is built once, on the first call.
const std::vector<GoodRow>& goodRows()
{
   // Typed times come out in seconds: "7d 1h 0 25h" becomes 7*86400 = 604800, 3600, 0 and 25*3600
   // = 90000. An s= line that is present but empty is written as "s= ", whereas a missing one
   // becomes "s=-". The row with NUL bytes needs the s suffix on its literal; a plain literal
   // would be cut at the first NUL when converted to std::string.
   static const std::vector<GoodRow> rows = {
      {"every session and media field, typed times normalised", kFullSdp,
       replaced(replaced(kFullSdp, "r=7d 1h 0 25h", "r=604800 3600 0 90000"), "z=2882844526 -1h",
                "z=2882844526 -3600")},
      {"LF line ends, blank and unknown lines",
       "\nv=0\no=- 7 8 IN IP6 ::1\n\ns=x\nx=unknown\ngarbage\nt=0 0\nm=audio 0 RTP/AVP\na=inactive\n",
       "v=0\r\no=- 7 8 IN IP6 ::1\r\ns=x\r\nt=0 0\r\nm=audio 0 RTP/AVP\r\na=inactive\r\n"},
      {"missing s= and t= are written as defaults", "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\n",
       "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\nt=0 0\r\n"},
      {"extra blanks between fields, lower-case address type",
       "v=0\no=-  1   2 IN ip4 1.2.3.4  \nc=IN  ip6 ::2 \nt=1  2 \nm=audio  5004  RTP/AVP  0  8 \n",
       "v=0\r\no=- 1 2 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP6 ::2\r\nt=1 2\r\nm=audio 5004 RTP/AVP 0 8\r\n"},
      {"attributes split at the first colon only",
       kHead + "a=fmtp:96 a=b:c\r\na=:odd\r\na=flag\r\na=empty:\r\n",
       kHead + "a=fmtp:96 a=b:c\r\na=:odd\r\na=flag\r\na=empty\r\n"},
      {"session-only lines inside a section are ignored",
       kHead + "m=audio 1 RTP/AVP 0\r\ns=no\r\nu=no\r\ne=no\r\np=no\r\no=x 1 1 IN IP4 h\r\nt=5 6\r\nr=1 1\r\nz=1 1\r\n",
       kHead + "m=audio 1 RTP/AVP 0\r\n"},
      {"malformed optional lines are dropped",
       "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nr=1 2\r\nb=AS:x\r\nb=nocolon\r\nt=0 0\r\nr=1x 2\r\nz=1\r\nk=weird:1\r\n"
       "m=audio 1 RTP/AVP 0\r\nb=:5\r\nk=\r\n",
       kHead + "m=audio 1 RTP/AVP 0\r\n"},
      {"stray CR and NUL bytes inside lines are dropped",
       "v=0\r\no=- 1 1 IN IP4 1.2\0.3.4\r\r\ns=\r\r\na=x:y\rz\0\r\n"s,
       "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns= \r\nt=0 0\r\na=x:yz\r\n"},
      {"trailing blanks after numbers", "v=0 \r\no=- 1 1 IN IP4 0.0.0.0\r\nb=AS:64 \r\n",
       "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nb=AS:64\r\nt=0 0\r\n"},
      {"second v= and repeated c= (last wins)",
       "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\nv=1\r\nc=IN IP4 1.1.1.1\r\nc=IN IP4 2.2.2.2\r\n",
       "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nc=IN IP4 2.2.2.2\r\nt=0 0\r\n"},
   };
   return rows;
}

// The order of the two checks matters. The raw bytes must be compared first, since modelText()
// switches the object over to encoded output for good.
TEST(SdpParse, GoodBodiesEncodeAsExpected)
{
   for (const GoodRow& row : goodRows())
   {
      SCOPED_TRACE(row.name);
      SdpContents sdp{Data(row.input)};
      EXPECT_EQ(sdp.getBodyData(), row.input); // untouched bytes go out as received
      EXPECT_EQ(modelText(sdp), row.encoded);
   }
}

// Each body must be refused as a whole, in contrast to the malformed optional lines in the good
// table, which are just left out. Several rows show that c= and t= lines are still validated
// inside a media section, even though a t= there has no effect when it is well formed.
TEST(SdpParse, BadBodiesThrow)
{
   // The value alone is as long as the limit, so the "a=x:" before it pushes the line over.
   const std::string longAttr = kHead + "a=x:" + std::string(Limits::MaxSdpLine, 'y') + "\r\n";
   std::string manyAttrs = kHead;
   // The "<=" gives one attribute more than the limit; the media loop below does the same for
   // sections.
   for (std::size_t i = 0; i <= Limits::MaxSdpAttributes; ++i) manyAttrs += "a=x\r\n";
   std::string manyMedia = kHead;
   for (std::size_t i = 0; i <= Limits::MaxSdpMediaSections; ++i) manyMedia += "m=audio 0 RTP/AVP 0\r\n";
   std::string manyLines = kHead;
   // Blank lines count towards the line limit. The loop adds exactly MaxSdpLines of them, and the
   // four lines of kHead take the total past it.
   for (std::size_t i = 0; i < Limits::MaxSdpLines; ++i) manyLines += "\r\n";

   // The row with the NUL address carries the s suffix for its embedded zero bytes. Without it the
   // body would end right after "IP4 " and only repeat the missing-address case.
   const std::vector<std::pair<const char*, std::string>> rows = {
      {"empty body", ""},
      {"only blank lines", "\r\n\r\n"},
      {"v= not first", "o=- 1 1 IN IP4 0.0.0.0\r\nv=0\r\n"},
      {"v= not a number", "v=zero\r\no=- 1 1 IN IP4 0.0.0.0\r\n"},
      {"v= with trailing text", "v=0 x\r\no=- 1 1 IN IP4 0.0.0.0\r\n"},
      {"no o= line", "v=0\r\ns=-\r\nt=0 0\r\n"},
      {"o= missing the address", "v=0\r\no=- 1 1 IN IP4\r\n"},
      {"o= session id not a number", "v=0\r\no=- 1a 1 IN IP4 h\r\n"},
      {"o= version overflows 64 bits", "v=0\r\no=- 1 18446744073709551616 IN IP4 h\r\n"},
      {"o= unknown address type", "v=0\r\no=- 1 1 IN IP5 h\r\n"},
      {"o= address made of NUL bytes", "v=0\r\no=- 0 0 IN IP4 \0\0\0\0\ns=-\r\n"s},
      {"c= missing the address", kHead + "c=IN IP4\r\n"},
      {"c= bad ttl", kHead + "c=IN IP4 224.0.0.1/ttl\r\n"},
      {"c= empty address before ttl", kHead + "c=IN IP4 /5\r\n"},
      {"c= bad address count", kHead + "c=IN IP4 224.0.0.1/5/\r\n"},
      {"c= inside a section still parses", kHead + "m=audio 0 RTP/AVP 0\r\nc=IN IPX 1.2.3.4\r\n"},
      {"m= without protocol", kHead + "m=audio 0\r\n"},
      {"m= port above 65535", kHead + "m=audio 65536 RTP/AVP 0\r\n"},
      {"m= port not a number", kHead + "m=audio x RTP/AVP 0\r\n"},
      {"m= bad port count", kHead + "m=audio 5000/x RTP/AVP 0\r\n"},
      {"t= one value", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\nt=0\r\n"},
      {"t= not a number", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\nt=now 0\r\n"},
      {"t= inside a section still parses", kHead + "m=audio 0 RTP/AVP 0\r\nt=x y\r\n"},
      {"line longer than the limit", longAttr},
      {"too many attributes", manyAttrs},
      {"too many media sections", manyMedia},
      {"too many lines", manyLines},
   };
   for (const auto& [name, input] : rows)
   {
      SCOPED_TRACE(name);
      SdpContents sdp{Data(input)};
      // Constructing the object stands outside the expectation, so a constructor that parsed
      // eagerly and threw would fail the test.
      EXPECT_THROW(sdp.session(), ParseException);
      // The failure is kept, and the bytes still go out as received.
      EXPECT_THROW(static_cast<const SdpContents&>(sdp).session(), ParseException);
      // Even after two failed parses through session(), the object must not fall back to encoding
      // an empty or half-filled model.
      EXPECT_EQ(sdp.getBodyData(), input);
   }
}

// The counterpart of the limit rows above: a body exactly at the section, attribute and
// line-length limits must parse. It also relies on the head, the sections and the attributes
// together fitting within MaxSdpLines.
TEST(SdpParse, LimitsAreInclusive)
{
   std::string text = kHead;
   for (std::size_t i = 0; i < Limits::MaxSdpMediaSections; ++i) text += "m=audio 0 RTP/AVP 0\r\n";
   std::size_t attrs = 0;
   // Stops one short because the long attribute added next is the last one allowed. All of them
   // follow the final m= line, so they land in the last section, which is why back() is checked
   // for the full count.
   for (; attrs < Limits::MaxSdpAttributes - 1; ++attrs) text += "a=x\r\n";
   // "a=y:", the value and the CR fill the longest line allowed.
   text += "a=y:" + std::string(Limits::MaxSdpLine - 5, 'z') + "\r\n";
   SdpContents sdp{Data(text)};
   // An assertion and not an expectation, because the lines below call session() again and would
   // throw out of the test if the parse had failed.
   ASSERT_NO_THROW(sdp.session());
   EXPECT_EQ(sdp.session().media().size(), Limits::MaxSdpMediaSections);
   EXPECT_EQ(sdp.session().media().back().attributes().size(), Limits::MaxSdpAttributes);
}

// The first encoding may differ from the input, but encoding its own output again must change
// nothing. This catches text that the encoder writes and the parser reads differently, such as the
// trailing blank after an empty rtcp-fb value.
TEST(SdpParse, EncodingIsStable)
{
   std::vector<std::string> inputs;
   for (const GoodRow& row : goodRows()) inputs.push_back(row.input);
   // Adds what the good table lacks: session-level and '*' feedback, formats without an rtpmap,
   // and a section whose format is not a number. In the built pass the audio section loses format
   // 96, as only the video section maps it, while 0 and 13 survive through the static table.
   inputs.push_back(kHead +
                    "a=group:BUNDLE 0 1\r\na=rtcp-fb:* goog-remb\r\na=fmtp:96 session-level\r\n"
                    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 96 13 126\r\nc=IN IP4 0.0.0.0\r\n"
                    "a=rtpmap:111 opus/48000/2\r\na=rtcp-fb:111 transport-cc\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n"
                    "a=rtpmap:126 telephone-event/8000\r\na=fmtp:126 0-16\r\na=rtcp-fb:99 nack\r\na=sendrecv\r\n"
                    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:* nack\r\n"
                    "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\na=rtcp-fb:96 ccm fir\r\na=rtcp-fb:*\r\n"
                    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n");
   for (const std::string& input : inputs)
   {
      SCOPED_TRACE(input);
      // Both modes are needed since they take different routes through the encoder: plain
      // attributes in one, codec lines in the other.
      for (bool build : {false, true})
      {
         const std::string once = reencoded(input, build);
         EXPECT_EQ(reencoded(once, build), once);
      }
   }
}

// ----------------------------------------------------- the model accessors

TEST(SdpModel, EmptyDescriptionIsPinned)
{
   // The default object has an encoding of its own although no bytes were received. The MD5 check
   // uses a second, untouched object, so it covers output produced without any earlier session()
   // call.
   const Data expected("v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n");
   SdpContents empty;
   EXPECT_EQ(empty.getBodyData(), expected);
   EXPECT_TRUE(empty.session().media().empty());
   EXPECT_EQ(SdpContents().getBodyData().md5(), expected.md5());
   // It is valid SDP itself: it parses back to the same text.
   EXPECT_EQ(reencoded(expected.str(), true), expected.str());
}

// Reads one body through a const object, covering typed values and the fallback from section to
// session. The origin version is 2^64-1, the largest value that fits; the bad table refuses the
// next one up.
TEST(SdpModel, SessionAndMediaAccessors)
{
   const SdpContents sdp{Data(
      "v=0\r\no=alice 42 18446744073709551615 IN IP6 2001:db8::1\r\ns=call\r\nc=IN IP4 192.0.2.1\r\n"
      "b=AS:512\r\nt=0 0\r\nr=1d 2h 0 3m\r\nz=10 -1d 20 5s\r\nk=base64:a2V5\r\n"
      "a=ice-ufrag:sess\r\na=sendonly\r\na=candidate:1\r\na=candidate:2\r\n"
      "m=audio 5004/3 RTP/AVP 0\r\nc=IN IP4 192.0.2.2/4\r\na=ice-ufrag:media\r\n"
      "m=video 0 RTP/AVP 31\r\nk=uri:https://k\r\n")};
   const Session& s = sdp.session();
   EXPECT_EQ(s.version(), 0);
   EXPECT_EQ(s.origin().user(), "alice");
   EXPECT_EQ(s.origin().getSessionId(), 42u);
   EXPECT_EQ(s.origin().getVersion(), 18446744073709551615u);
   EXPECT_EQ(s.origin().getAddressType(), SdpContents::IP6);
   EXPECT_EQ(s.origin().getAddress(), "2001:db8::1");
   EXPECT_EQ(s.name(), "call");
   ASSERT_TRUE(s.isConnection());
   EXPECT_EQ(s.connection().getAddress(), "192.0.2.1");
   ASSERT_EQ(s.getBandwidths().size(), 1u);
   EXPECT_EQ(s.getBandwidths().front().modifier(), "AS");
   EXPECT_EQ(s.getBandwidths().front().kbs(), 512u);
   ASSERT_EQ(s.getTimes().size(), 1u);
   ASSERT_EQ(s.getTimes().front().getRepeats().size(), 1u);
   // Units are already resolved here: "1d 2h 0 3m" gives an interval of 86400, a duration of 7200
   // and the offsets 0 and 180. The time zone offsets below keep their sign, so "-1d" reads as
   // -86400.
   const auto& repeat = s.getTimes().front().getRepeats().front();
   EXPECT_EQ(repeat.getInterval(), 86400u);
   EXPECT_EQ(repeat.getDuration(), 7200u);
   EXPECT_EQ(repeat.getOffsets(), (std::list<unsigned long>{0, 180}));
   ASSERT_EQ(s.getTimezones().getAdjustments().size(), 2u);
   EXPECT_EQ(s.getTimezones().getAdjustments().front().offset, -86400);
   EXPECT_EQ(s.getTimezones().getAdjustments().back().offset, 5);
   EXPECT_EQ(s.encryption().getMethod(), Session::Encryption::Base64);
   EXPECT_EQ(s.encryption().getKey(), "a2V5");
   EXPECT_EQ(s.getValues("candidate"), (std::list<Data>{"1", "2"}));

   ASSERT_EQ(s.media().size(), 2u);
   const Medium& audio = s.media().front();
   // The link back to the owning session is what lets a section find attributes and connections it
   // does not carry itself.
   EXPECT_EQ(audio.getSession(), &s);
   EXPECT_EQ(audio.name(), "audio");
   EXPECT_EQ(audio.port(), 5004u);
   EXPECT_EQ(audio.multicast(), 3u);
   EXPECT_EQ(audio.protocol(), "RTP/AVP");
   EXPECT_EQ(audio.getFormats(), (std::list<Data>{"0"}));
   ASSERT_EQ(audio.getConnections().size(), 1u);
   EXPECT_EQ(audio.getConnections().front().getAddress(), "192.0.2.2");
   EXPECT_EQ(audio.getConnections().front().ttl(), 4u);
   // A section's own attribute hides the session's; others fall back.
   EXPECT_EQ(audio.getValues("ice-ufrag"), (std::list<Data>{"media"}));
   EXPECT_TRUE(audio.exists("sendonly"));
   EXPECT_FALSE(audio.exists("recvonly"));
   EXPECT_TRUE(audio.getValues("recvonly").empty());

   const Medium& video = *std::next(s.media().begin());
   // The m= line has no "/n" after the port, and the count then reads as 1 and not 0.
   EXPECT_EQ(video.multicast(), 1u);
   // getMediumConnections() reports only the section's own c= lines, while getConnections() falls
   // back to the session's when there are none. Code that wants to know what the section itself
   // says must use the first.
   EXPECT_TRUE(video.getMediumConnections().empty());
   ASSERT_EQ(video.getConnections().size(), 1u); // the session's
   EXPECT_EQ(video.getConnections().front().getAddress(), "192.0.2.1");
   EXPECT_EQ(video.getValues("ice-ufrag"), (std::list<Data>{"sess"}));
   EXPECT_EQ(video.encryption().getMethod(), Session::Encryption::UriKey);
   // Only the first colon separates method and key, so the colon inside the key survives.
   EXPECT_EQ(video.encryption().getKey(), "https://k");
}

// Edits made through a section must not leak into the session. Here sendrecv exists at both
// levels, and clearing it in the section leaves the session's line in place.
TEST(SdpModel, SectionEditsStayInTheSection)
{
   SdpContents sdp{Data(kHead + "a=sendrecv\r\nm=audio 1 RTP/AVP 0\r\nm=video 2 RTP/AVP 31\r\n")};
   Session& s = sdp.session();
   Medium& audio = s.media().front();
   audio.addAttribute("inactive");
   audio.addAttribute("sendrecv");
   audio.clearAttribute("sendrecv");
   // attributes() looks at the section alone, whereas exists() on the section also asks the
   // session. That is why the two give opposite answers for the same name.
   EXPECT_FALSE(audio.attributes().exists("sendrecv"));
   EXPECT_TRUE(audio.exists("sendrecv")); // still the session's
   audio.setPort(0);
   audio.setProtocol("RTP/SAVPF");
   s.media().pop_back();
   s.origin().setVersion(9);
   EXPECT_EQ(modelText(sdp), "v=0\r\no=- 1 9 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=sendrecv\r\n"
                             "m=audio 0 RTP/SAVPF 0\r\na=inactive\r\n");
}

// A section keeps a pointer to its session, so each copy has to point its sections at itself.
// Otherwise a copied section would look up values in the source object, and would be left dangling
// once that is gone.
TEST(SdpModel, CopiesLinkSectionsToTheirOwnSession)
{
   SdpContents original{Data(kHead + "a=setup:actpass\r\nm=audio 1 RTP/AVP 0\r\n")};
   // Parses before copying, so that the copies start from a model with a section in it.
   original.session();
   SdpContents copy(original);
   auto cloned = original.clone();
   // Changing the copy's session value exposes a wrong link: the copied section must see "active"
   // through its fallback while the original's still sees "actpass".
   copy.session().clearAttribute("setup");
   copy.session().addAttribute("setup", "active");
   const Medium& copied = copy.session().media().front();
   EXPECT_EQ(copied.getSession(), &copy.session());
   EXPECT_EQ(copied.getValues("setup"), (std::list<Data>{"active"}));
   EXPECT_EQ(original.session().media().front().getValues("setup"), (std::list<Data>{"actpass"}));
   auto& clonedSdp = dynamic_cast<SdpContents&>(*cloned);
   EXPECT_EQ(clonedSdp.session().media().front().getSession(), &clonedSdp.session());

   // Assignment and move are separate code paths from copy construction, and each must relink the
   // sections as well.
   Session assigned;
   assigned = copy.session();
   EXPECT_EQ(assigned.media().front().getSession(), &assigned);
   Session moved(std::move(assigned));
   EXPECT_EQ(moved.media().front().getSession(), &moved);
}

// Covers two ways of getting an SDP body: through the generic factory by MIME type, where letter
// case must not matter, and by filling an empty object through the model.
TEST(SdpModel, BuiltBodyIsRegisteredAndBuildable)
{
   auto body = Contents::createContents(Mime("Application", "SDP"), Data(kHead));
   ASSERT_NE(dynamic_cast<SdpContents*>(body.get()), nullptr);

   SdpContents sdp;
   Session& s = sdp.session();
   s.origin() = Session::Origin("orvane", 5, 6, SdpContents::IP4, "192.0.2.9");
   s.setConnection(Session::Connection(SdpContents::IP4, "192.0.2.9"));
   // The third argument is the port count. A count of 1 is left out of the encoding, so the line
   // reads "4000" and not "4000/1".
   Medium audio("audio", 4000, 1, "RTP/AVP");
   audio.addCodec(Codec::ULaw_8000);
   Codec opus("opus", 111, 48000);
   // These members become the tail of the codec's lines: "2" ends the rtpmap as "/2", the
   // parameters form the fmtp value, and each feedback value gets its own rtcp-fb line. They are
   // set before addCodec(), so the result does not depend on later changes to this local object.
   opus.encodingParameters() = "2";
   opus.parameters() = "useinbandfec=1";
   opus.feedbackValues().push_back("transport-cc");
   audio.addCodec(opus);
   audio.addAttribute("sendrecv");
   s.addMedium(audio);
   EXPECT_EQ(s.media().front().getSession(), &s);
   // The formats on the m= line come from the codecs. Each codec then writes rtpmap, fmtp and
   // rtcp-fb together, and the section's other attributes follow after the last codec.
   EXPECT_EQ(modelText(sdp), "v=0\r\no=orvane 5 6 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
                             "m=audio 4000 RTP/AVP 0 111\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:111 opus/48000/2\r\n"
                             "a=fmtp:111 useinbandfec=1\r\na=rtcp-fb:111 transport-cc\r\na=sendrecv\r\n");
}

// Text from the calling program must not be able to add SDP lines. Written out raw, the bad value
// would end its line and start a separate a=evil. Checked setters refuse such text, and codec
// members that are plain references are cleaned while encoding.
TEST(SdpModel, HostTextCannotBreakLines)
{
   const Data bad("x\r\na=evil");
   SdpContents sdp{Data(kHead + "m=audio 1 RTP/AVP 0\r\n")};
   Session& s = sdp.session();
   Medium& m = s.media().front();
   // The lambdas hold references to the session and section above and run in the loop below, all
   // against the same model. A setter that stored its value before throwing would therefore show
   // up in the final text comparison.
   const std::vector<std::pair<const char*, std::function<void()>>> setters = {
      {"session name", [&] { s.setName(bad); }},
      {"information", [&] { s.setInformation(bad); }},
      {"uri", [&] { s.setUri(bad); }},
      {"origin user", [&] { s.origin().setUser("a b"); }},
      {"origin address", [&] { s.origin().setAddress(bad); }},
      {"connection", [&] { s.setConnection(Session::Connection(SdpContents::IP4, "1.2.3.4 5")); }},
      {"bandwidth", [&] { s.addBandwidth(Session::Bandwidth("A:S", 1)); }},
      {"email", [&] { s.addEmail(Session::Email("a@b", bad)); }},
      {"key", [&] { s.encryption().setKey(bad); }},
      {"session attribute value", [&] { s.addAttribute("x", bad); }},
      {"attribute name with colon", [&] { s.addAttribute("a:b"); }},
      {"attribute name with blank", [&] { m.addAttribute("a b"); }},
      {"empty attribute name", [&] { m.addAttribute(""); }},
      {"section attribute value", [&] { m.addAttribute("x", bad); }},
      {"media name", [&] { m.setName("audio\r\n"); }},
      {"protocol", [&] { m.setProtocol("RTP/AVP 0"); }},
      {"format", [&] { m.addFormat("0\n"); }},
      {"section information", [&] { m.setInformation(bad); }},
      {"codec name", [&] { Codec c(bad, 8000); }},
   };
   for (const auto& [name, set] : setters)
   {
      SCOPED_TRACE(name);
      EXPECT_THROW(set(), ParseException);
   }

   // The mutable codec members are not checked when set; the encoder drops
   // the line breaks instead.
   Codec c("PCMU", 0, 8000);
   // Only the CR and LF are removed, so the remainder joins up on one line: the fmtp value becomes
   // "pm=video 9 RTP/AVP 31" and no second media section appears.
   c.parameters() = "p\r\nm=video 9 RTP/AVP 31";
   c.feedbackValues().push_back("nack\na=evil");
   // Clears format 0 from the received m= line as well, leaving the codec added next as the
   // section's only one.
   m.clearCodecs();
   m.addCodec(c);
   const std::string text = modelText(sdp);
   // Parsing the output again shows what a receiver would see: still one section, and no attribute
   // named evil.
   SdpContents reparsed{Data(text)};
   EXPECT_EQ(reparsed.session().media().size(), 1u);
   EXPECT_FALSE(reparsed.session().media().front().exists("evil"));
   EXPECT_EQ(text, kHead + "m=audio 1 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=fmtp:0 pm=video 9 RTP/AVP 31\r\n"
                           "a=rtcp-fb:0 nacka=evil\r\n");
}

// ------------------------------------------------------ codecs and feedback

std::vector<std::pair<int, std::string>> gLog;

// A free function with a global list behind it, since it is registered as a plain callback and has
// no object to store into.
void capture(int level, const std::string& text)
{
   gLog.emplace_back(level, text);
}

// Routes log output into gLog for the length of each test and puts the logging state back
// afterwards, so tests outside this fixture are not affected.
class SdpCodecs : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         gLog.clear();
         // The level must be read before it is overwritten, or TearDown() would restore 2 in place
         // of the earlier value.
         mLevel = Log::level();
         Log::setLevel(2);
         Log::setCallback(&capture);
      }
      void TearDown() override
      {
         Log::setCallback(nullptr);
         Log::setLevel(mLevel);
      }
      int mLevel = 0;
};

// An expected log entry. The text is matched as a prefix only, so whatever follows the exception
// name is free to change.
struct LogLine
{
      int level;
      const char* start; // the text after the "(File.cxx:N): " prefix
};

// The body under test is kHead, then the session attributes, then the section. The expected text
// holds the section alone, because the session attributes must come back unchanged in front of it.
struct CodecRow
{
      const char* name;
      std::string sessionAttributes;
      std::string section;
      std::string expected; // the section after the build
      std::vector<LogLine> logs;
};

TEST_F(SdpCodecs, BuildTable)
{
   // In the first row '*' is expanded to both 96 and 97, so each writes its own "nack" line.
   // Session values are used only when the section has none of that attribute: one rtcp-fb:96 in
   // the section hides the session's '*' entirely. A format survives if it has a readable rtpmap
   // or a static entry, so with "0 96 101 20" and a map for 101 only 0 and 101 remain. In the row
   // with two unreadable values the fmtp entry is logged first although its line comes second.
   const std::vector<CodecRow> rows = {
      {"'*' gives every codec the value, each on its own line",
       "",
       "m=video 9 RTP/AVPF 96 97\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:97 H264/90000\r\na=rtcp-fb:* nack\r\n",
       "m=video 9 RTP/AVPF 96 97\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\n"
       "a=rtpmap:97 H264/90000\r\na=rtcp-fb:97 nack\r\n",
       {}},
      {"two values for one payload type, in order after fmtp",
       "",
       "m=video 9 RTP/AVPF 96\r\na=rtcp-fb:96 nack pli\r\na=rtpmap:96 H264/90000\r\na=rtcp-fb:96 ccm fir\r\n"
       "a=fmtp:96 packetization-mode=1\r\na=sendrecv\r\n",
       "m=video 9 RTP/AVPF 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
       "a=rtcp-fb:96 nack pli\r\na=rtcp-fb:96 ccm fir\r\na=sendrecv\r\n",
       {}},
      {"'*' alone gives an empty value",
       "",
       "m=video 9 RTP/AVPF 96\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:*\r\n",
       "m=video 9 RTP/AVPF 96\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 \r\n",
       {}},
      {"an unknown format without rtpmap is dropped; static ones get their rtpmap",
       "",
       "m=audio 9 RTP/AVP 0 96 101 20\r\na=rtpmap:101 telephone-event/8000\r\n",
       "m=audio 9 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n",
       {}},
      {"a line of unknown dynamic types only is left without formats",
       "",
       "m=video 9 RTP/AVPF 96 97\r\na=rtcp-fb:96 nack\r\na=sendrecv\r\n",
       "m=video 9 RTP/AVPF\r\na=sendrecv\r\n",
       {}},
      {"feedback for a payload type without codec is dropped",
       "",
       "m=video 9 RTP/AVPF 96\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:98 nack\r\na=fmtp:98 x=1\r\n",
       "m=video 9 RTP/AVPF 96\r\na=rtpmap:96 VP8/90000\r\n",
       {}},
      {"session values apply when the section has none",
       "a=rtcp-fb:* goog-remb\r\na=fmtp:96 max-fs=12288\r\n",
       "m=video 9 RTP/AVPF 96\r\na=rtpmap:96 VP8/90000\r\n",
       "m=video 9 RTP/AVPF 96\r\na=rtpmap:96 VP8/90000\r\na=fmtp:96 max-fs=12288\r\na=rtcp-fb:96 goog-remb\r\n",
       {}},
      {"the section's own values hide the session's",
       "a=rtcp-fb:* goog-remb\r\n",
       "m=video 9 RTP/AVPF 96\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\n",
       "m=video 9 RTP/AVPF 96\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\n",
       {}},
      {"session rtpmap serves a section without any",
       "a=rtpmap:96 opus/48000/2\r\n",
       "m=audio 9 RTP/AVP 96\r\n",
       "m=audio 9 RTP/AVP 96\r\na=rtpmap:96 opus/48000/2\r\n",
       {}},
      {"a static payload type takes its fmtp and feedback",
       "",
       "m=audio 9 RTP/AVPF 18\r\na=fmtp:18 annexb=no\r\na=rtcp-fb:18 nack\r\n",
       "m=audio 9 RTP/AVPF 18\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\na=rtcp-fb:18 nack\r\n",
       {}},
      {"the first fmtp of a payload type wins",
       "",
       "m=video 9 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\na=fmtp:96 first\r\na=fmtp:96 second\r\n",
       "m=video 9 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\na=fmtp:96 first\r\n",
       {}},
      {"an unreadable rtpmap drops its payload type; the static table still serves",
       "",
       "m=audio 9 RTP/AVP 96 0 97\r\na=rtpmap:96 opus\r\na=rtpmap:0 junk\r\na=rtpmap:97 x/8000 y\r\n",
       "m=audio 9 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n",
       {{4, "Caught exception: ParseException"},
        {4, "Caught exception: ParseException"},
        {4, "Caught exception: ParseException"}}},
      {"unreadable rtcp-fb and fmtp values are logged and skipped",
       "",
       "m=video 9 RTP/AVPF 96\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:x nack\r\na=fmtp:y z\r\n"
       "a=rtcp-fb:96 pli\r\na=fmtp:96 max-fr=30\r\n",
       "m=video 9 RTP/AVPF 96\r\na=rtpmap:96 VP8/90000\r\na=fmtp:96 max-fr=30\r\na=rtcp-fb:96 pli\r\n",
       {{2, "Caught exception when parsing a=fmtp: ParseException"},
        {2, "Caught exception when parsing a=rtcp-fb: ParseException"}}},
      {"formats that are not payload types are dropped",
       "",
       "m=application 9 UDP/DTLS/SCTP webrtc-datachannel 128 007x\r\na=sctp-port:5000\r\n",
       "m=application 9 UDP/DTLS/SCTP\r\na=sctp-port:5000\r\n",
       {}},
      {"a payload type listed twice gives one codec",
       "",
       "m=audio 9 RTP/AVP 0 8 0\r\na=rtcp-fb:0 nack\r\n",
       "m=audio 9 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtcp-fb:0 nack\r\na=rtpmap:8 PCMA/8000\r\n",
       {}},
      {"a repeated rtpmap replaces the earlier codec",
       "",
       "m=video 9 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:96 VP9/90000\r\na=rtcp-fb:96 nack\r\n",
       "m=video 9 RTP/AVP 96\r\na=rtpmap:96 VP9/90000\r\na=rtcp-fb:96 nack\r\n",
       {}},
   };
   for (const CodecRow& row : rows)
   {
      SCOPED_TRACE(row.name);
      // SetUp() runs once for the whole table, so entries from the previous row have to be cleared
      // here.
      gLog.clear();
      SdpContents sdp{Data(kHead + row.sessionAttributes + row.section)};
      sdp.session().media().front().buildCodecList();
      const std::string text = modelText(sdp);
      EXPECT_EQ(text, kHead + row.sessionAttributes + row.expected);
      // Session-level values stay where they are; no section line has '*'.
      EXPECT_EQ(text.find("a=rtcp-fb:*", text.find("m=")), std::string::npos);
      // Must stop the test on a mismatch, as the loop below indexes gLog by the expected count.
      ASSERT_EQ(gLog.size(), row.logs.size());
      for (std::size_t i = 0; i < row.logs.size(); ++i)
      {
         EXPECT_EQ(gLog[i].first, row.logs[i].level);
         // Skips the source file and line at the front of the entry, so moving code around does
         // not break the table; the 3 used below is the length of "): ".
         const std::size_t prefixEnd = gLog[i].second.find("): ");
         ASSERT_NE(prefixEnd, std::string::npos);
         EXPECT_EQ(gLog[i].second.substr(prefixEnd + 3, std::string(row.logs[i].start).size()), row.logs[i].start)
            << gLog[i].second;
      }
   }
}

// Asking a const section for its codecs still builds them, and the build uses up the formats and
// the rtpmap attribute. The received bytes must stay the output all the same, because nobody had
// mutable access.
TEST_F(SdpCodecs, ConstAccessBuildsButKeepsTheReceivedBytes)
{
   const std::string text = kHead + "m=audio 9 RTP/AVP 0 96\r\na=rtpmap:96 opus/48000/2\r\na=rtcp-fb:96 nack\r\n";
   const SdpContents sdp{Data(text)};
   const Medium& m = sdp.session().media().front();
   // The static PCMU entry for 0 comes first and the mapped opus second, following the order on
   // the m= line; back() below relies on that.
   ASSERT_EQ(m.codecs().size(), 2u);
   const Codec& opus = m.codecs().back();
   EXPECT_EQ(opus.getName(), "opus");
   EXPECT_EQ(opus.getRate(), 48000u);
   EXPECT_EQ(opus.payloadType(), 96);
   EXPECT_EQ(opus.encodingParameters(), "2");
   EXPECT_EQ(opus.feedbackValues(), (std::vector<Data>{"nack"}));
   EXPECT_TRUE(m.getFormats().empty());
   EXPECT_FALSE(m.exists("rtpmap"));
   EXPECT_EQ(sdp.getBodyData(), text);
}

TEST_F(SdpCodecs, EditsInPlaceAndRebuildAfterNewRtpmap)
{
   SdpContents sdp{Data(kHead + "m=video 9 RTP/AVPF 96 97 98\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:97 H264/90000\r\n"
                                "a=rtpmap:98 VP9/90000\r\na=rtcp-fb:* goog-remb\r\na=rtcp-fb:* nack\r\n"
                                "a=rtcp-fb:97 transport-cc\r\n")};
   Medium& m = sdp.session().media().front();
   std::list<Codec>& codecs = m.codecs();
   ASSERT_EQ(codecs.size(), 3u);
   // Removes the middle codec, H264 on 97, and with it the feedback only that type had.
   codecs.erase(std::next(codecs.begin()));
   for (Codec& c : codecs) std::erase(c.feedbackValues(), Data("goog-remb"));
   // Asking again must return the edited list. A rebuild at this point would bring H264 and the
   // removed feedback back.
   EXPECT_EQ(m.codecs().size(), 2u);

   // A new rtpmap through the section makes the next access build again;
   // the codecs built so far stay.
   m.addFormat("100");
   m.addAttribute("rtpmap", "100 red/90000");
   EXPECT_EQ(m.codecs().size(), 3u);
   // The new codec gets no nack line: the '*' values were used up by the first build and apply
   // only to the codecs that existed then.
   EXPECT_EQ(modelText(sdp), kHead + "m=video 9 RTP/AVPF 96 98 100\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\n"
                                     "a=rtpmap:98 VP9/90000\r\na=rtcp-fb:98 nack\r\na=rtpmap:100 red/90000\r\n");
   m.clearCodecs();
   EXPECT_EQ(modelText(sdp), kHead + "m=video 9 RTP/AVPF\r\n");
}

// A '*' value is copied to every codec, so a small body could grow into a very large model. The 32
// mapped types alone would take 32*100 = 3200 copies here, before any static ones. The build must
// stop exactly at the cap and still succeed without throwing.
TEST_F(SdpCodecs, FeedbackCopiesAreBounded)
{
   std::string section = "m=video 9 RTP/AVPF";
   std::string attrs;
   // Lists every payload type from 0 to 127. This line and the 132 attributes must stay within the
   // parser's own limits, or session() would throw before the cap is reached.
   for (int pt = 0; pt < 128; ++pt) section += " " + std::to_string(pt);
   for (int i = 0; i < 100; ++i) attrs += "a=rtcp-fb:* v" + std::to_string(i) + "\r\n";
   for (int pt = 96; pt < 128; ++pt) attrs += "a=rtpmap:" + std::to_string(pt) + " x/90000\r\n";
   SdpContents sdp{Data(kHead + section + "\r\n" + attrs)};
   std::size_t total = 0;
   for (const Codec& c : sdp.session().media().front().codecs()) total += c.feedbackValues().size();
   EXPECT_EQ(total, Limits::MaxSdpFeedbackPerMedium);
}

// Samples the static table by payload type, including the 44100 Hz entry with a channel count,
// then pins which differences codec equality ignores.
TEST(SdpCodec, StaticTableAndEquality)
{
   const auto& statics = Codec::getStaticCodecs();
   const std::vector<std::tuple<int, const char*, unsigned long, const char*>> rows = {
      {0, "PCMU", 8000, ""}, {8, "PCMA", 8000, ""}, {9, "G722", 8000, ""},    {10, "L16", 44100, "2"},
      {13, "CN", 8000, ""},  {18, "G729", 8000, ""}, {34, "H263", 90000, ""},
   };
   for (const auto& [pt, name, rate, channels] : rows)
   {
      SCOPED_TRACE(pt);
      // Stops the test if the entry is missing, since at() would otherwise throw.
      ASSERT_TRUE(statics.contains(pt));
      EXPECT_EQ(statics.at(pt).getName(), name);
      EXPECT_EQ(statics.at(pt).getRate(), rate);
      EXPECT_EQ(statics.at(pt).encodingParameters(), channels);
      EXPECT_EQ(statics.at(pt).payloadType(), pt);
   }
   // These numbers must stay without an entry: a format with neither an entry nor an rtpmap is
   // dropped by the codec build, and a guess here would keep it under a wrong name.
   for (int unassigned : {1, 2, 19, 24, 27, 35, 96}) EXPECT_FALSE(statics.contains(unassigned));
   EXPECT_EQ(statics.at(0), Codec::ULaw_8000);
   EXPECT_EQ(statics.at(8), Codec::ALaw_8000);

   // A received telephone-event equals the constant whatever its payload
   // type and fmtp; another rate or name does not.
   Codec received("TELEPHONE-EVENT", 126, 8000);
   received.parameters() = "0-16";
   // The upper-case name matches too, so names are compared without regard to letter case. The
   // last check below, with one extra letter, makes sure the whole name counts and not just a
   // prefix.
   EXPECT_EQ(received, Codec::TelephoneEvent);
   EXPECT_FALSE(Codec("telephone-event", 101, 16000) == Codec::TelephoneEvent);
   EXPECT_FALSE(Codec("telephone-events", 101, 8000) == Codec::TelephoneEvent);
}

} // namespace
