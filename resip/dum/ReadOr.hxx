#pragma once

#include "resip/rutil/Log.hxx"
#include "resip/rutil/ParseException.hxx"

#include <cstdint>

namespace resip
{

// Values the usages read out of received messages: one that fails its
// typed parse is logged (level 3) and replaced by `fallback`, so that a
// peer's bad number never leaves a usage half way through a step.
template <class T, class Read>
T readOr(const char* what, T fallback, Read&& read)
{
   try
   {
      return read();
   }
   catch (const ParseException& e)
   {
      StackLog(LogLevel::Warning, what << " unreadable, " << fallback << " used: " << e);
      return fallback;
   }
}

// RFC 3261 20.10 and 20.19: an expiry that is not a number from 0 to
// 2^32-1 (negative, too large, text) is taken as 3600 s.
inline constexpr std::uint32_t MalformedExpiry = 3600;

// Calls `use` with each value of a received header list that parses;
// the others are logged (level 3) and skipped.
template <class Container, class Use>
void forEachReadable(const Container& values, const char* what, Use&& use)
{
   for (auto it = values.begin(); it != values.end(); ++it)
   {
      try
      {
         const auto& value = *it;
         use(value);
      }
      catch (const ParseException& e)
      {
         StackLog(LogLevel::Warning, what << " value skipped: " << e);
      }
   }
}

} // namespace resip
