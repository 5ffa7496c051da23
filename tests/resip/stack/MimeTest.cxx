/*
 * Checks how Mime reads, writes and compares media types. Text goes through fromText() or parse()
 * and is compared by its parts and by its encoding, which has to read back to itself. Bad text
 * must throw and leave an existing value as it was. Comparison looks at type and subtype without
 * regard to case or parameters, which lets a Mime serve as a map key.
 */
#include "resip/stack/Mime.hxx"

#include <gtest/gtest.h>

#include <map>

using resip::Data;
using resip::Mime;
using resip::ParseException;

namespace
{

TEST(Mime, ParseAndEncodeTable)
{
   struct Row
   {
         Data text;
         Data type;
         Data subType;
         Data encoded;
   };
   const Row rows[] = {
      {"application/sdp", "application", "sdp", "application/sdp"},
      {"  Application / SDP  ", "Application", "SDP", "Application/SDP"},
      {"text/plain;charset=UTF-8", "text", "plain", "text/plain;charset=UTF-8"},
      {"multipart/mixed; boundary=\"simple boundary\"", "multipart", "mixed",
       "multipart/mixed;boundary=\"simple boundary\""},
      {"message/sipfrag;version=2.0", "message", "sipfrag", "message/sipfrag;version=2.0"},
      {"application/dialog-info+xml", "application", "dialog-info+xml", "application/dialog-info+xml"},
      {"*/*", "*", "*", "*/*"},
      // Near the plain "type/subtype": blanks take the general walk.
      {"application /sdp", "application", "sdp", "application/sdp"},
      {"application/ sdp ;x=1", "application", "sdp", "application/sdp;x=1"},
      {"a/b", "a", "b", "a/b"},
   };
   for (const Row& r : rows)
   {
      // Blanks around the parts are dropped, but the case is kept: "  Application / SDP  " becomes
      // "Application/SDP".
      const Mime m = Mime::fromText(r.text);
      EXPECT_EQ(m.type(), r.type) << r.text;
      EXPECT_EQ(m.subType(), r.subType) << r.text;
      EXPECT_EQ(m.encoded(), r.encoded) << r.text;
      EXPECT_EQ(Mime::fromText(m.encoded()).encoded(), r.encoded) << r.text;
   }
   // The parameter is found although its name is written "Boundary", and its value comes without
   // the quotes.
   EXPECT_EQ(Mime::fromText("multipart/mixed;Boundary=\"b 1\"").param("boundary"), "b 1");
}

TEST(Mime, BadTextFails)
{
   // Leftover text counts as an error, not just a missing part: a trailing ';', a second word or a
   // line break that would start another header.
   const Data bad[] = {"", "application", "application/", "/sdp", "application sdp", "application/sdp;",
                       "application/sdp garbage", "app\x01/sdp", "application/sdp\r\nX: y", "text/plain;charset=\"x",
                       "application/@", "app@/sdp", "application/sdp@", "application//sdp"};
   for (const Data& b : bad) EXPECT_THROW(Mime::fromText(b), ParseException) << b;

   // The constructor takes parts from the program and not from a message, but has to refuse what
   // could not be written out as one valid type.
   const std::pair<Data, Data> badParts[] = {{"", "sdp"}, {"application", ""}, {"a/b", "c"}, {"text", "plain\r\n"}};
   for (const auto& [type, sub] : badParts) EXPECT_THROW(Mime(type, sub), ParseException) << type << sub;
}

TEST(Mime, FailedParseLeavesValueUnchanged)
{
   // Failures before and in the parameters, into values with and without
   // parameters of their own.
   const Data before[] = {"text/plain", "text/plain;charset=a"};
   // These fail at different points: before a subtype is read, after x=1 has been read, and inside
   // an open quote. The later two would expose a parse that stores parameters as it goes.
   const Data bad[] = {"application/", "application/sdp;x=1;", "application/sdp;x=\"open"};
   for (const Data& was : before)
   {
      for (const Data& b : bad)
      {
         // Built anew for each bad text, so that damage from one failure cannot affect the next
         // check.
         Mime m = Mime::fromText(was);
         resip::ParseBuffer pb(b);
         EXPECT_THROW(m.parse(pb), ParseException) << b;
         EXPECT_EQ(m.encoded(), was) << b;
      }
   }
}

TEST(Mime, ComparisonIgnoresCaseAndParameters)
{
   EXPECT_EQ(Mime("Application", "SDP"), Mime::fromText("application/sdp;x=1"));
   EXPECT_FALSE(Mime("application", "sdp") == Mime("application", "sdpx"));
   // Neither is less than the other, which is what std::map takes as equal keys. An order that
   // minded case would break the lookup below.
   EXPECT_FALSE(Mime("text", "plain") < Mime("TEXT", "PLAIN"));
   EXPECT_FALSE(Mime("TEXT", "PLAIN") < Mime("text", "plain"));
   std::map<Mime, int> byType{{Mime("application", "sdp"), 1}, {Mime("text", "plain"), 2}};
   EXPECT_EQ(byType.at(Mime("APPLICATION", "Sdp")), 1);
   // type orders before subtype: "a/z" < "b/a".
   EXPECT_LT(Mime("a", "z"), Mime("b", "a"));
}

} // namespace
