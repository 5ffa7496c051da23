/*
 * Checks how multipart bodies are split into typed parts, put back together and copied.
 * Contents::createContents() turns a media type and raw bytes into an object; a body that cannot
 * be split, or is nested too deeply, comes back as OctetContents with its bytes intact. A parsed
 * body returns the received bytes until its parts have been opened for change, after which it is
 * encoded from them. The order of parts() and getBodyData() therefore matters in several tests.
 * Limits are tested at the value allowed or one beyond it.
 */
#include "resip/stack/Limits.hxx"
#include "resip/stack/MultipartMixedContents.hxx"
#include "resip/stack/OctetContents.hxx"
#include "resip/stack/PlainContents.hxx"
#include "resip/stack/SdpContents.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using resip::Contents;
using resip::Data;
using resip::Limits;
using resip::Mime;
using resip::MultipartMixedContents;
using resip::OctetContents;
using resip::ParseException;
using resip::PlainContents;
using resip::SdpContents;

namespace
{

// The final CR LF belongs to the SDP. Bodies built from it add another one before the delimiter,
// and that one belongs to the delimiter.
const std::string kSdp = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";

// The part's Content-Type is given by type and is not repeated among headers.
struct ExpectedPart
{
      const char* type;
      std::string body;
      std::vector<std::pair<Data, Data>> headers;
};

struct MultipartRow
{
      const char* name;
      const char* contentType;
      std::string raw;
      std::vector<ExpectedPart> parts;
};

// Null if the body is of another class or if there is none. The pointer stays owned by body and
// must not outlive it.
MultipartMixedContents* asMultipart(const std::unique_ptr<Contents>& body)
{
   return dynamic_cast<MultipartMixedContents*>(body.get());
}

TEST(MultipartMixedContents, ReceivedBodies)
{
   // The line break before a delimiter is not part of the body: "line\r\n\r\n--b--" gives
   // "line\r\n". A delimiter has to start a line and may be followed by blanks only, so "x--b1"
   // and "--b1x" remain text. In the folded case the first Content-Type decides, the later
   // text/html is dropped, and neither appears in headers.
   const std::vector<MultipartRow> rows = {
      {"SDP and text with preamble and epilogue",
       "multipart/mixed;boundary=b1",
       "preamble\r\n--b1\r\nContent-Type: application/sdp\r\n\r\n" + kSdp +
          "\r\n--b1\r\nContent-Type: text/plain\r\nContent-ID: <x@y>\r\n\r\nhello\r\n--b1--\r\nepilogue",
       {{"application/sdp", kSdp, {}}, {"text/plain", "hello", {{"Content-ID", "<x@y>"}}}}},
      {"LF line ends, padding after the boundary, no headers means text/plain",
       "multipart/mixed;boundary=b",
       "--b \t\n\nplain\n--b--",
       {{"text/plain", "plain", {}}}},
      {"quoted boundary with a blank, alternative",
       "multipart/alternative; boundary=\"simple boundary\"",
       "--simple boundary\r\nContent-Type: text/plain\r\n\r\none\r\n--simple boundary\r\n"
       "Content-Type: application/sdp\r\n\r\n" + kSdp + "\r\n--simple boundary--\r\n",
       {{"text/plain", "one", {}}, {"application/sdp", kSdp, {}}}},
      {"folded header, stray CR dropped, Content-Type in any case, the first one counts",
       "multipart/mixed;boundary=b",
       "--b\r\ncontent-TYPE:\r\n application/sdp\r\nX-Note: a\r\n\tb\r\nX-Cr: c\rd\r\nContent-Type: text/html\r\n\r\n" +
          kSdp + "\r\n--b--",
       {{"application/sdp", kSdp, {{"X-Note", "a b"}, {"X-Cr", "cd"}}}}},
      {"the boundary inside a line or followed by text is no delimiter",
       "multipart/mixed;boundary=b1",
       "--b1\r\n\r\nx--b1\r\n--b1x\r\n--b1\r\n\r\n\r\n--b1--",
       {{"text/plain", "x--b1\r\n--b1x", {}}, {"text/plain", "", {}}}},
      {"an empty part and no parts",
       "multipart/mixed;boundary=b",
       "--b\r\n--b--\r\n",
       {{"text/plain", "", {}}}},
      {"only the close delimiter", "multipart/mixed;boundary=b", "--b--", {}},
      {"a body without line end before the next delimiter keeps its CR LF",
       "multipart/mixed;boundary=b",
       "--b\r\nContent-Type: text/plain\r\n\r\nline\r\n\r\n--b--",
       {{"text/plain", "line\r\n", {}}}},
   };
   for (const MultipartRow& row : rows)
   {
      SCOPED_TRACE(row.name);
      auto body = Contents::createContents(Mime::fromText(row.contentType), Data(row.raw));
      const auto* multi = asMultipart(body);
      ASSERT_NE(multi, nullptr);
      // Compared before parts() is called. The received bytes must come back whole, with preamble
      // and epilogue, which are not in any part.
      EXPECT_EQ(multi->getBodyData(), row.raw);
      const auto& parts = multi->parts();
      // ASSERT, because the loop uses one index for both lists.
      ASSERT_EQ(parts.size(), row.parts.size());
      for (std::size_t i = 0; i < parts.size(); ++i)
      {
         EXPECT_EQ(parts[i].contents().getType(), Mime::fromText(row.parts[i].type));
         EXPECT_EQ(parts[i].contents().getBodyData(), row.parts[i].body);
         EXPECT_EQ(parts[i].headers(), row.parts[i].headers);
      }
   }
}

TEST(MultipartMixedContents, SdpPartIsTypedAndHeadersAreFound)
{
   const Data raw("--b\r\nContent-Type: application/sdp\r\nContent-Disposition: session\r\n\r\n" + kSdp + "\r\n--b--");
   auto body = Contents::createContents(Mime::fromText("multipart/mixed;boundary=b"), raw);
   // A reference into body, which therefore has to live until the end of the test.
   const auto& part = asMultipart(body)->parts().at(0);
   // The part must be of the class for its own type, not just carry the right type name, for
   // session() to be available.
   const auto* sdp = dynamic_cast<const SdpContents*>(&part.contents());
   ASSERT_NE(sdp, nullptr);
   EXPECT_EQ(sdp->session().media().front().port(), 4000u);
   // Header names match in any case, and a header that is not there reads as empty instead of
   // failing.
   EXPECT_EQ(part.header("content-disposition"), "session");
   EXPECT_EQ(part.header("Content-Language"), "");
}

TEST(MultipartMixedContents, BadBodiesStayBytes)
{
   std::string manyParts;
   // The <= makes one part more than the limit, so this body is refused for its count and for
   // nothing else; the header loop below does the same.
   for (std::size_t i = 0; i <= Limits::MaxMultipartParts; ++i) manyParts += "--b\r\n\r\nx\r\n";
   manyParts += "--b--";
   std::string manyHeaders = "--b\r\n";
   for (std::size_t i = 0; i <= Limits::MaxBodyPartHeaders; ++i) manyHeaders += "X-H: 1\r\n";
   manyHeaders += "\r\nx\r\n--b--";

   // The rows break one rule each: no boundary parameter, a boundary of 71 characters where 70 are
   // allowed, no delimiter, no close delimiter, text after a delimiter, too many parts or headers,
   // and header lines that are malformed.
   const std::vector<std::pair<std::string, std::string>> rows = {
      {"multipart/mixed", "--b\r\n\r\nx\r\n--b--"},
      {"multipart/mixed;boundary=" + std::string(71, 'b'), "--" + std::string(71, 'b') + "--"},
      {"multipart/mixed;boundary=b", "no delimiter at all"},
      {"multipart/mixed;boundary=b", "--b\r\n\r\nnever closed\r\n"},
      {"multipart/mixed;boundary=b", "--b\r\n\r\nx\r\n--b"},
      {"multipart/mixed;boundary=b", "--b junk\r\n\r\nx\r\n--b--"},
      {"multipart/signed;boundary=b", manyParts},
      {"multipart/mixed;boundary=b", manyHeaders},
      {"multipart/mixed;boundary=b", "--b\r\nno colon here\r\n\r\nx\r\n--b--"},
      {"multipart/mixed;boundary=b", "--b\r\n folded first\r\n\r\nx\r\n--b--"},
      {"multipart/mixed;boundary=b", "--b\r\nBad Name: x\r\n\r\nx\r\n--b--"},
      {"multipart/mixed;boundary=b", "--b\r\nContent-Type: nosubtype\r\n\r\nx\r\n--b--"},
   };
   for (const auto& [type, raw] : rows)
   {
      SCOPED_TRACE(type + " / " + raw.substr(0, 40));
      auto body = Contents::createContents(Mime::fromText(type), Data(raw));
      // Falling back to plain bytes lets the rest of the message be used, and the body can still
      // be passed on unchanged.
      EXPECT_NE(dynamic_cast<OctetContents*>(body.get()), nullptr);
      EXPECT_EQ(body->getBodyData(), raw);
   }
}

TEST(MultipartMixedContents, PartHeaderLimitLeavesRoomForContentType)
{
   // The most headers a part may have, without Content-Type: the encoding
   // adds one and must still read back.
   std::string raw = "--b\r\n";
   // Here < gives exactly the limit, and Content-Type is not among them.
   for (std::size_t i = 0; i < Limits::MaxBodyPartHeaders; ++i) raw += "X-H: " + std::to_string(i) + "\r\n";
   raw += "\r\nx\r\n--b--";
   const Mime type = Mime::fromText("multipart/mixed;boundary=b");
   auto body = Contents::createContents(type, Data(raw));
   ASSERT_NE(asMultipart(body), nullptr);
   // The result is not needed, but the call is: it makes getBodyData() encode from the parts.
   // Without it the received bytes would come back, with no Content-Type added, and the test would
   // show nothing.
   asMultipart(body)->parts();
   auto again = Contents::createContents(type, body->getBodyData());
   ASSERT_NE(asMultipart(again), nullptr);
   // The added Content-Type is not counted, so the number is the same as before.
   EXPECT_EQ(asMultipart(again)->parts().at(0).headers().size(), Limits::MaxBodyPartHeaders);
}

TEST(MultipartMixedContents, NestingIsBounded)
{
   // Boundary d lies within c, and c within b in the next line. The first two levels become
   // MultipartMixedContents and the third stays bytes, which bounds the recursion for a hostile
   // body.
   const std::string inner = "--c\r\nContent-Type: multipart/mixed;boundary=d\r\n\r\n--d\r\n\r\ndeep\r\n--d--\r\n--c--";
   const std::string outer = "--b\r\nContent-Type: multipart/alternative;boundary=c\r\n\r\n" + inner + "\r\n--b--";
   auto body = Contents::createContents(Mime::fromText("multipart/mixed;boundary=b"), Data(outer));
   const auto* top = asMultipart(body);
   ASSERT_NE(top, nullptr);
   const auto* second = dynamic_cast<const MultipartMixedContents*>(&top->parts().at(0).contents());
   ASSERT_NE(second, nullptr);
   const Contents& third = second->parts().at(0).contents();
   EXPECT_NE(dynamic_cast<const OctetContents*>(&third), nullptr);
   // The type still says multipart although the object is an OctetContents, so code must test the
   // class and not the type before casting.
   EXPECT_EQ(third.getType(), Mime("multipart", "mixed"));
   EXPECT_EQ(third.getBodyData(), "--d\r\n\r\ndeep\r\n--d--");

   // On its own, the third level is one level deep and parses.
   auto alone = Contents::createContents(third.getType(), third.getBodyData());
   ASSERT_NE(asMultipart(alone), nullptr);
   EXPECT_EQ(asMultipart(alone)->parts().at(0).contents().getBodyData(), "deep");
}

TEST(MultipartMixedContents, BuiltBodyEncodesAndParsesBack)
{
   MultipartMixedContents multi;
   // Taken as a copy to build the expected text. It is generated for each object, as the next
   // lines show with a second one.
   const Data boundary = multi.getType().param("boundary");
   EXPECT_EQ(boundary.size(), 24u);
   EXPECT_NE(MultipartMixedContents().getType().param("boundary"), boundary);

   multi.addPart(std::make_unique<SdpContents>(Data(kSdp)));
   // addPart() takes ownership of the contents and returns the new part, so headers can be added
   // to it in place.
   auto& text = multi.addPart(std::make_unique<PlainContents>("hi"));
   text.addHeader("Content-Disposition", "render;handling=optional");
   // Content-Type is refused because it comes from the contents and would otherwise appear twice.
   // The others could not be written as one header line, or would smuggle in a second.
   for (const auto& [name, value] : std::vector<std::pair<Data, Data>>{
           {"Content-Type", "text/html"}, {"Bad Name", "x"}, {"", "x"}, {"X-Ok", "a\r\nInjected: 1"}})
   {
      EXPECT_THROW(text.addHeader(name, value), ParseException) << name;
   }
   // The refused headers must leave no trace; what remains is the one set before the loop.
   EXPECT_EQ(text.headers().size(), 1u);

   // Content-Type comes first in each part, then the added headers. After the SDP there are two
   // line breaks in a row: its own and the delimiter's.
   const Data expected = "--" + boundary + "\r\nContent-Type: application/sdp\r\n\r\n" + Data(kSdp) + "\r\n--" + boundary +
                         "\r\nContent-Type: text/plain\r\nContent-Disposition: render;handling=optional\r\n\r\nhi\r\n--" +
                         boundary + "--\r\n";
   EXPECT_EQ(multi.getBodyData(), expected);

   auto parsed = Contents::createContents(multi.getType(), expected);
   auto* back = asMultipart(parsed);
   ASSERT_NE(back, nullptr);
   ASSERT_EQ(back->parts().size(), 2u);
   EXPECT_EQ(back->parts()[0].contents().getBodyData(), kSdp);
   EXPECT_EQ(back->parts()[1].header("Content-Disposition"), "render;handling=optional");
   back->parts(); // the model now speaks
   EXPECT_EQ(back->getBodyData(), expected);

   // With no parts the body is the close delimiter alone, which ReceivedBodies accepts as a
   // multipart with none.
   const MultipartMixedContents alternative(Mime("multipart", "alternative"));
   EXPECT_EQ(alternative.getBodyData(), "--" + alternative.getType().param("boundary") + "--\r\n");
}

TEST(MultipartMixedContents, CopiesAreDeep)
{
   MultipartMixedContents multi;
   multi.addPart(std::make_unique<PlainContents>("one"));
   auto clone = multi.clone();
   MultipartMixedContents copy(multi);
   // Changed after both copies were made, so a copy that shared its contents with multi would now
   // read "changed". The cast to a reference throws if the part is of another class.
   dynamic_cast<PlainContents&>(multi.parts()[0].contents()).setText("changed");
   EXPECT_EQ(asMultipart(clone)->parts()[0].contents().getBodyData(), "one");
   EXPECT_EQ(copy.parts()[0].contents().getBodyData(), "one");
   // The target already holds a part, so assignment has to replace "one" and not add to it.
   copy = multi;
   EXPECT_EQ(copy.parts()[0].contents().getBodyData(), "changed");
}

} // namespace
