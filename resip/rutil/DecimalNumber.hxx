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
         Run run;
         const std::size_t n = text.size();
         std::size_t i = 0;
         for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
         {
            const auto digit = static_cast<std::uint64_t>(text[i] - '0');
            if (run.tooLarge || run.value > max / 10 || digit > max - run.value * 10) run.tooLarge = true;
            else run.value = run.value * 10 + digit;
         }
         run.digits = i;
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
