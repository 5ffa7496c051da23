#pragma once

// Helpers shared by the libFuzzer targets.
#include "resip/rutil/ParseException.hxx"

#include <cstdio>
#include <cstdlib>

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

// A broken property is a finding: say which one and abort, so that libFuzzer
// keeps the input.
inline void fuzzCheck(bool ok, const char* what)
{
   if (ok) return;
   std::fprintf(stderr, "fuzz check failed: %s\n", what);
   std::abort();
}
