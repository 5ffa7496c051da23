#pragma once

// Helpers shared by the libFuzzer targets.
#include "resip/rutil/ParseException.hxx"

namespace resip::fuzz
{

// Malformed input may throw ParseException; anything else escapes.
template <class F>
void guarded(F&& f)
{
   try
   {
      f();
   }
   catch (const ParseException&)
   {
   }
}

// A broken invariant stops the run with the input kept.
inline void check(bool ok)
{
   if (!ok) __builtin_trap();
}

} // namespace resip::fuzz
