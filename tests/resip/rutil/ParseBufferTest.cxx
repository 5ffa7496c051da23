/*
 * Tests a cursor that parses text in place. Table rows carry a small operation that is run on a
 * fresh buffer, after which the test checks the position reached or that ParseException was
 * thrown. The remaining cases cover number limits, taking text between a saved position and the
 * cursor, and what an exception says about the place of the failure. Input is kept in a row or a
 * named variable that outlives its buffer, and new cases should do the same.
 */
#include "resip/rutil/ParseBuffer.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

using resip::Data;
using resip::ParseBuffer;
using resip::ParseException;

namespace
{

TEST(ParseBuffer, SkipsStopAtTheirTargetOrTheEnd)
{
   struct Row
   {
         const char* name;
         Data input;
         std::function<void(ParseBuffer&)> op;
         std::size_t position;
   };
   // skipLWS takes a line break only together with a blank after it: " \r\n\tx" is skipped up to
   // 4, but in " \r\nx" the cursor stays at 1, before the break that ends the line. A search that
   // finds nothing leaves the cursor at the end. skipToEndQuote passes the escaped quote at 3 and
   // stops on the closing one at 5, without consuming it.
   const Row rows[] = {
      {"whitespace", " \t x", [](ParseBuffer& pb) { pb.skipWhitespace(); }, 3},
      {"whitespace stops at CRLF", " \r\n x", [](ParseBuffer& pb) { pb.skipWhitespace(); }, 1},
      {"LWS folds CRLF+SP", " \r\n\tx", [](ParseBuffer& pb) { pb.skipLWS(); }, 4},
      {"LWS folds LF+SP", "\n x", [](ParseBuffer& pb) { pb.skipLWS(); }, 2},
      {"LWS keeps CRLF before a new line", " \r\nx", [](ParseBuffer& pb) { pb.skipLWS(); }, 1},
      {"LWS keeps trailing CRLF", " \r\n", [](ParseBuffer& pb) { pb.skipLWS(); }, 1},
      {"non-whitespace", "abc def", [](ParseBuffer& pb) { pb.skipNonWhitespace(); }, 3},
      {"to char", "abc;d", [](ParseBuffer& pb) { EXPECT_TRUE(pb.skipToChar(';')); }, 3},
      {"to missing char", "abc", [](ParseBuffer& pb) { EXPECT_FALSE(pb.skipToChar(';')); }, 3},
      {"to one of", "ab>c;d", [](ParseBuffer& pb) { EXPECT_TRUE(pb.skipToOneOf(";>")); }, 2},
      {"to chars", "a\r\nb\r\n\r\nbody", [](ParseBuffer& pb) { EXPECT_TRUE(pb.skipToChars("\r\n\r\n")); }, 4},
      {"to missing chars", "a\r\n", [](ParseBuffer& pb) { EXPECT_FALSE(pb.skipToChars("\r\n\r\n")); }, 3},
      {"while one of", "0123abc", [](ParseBuffer& pb) { pb.skipWhileOneOf("0123456789"); }, 4},
      {"end quote", "ab\\\"c\"d", [](ParseBuffer& pb) { pb.skipToEndQuote(); }, 5},
      {"to end", "abc", [](ParseBuffer& pb) { pb.skipToEnd(); }, 3},
      {"empty input", "", [](ParseBuffer& pb) { pb.skipLWS(); pb.skipToChar('x'); }, 0},
   };
   for (const Row& r : rows)
   {
      ParseBuffer pb(r.input);
      r.op(pb);
      EXPECT_EQ(pb.position(), r.position) << r.name;
   }
}

TEST(ParseBuffer, ExpectationsFailWithoutReadingPastTheEnd)
{
   struct Row
   {
         const char* name;
         Data input;
         std::function<void(ParseBuffer&)> op;
   };
   // Here a missing target is an error, unlike in skipToChar, which returns false. A position
   // equal to the size is still valid, so the reset row uses 4 for three bytes. In the last row
   // the cursor is at 0, and text from 1 to 0 would have a negative length.
   const Row rows[] = {
      {"peek at end", "", [](ParseBuffer& pb) { (void)pb.peek(); }},
      {"skipChar at end", "", [](ParseBuffer& pb) { pb.skipChar(); }},
      {"skipChar wrong byte", "a", [](ParseBuffer& pb) { pb.skipChar('b'); }},
      {"skipChar c at end", "", [](ParseBuffer& pb) { pb.skipChar(':'); }},
      {"skipChars partial at end", "SIP/2", [](ParseBuffer& pb) { pb.skipChars("SIP/2.0"); }},
      {"skipN too far", "abc", [](ParseBuffer& pb) { pb.skipN(4); }},
      {"unterminated quote", "abc", [](ParseBuffer& pb) { pb.skipToEndQuote(); }},
      {"quote escaped at the end", "abc\\\"", [](ParseBuffer& pb) { pb.skipToEndQuote(); }},
      {"trailing backslash", "abc\\", [](ParseBuffer& pb) { pb.skipToEndQuote(); }},
      {"reset beyond end", "abc", [](ParseBuffer& pb) { pb.reset(4); }},
      {"data start after cursor", "abc", [](ParseBuffer& pb) { (void)pb.data(1); }},
   };
   for (const Row& r : rows)
   {
      ParseBuffer pb(r.input);
      EXPECT_THROW(r.op(pb), ParseException) << r.name;
      // A failed operation may have moved the cursor, but it has to stay within the text.
      EXPECT_LE(pb.position(), pb.size()) << r.name;
   }
}

// The quoted-value scan steps over several bytes at once: the closing
// quote, an escape or a forbidden byte must be seen at every offset.
TEST(ParseBuffer, QuotedValueSeesEveryByteAtAnyOffset)
{
   // Prefixes of 0 to 10 bytes put the special byte at each offset of a step of up to eight bytes,
   // and also into the step after it.
   for (std::size_t len = 0; len < 11; ++len)
   {
      const std::string plain(len, 'a');
      const std::string closed = plain + "\"x";
      ParseBuffer ok(closed.data(), closed.size());
      ok.skipQuotedValue("bad");
      EXPECT_EQ(ok.position(), len) << len;

      const std::string escaped = plain + "\\\"b\"";
      ParseBuffer esc(escaped.data(), escaped.size());
      esc.skipQuotedValue("bad");
      // The backslash, the escaped quote and the b are passed, three bytes in all, and the cursor
      // stands on the closing quote.
      EXPECT_EQ(esc.position(), len + 3) << len;

      for (const char bad : {'\r', '\n', '\0'})
      {
         // The value is properly closed further on, so the forbidden byte is the sole reason to
         // throw. The text is passed with its size because one of these bytes is NUL.
         const std::string text = plain + bad + "bcdefgh\"";
         ParseBuffer pb(text.data(), text.size());
         EXPECT_THROW(pb.skipQuotedValue("bad"), ParseException) << len << " " << int(bad);
      }
   }
}

TEST(ParseBuffer, NumbersDetectOverflow)
{
   struct Row
   {
         Data input;
         bool ok;
         std::uint64_t value;
         std::size_t position; // after a good read
   };
   // The value decides, not the number of digits: nineteen digits with leading zeros still read as
   // 4294967295, while one more than that throws. Reading stops at the first byte that is not a
   // digit and leaves the cursor on it. Value and position in the failing rows are fillers.
   const Row u32[] = {
      {"0", true, 0, 1},
      {"4294967295", true, 4294967295ULL, 10},
      {"00012;x", true, 12, 5},
      {"4294967296", false, 0, 0},
      // Nine digits are read inline, more the long way.
      {"999999999", true, 999999999, 9},
      {"123456789;", true, 123456789, 9},
      {"1234567890 x", true, 1234567890, 10},
      {"0000000004294967295", true, 4294967295ULL, 19},
      {"0000000004294967296", false, 0, 0},
      {"5060", true, 5060, 4},
      {"", false, 0, 0},
      {"-1", false, 0, 0},
      {"x1", false, 0, 0},
   };
   for (const Row& r : u32)
   {
      ParseBuffer pb(r.input);
      if (r.ok)
      {
         EXPECT_EQ(pb.uInt32(), r.value) << r.input;
         EXPECT_EQ(pb.position(), r.position) << r.input;
      }
      else
      {
         EXPECT_THROW(pb.uInt32(), ParseException) << r.input;
      }
   }

   const Data maxText("18446744073709551615"), overText("18446744073709551616");
   ParseBuffer max64(maxText);
   EXPECT_EQ(max64.uInt64(), 18446744073709551615ULL);
   ParseBuffer over64(overText);
   EXPECT_THROW(over64.uInt64(), ParseException);

   struct IntRow
   {
         Data input;
         bool ok;
         std::int32_t value;
   };
   // The negative side reaches one further than the positive one. The lowest value is written as a
   // subtraction because 2147483648 does not fit a 32-bit int. A sign without digits is an error.
   const IntRow ints[] = {
      {"-2147483648", true, -2147483647 - 1},
      {"2147483647", true, 2147483647},
      {"-0", true, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"-", false, 0},
   };
   for (const IntRow& r : ints)
   {
      ParseBuffer pb(r.input);
      if (r.ok) EXPECT_EQ(pb.integer(), r.value) << r.input;
      else EXPECT_THROW(pb.integer(), ParseException) << r.input;
   }
}

TEST(ParseBuffer, DataExtractionAndLookahead)
{
   const Data text("Via: SIP/2.0/UDP host");
   ParseBuffer pb(text);
   EXPECT_TRUE(pb.lookingAtNoCase("via"));
   // Looking for more text than is left gives false and does not throw. Neither look moves the
   // cursor, so start below is still 0.
   EXPECT_FALSE(pb.lookingAt("Via: SIP/2.0/UDP host and more"));
   const std::size_t start = pb.position();
   pb.skipToChar(':');
   // Takes the text from start up to the cursor, which stands on the colon, so the colon is not
   // included.
   EXPECT_EQ(pb.data(start), "Via");
   pb.skipChar(':').skipWhitespace();
   EXPECT_TRUE(pb.lookingAtOneOf("S"));
   pb.skipChars("SIP/2.0/");
   EXPECT_EQ(pb.rest(), "UDP host");
   pb.reset(0);
   EXPECT_TRUE(pb.bof());
   pb.skipToEnd();
   EXPECT_TRUE(pb.eof());
   EXPECT_FALSE(pb.lookingAt('t'));
   EXPECT_EQ(pb.rest(), "");
}

TEST(ParseBuffer, FailureNamesContextPositionAndEscapedExcerpt)
{
   const Data text("Max-Forwards: 70\r\nCSeq: x\"y INVITE\r\n");
   ParseBuffer pb(text, "CSeq");
   // The first header line takes 18 bytes and "CSeq: " six more, so the cursor stands on the x at
   // 24. The excerpt starts at 24 - 16 = 8, within "Forwards", and ends early because just 12
   // bytes are left.
   pb.skipToChars("x\"");
   try
   {
      (void)pb.uInt32();
      FAIL() << "no exception";
   }
   catch (const ParseException& e)
   {
      const std::string msg = e.getMessage().c_str();
      EXPECT_NE(msg.find("expected a digit in CSeq at position 24"), std::string::npos) << msg;
      // 16 bytes before the position and 16 after, escaped onto one line.
      EXPECT_NE(msg.find("near \"ards: 70\\r\\nCSeq: x\\\"y INVITE\\r\\n\""), std::string::npos) << msg;
      // The line breaks must appear as backslash escapes, with no raw CR left in the message.
      EXPECT_EQ(msg.find('\r'), std::string::npos);
      EXPECT_EQ(e.getContext(), "CSeq");
      EXPECT_EQ(e.getFile(), "ParseBuffer.cxx");
   }
}

// The place named is the caller's, also for the checks inlined from the header.
TEST(ParseBuffer, FailureNamesTheCallersFileAndLine)
{
   const Data text("ab");
   ParseBuffer pb(text);
   int line = 0;
   try
   {
      // Both statements share a line so that __LINE__ matches the line fail reports; splitting
      // them would break the comparison.
      line = __LINE__; pb.fail("bad");
   }
   catch (const ParseException& e)
   {
      EXPECT_EQ(e.getFile(), "ParseBufferTest.cxx");
      EXPECT_EQ(e.getLine(), line);
   }
   pb.skipN(2);
   EXPECT_THROW(
      {
         try
         {
            (void)pb.peek();
         }
         catch (const ParseException& e)
         {
            // The failing check sits inside peek() in the header, so the header is the file named.
            EXPECT_EQ(e.getFile(), "ParseBuffer.hxx");
            // Thrown again so that the surrounding EXPECT_THROW still sees it.
            throw;
         }
      },
      ParseException);
}

TEST(ParseBuffer, ExcerptIsBoundedAndBinarySafe)
{
   const Data big(std::string(1000, 'a') + std::string("\x01\xff", 2) + std::string(1000, 'b'));
   ParseBuffer pb(big);
   pb.skipN(1000);
   try
   {
      pb.fail("bad");
   }
   catch (const ParseException& e)
   {
      const std::string msg = e.getMessage().c_str();
      // The 16 bytes after the cursor are \x01, \xff and fourteen b's; the limit counts input
      // bytes, not the longer escaped form. The message therefore stays short whatever the size of
      // the input.
      EXPECT_NE(msg.find("near \"aaaaaaaaaaaaaaaa\\x01\\xffbbbbbbbbbbbbbb\""), std::string::npos) << msg;
      EXPECT_LT(msg.size(), 120u);
   }
}

} // namespace
