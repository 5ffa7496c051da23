/*
 * Checks DTMF relay bodies in both directions. Raw text goes through the contents factory and must
 * come back as an event code, a button and a duration, or fall back to plain octets when it cannot
 * be read. Bodies built from a button and a duration must encode to the expected text, and a bad
 * button or duration must throw.
 */
#include "resip/stack/DtmfPayloadContents.hxx"
#include "resip/stack/OctetContents.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using resip::Contents;
using resip::Data;
using resip::DtmfPayloadContents;
using resip::OctetContents;
using resip::ParseException;

namespace
{

struct DtmfRow
{
      std::string raw;
      int event; // -1: not a DTMF relay body
      char button;
      // Stays 0 for a body without a Duration line: that line may be left out, while a body
      // without Signal is refused.
      int duration;
};

TEST(DtmfPayloadContents, ReceivedBodies)
{
   // Line order is free and the first of a repeated line wins, so Signal=1 then Signal=2 gives 1.
   // Codes 10 to 16 may be written as numbers, and 17 is refused. A Duration of 2147483648 is one
   // more than a 32-bit int can hold, and it spoils the whole body even though its Signal is good.
   const std::vector<DtmfRow> rows = {
      {"Signal=5\r\nDuration=160\r\n", 5, '5', 160},
      {"signal = * \nduration= 250\n", 10, '*', 250},
      {"Signal=#", 11, '#', 0},
      {"SIGNAL=a\r\n", 12, 'A', 0},
      {"Signal=D\r\nDuration=40", 15, 'D', 40},
      {"Signal=10\r\n", 10, '*', 0},
      {"Signal=15\r\n", 15, 'D', 0},
      {"Signal=16\r\nDuration=100\r\n", 16, '\x10', 100},
      {"Duration=100\r\nSignal=0\r\n", 0, '0', 100},
      {"Signal=1\r\nSignal=2\r\nDuration=3\r\nDuration=4\r\n", 1, '1', 3},
      {"junk line\r\n\r\nSignal=\t9\t\r\nX-Other=1\r\n", 9, '9', 0},
      {"Signal=E\r\n", -1, 0, 0},
      {"Signal=17\r\n", -1, 0, 0},
      {"Signal=hf\r\n", -1, 0, 0},
      {"Signal=\r\n", -1, 0, 0},
      {"Signal=55\r\n", -1, 0, 0},
      {"Signal=1 2\r\n", -1, 0, 0},
      {"Duration=100\r\n", -1, 0, 0},
      {"", -1, 0, 0},
      {"Signal=1\r\nDuration=abc\r\n", -1, 0, 0},
      {"Signal=1\r\nDuration=-1\r\n", -1, 0, 0},
      {"Signal=1\r\nDuration=2147483648\r\n", -1, 0, 0},
   };
   for (const DtmfRow& row : rows)
   {
      SCOPED_TRACE(row.raw);
      auto body = Contents::createContents(DtmfPayloadContents::getStaticType(), Data(row.raw));
      EXPECT_EQ(body->getType(), DtmfPayloadContents::getStaticType());
      EXPECT_EQ(body->getBodyData(), row.raw);
      auto* dtmf = dynamic_cast<DtmfPayloadContents*>(body.get());
      // The type and text checks above hold for refused bodies too: the fallback keeps both
      // unchanged.
      if (row.event < 0)
      {
         EXPECT_NE(dynamic_cast<OctetContents*>(body.get()), nullptr);
         continue;
      }
      ASSERT_NE(dtmf, nullptr);
      EXPECT_EQ(dtmf->getEventCode(), row.event);
      EXPECT_EQ(dtmf->getButton(), row.button);
      EXPECT_EQ(dtmf->getDuration(), row.duration);
   }
}

TEST(DtmfPayloadContents, BuiltBodies)
{
   EXPECT_EQ(DtmfPayloadContents('5', 160).getBodyData(), "Signal=5\r\nDuration=160\r\n");
   EXPECT_EQ(DtmfPayloadContents('#', 0).getEventCode(), 11);
   const DtmfPayloadContents flash('\x10', 200);
   EXPECT_EQ(flash.getBodyData(), "Signal=16\r\nDuration=200\r\n");
   EXPECT_EQ(flash.getButton(), '\x10');
   auto copy = flash.clone();
   EXPECT_EQ(dynamic_cast<DtmfPayloadContents&>(*copy).getEventCode(), 16);
   // The constructor is stricter than the reader: 'a' throws here, while "SIGNAL=a" is read as
   // 'A'.
   for (char bad : {'a', 'E', '\0', '\r', 'x'}) EXPECT_THROW(DtmfPayloadContents(bad, 100), ParseException) << int(bad);
   EXPECT_THROW(DtmfPayloadContents('1', -1), ParseException);
}

} // namespace
