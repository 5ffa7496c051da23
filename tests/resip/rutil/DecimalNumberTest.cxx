/*
 * Checks the parser that turns a string made up entirely of digits into a number no larger than a
 * limit set by the caller. A single table gives text, limit, expected status and value, and one
 * loop runs it. The caller's variable is written on success and left as it was on failure.
 */
#include "resip/rutil/DecimalNumber.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace resip;

namespace
{

using Status = DecimalNumber::Status;

// The one rule every header reader, the stream framer and the message
// parser share.
TEST(DecimalNumber, EdgeValues)
{
   struct Row
   {
         // A std::string, so that a row can hold an embedded NUL.
         std::string text;
         std::uint64_t max;
         Status status;
         // Compared for Ok rows; the 0 in the others is a filler.
         std::uint64_t value;
   };
   constexpr std::uint64_t U32 = UINT32_MAX;
   constexpr std::uint64_t U64 = UINT64_MAX;
   // Leading zeros do not count towards the size, so 42 characters can still read as 12. A foreign
   // character outweighs a number that is too large: twenty nines followed by x are NotANumber,
   // not TooLarge, so the scan must go on to the end after passing the limit.
   const Row rows[] = {
      {"0", U32, Status::Ok, 0},
      {"0005", U32, Status::Ok, 5},
      {"000000000000000000000000000000000000000012", U32, Status::Ok, 12},
      {"2147483647", U32, Status::Ok, 2147483647},
      {"2147483648", U32, Status::Ok, 2147483648ULL},
      {"4294967295", U32, Status::Ok, 4294967295ULL},
      {"4294967296", U32, Status::TooLarge, 0},
      {"4294967301", U32, Status::TooLarge, 0}, // 2^32 + 5 does not wrap to 5
      {"18446744073709551615", U64, Status::Ok, UINT64_MAX},
      {"18446744073709551616", U64, Status::TooLarge, 0},
      {"18446744073709551621", U64, Status::TooLarge, 0}, // 2^64 + 5
      {"99999999999999999999999999", U64, Status::TooLarge, 0},
      // Around nineteen digits, where the reader starts checking for overflow.
      {"9999999999999999999", U64, Status::Ok, 9999999999999999999ULL},
      {"10000000000000000000", U64, Status::Ok, 10000000000000000000ULL},
      {"0000000000000000000018446744073709551615", U64, Status::Ok, UINT64_MAX},
      {"0000000000000000000018446744073709551616", U64, Status::TooLarge, 0},
      {"99999999999999999999", U64, Status::TooLarge, 0},
      {"9999999999999999999", U32, Status::TooLarge, 0},
      {"10", 9, Status::TooLarge, 0},
      {"9", 9, Status::Ok, 9},
      {"1", 0, Status::TooLarge, 0},
      {"", U32, Status::NotANumber, 0},
      {"+5", U32, Status::NotANumber, 0},
      {"-5", U32, Status::NotANumber, 0},
      {"-0", U32, Status::NotANumber, 0},
      {" 5", U32, Status::NotANumber, 0},
      {"5 ", U32, Status::NotANumber, 0},
      {"5 5", U32, Status::NotANumber, 0},
      {"0x10", U32, Status::NotANumber, 0},
      {"1e3", U32, Status::NotANumber, 0},
      {"99999999999999999999x", U32, Status::NotANumber, 0},
      {std::string("5\0", 2), U32, Status::NotANumber, 0},
   };
   for (const Row& r : rows)
   {
      // No Ok row expects 77, so finding it afterwards shows that parse left the variable alone.
      std::uint64_t v = 77;
      EXPECT_EQ(DecimalNumber::parse(r.text, r.max, v), r.status) << r.text;
      EXPECT_EQ(v, r.status == Status::Ok ? r.value : 77u) << r.text << ": no value unless Ok";
   }
}

} // namespace
