#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace resip
{

// The one reader of whole numbers from the wire (RFC 3261 1*DIGIT): every
// header, the stream framer and the message parser go through it, so they
// agree on what a number is and on where a body ends.
//  - only the digits 0-9: no sign, no blanks, no base prefix;
//  - any number of leading zeros ("0005" is 5);
//  - a value above the caller's bound is TooLarge, never wrapped or clamped.
class DecimalNumber
{
   public:
      enum class Status
      {
         Ok,
         NotANumber,
         TooLarge
      };

      // The run of digits at the start of `text`.
      struct Run
      {
            std::uint64_t value = 0;
            std::size_t digits = 0;
            bool tooLarge = false; // value is then meaningless
      };

      static Run leading(std::string_view text, std::uint64_t max = UINT64_MAX)
      {
         const char* const begin = text.data();
         const char* const end = begin + text.size();
         const char* p = begin;
         std::uint64_t value = 0;
         bool overflow = false;
         // Nineteen digits always fit in 64 bits: no check per digit there
         // (numbers on the wire are short; longer runs are leading zeros or junk).
         const char* const unchecked = end - p > 19 ? p + 19 : end;
         for (; p < unchecked; ++p)
         {
            const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
            if (digit > 9) break;
            value = value * 10 + digit;
         }
         if (p == unchecked)
         {
            for (; p < end; ++p)
            {
               const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
               if (digit > 9) break;
               overflow |= __builtin_mul_overflow(value, 10u, &value);
               overflow |= __builtin_add_overflow(value, digit, &value);
            }
         }
         Run run;
         run.digits = static_cast<std::size_t>(p - begin);
         run.tooLarge = overflow || value > max;
         run.value = value;
         return run;
      }

      // The whole of `text` as a number no larger than `max`.
      static Status parse(std::string_view text, std::uint64_t max, std::uint64_t& value)
      {
         const Run run = leading(text, max);
         if (run.digits == 0 || run.digits != text.size()) return Status::NotANumber;
         if (run.tooLarge) return Status::TooLarge;
         value = run.value;
         return Status::Ok;
      }
};

} // namespace resip
