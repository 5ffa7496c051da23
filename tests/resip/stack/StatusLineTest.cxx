/*
 * Checks how StatusLine splits a SIP response line into version, code and reason, and which lines
 * it refuses. A table drives one loop: a row with a code must parse to the listed parts, and a row
 * without one must throw ParseException. Every row starts from an object that has already parsed
 * another valid line.
 */
#include "resip/rutil/ParseException.hxx"
#include "resip/stack/StatusLine.hxx"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using namespace resip;

// Lines of the usual shape and near them: each is read as the general
// grammar reads it (blanks anywhere, any version, faults refused).
TEST(StatusLine, UsualAndUnusualShapesReadAlike)
{
   struct Row
   {
         std::string_view line;
         std::optional<int> code; // none: refused
         std::string_view reason;
         std::string_view version;
   };
   using namespace std::string_view_literals;
   // Outer blanks are trimmed from the reason, but a tab inside it stays. Codes need exactly three
   // digits from 100 to 999, so 099 and 1800 fail. The colon in :80 directly follows 9 in ASCII
   // and catches a loose digit check. The sv suffix keeps the zero byte; without it the row would
   // end at "Ri" and be valid.
   const Row rows[] = {
      {"SIP/2.0 180 Ringing", 180, "Ringing", "SIP/2.0"},
      {"SIP/2.0 200 OK", 200, "OK", "SIP/2.0"},
      {"SIP/2.0 999 x", 999, "x", "SIP/2.0"},
      {"SIP/2.0 100 ", 100, "", "SIP/2.0"},
      {"SIP/2.0 100", 100, "", "SIP/2.0"},
      {"SIP/2.0  180 Ringing", 180, "Ringing", "SIP/2.0"},
      {"SIP/2.0\t180\tRinging", 180, "Ringing", "SIP/2.0"},
      {"SIP/2.0 180  Ringing ", 180, "Ringing", "SIP/2.0"},
      {"SIP/2.0 180 Ri\tng", 180, "Ri\tng", "SIP/2.0"},
      {"SIP/2.0 180 R\x80\xff", 180, "R\x80\xff", "SIP/2.0"},
      {"SIP/2.1 180 Ringing", 180, "Ringing", "SIP/2.1"},
      {"SIP/2.0 099 Early", std::nullopt, "", ""},
      {"SIP/2.0 1800 Ringing", std::nullopt, "", ""},
      {"SIP/2.0 18a Ringing", std::nullopt, "", ""},
      {"SIP/2.0 :80 Ringing", std::nullopt, "", ""},
      {"SIP/2.0 180 Ri\x01ng", std::nullopt, "", ""},
      {"SIP/2.0 180 Ring\x7f", std::nullopt, "", ""},
      {"SIP/2.0 180 Ri\0ng"sv, std::nullopt, "", ""},
      {"SIP/2.0 180Ringing", std::nullopt, "", ""},
      {"SIP/2.0/180 Ringing", std::nullopt, "", ""},
      {"SIP/20 180 Ringing", std::nullopt, "", ""},
   };
   for (const Row& r : rows)
   {
      // A line read before must not leave its version behind.
      StatusLine s;
      s.parse("SIP/3.1 500 Old");
      if (!r.code)
      {
         EXPECT_THROW(s.parse(r.line), ParseException) << r.line;
         continue;
      }
      // Stops the test on a throw, as the checks below would otherwise read a line that was not
      // parsed.
      ASSERT_NO_THROW(s.parse(r.line)) << r.line;
      EXPECT_EQ(s.statusCode(), *r.code) << r.line;
      EXPECT_EQ(s.reason().view(), r.reason) << r.line;
      EXPECT_EQ(s.getSipVersion().view(), r.version) << r.line;
   }
}
