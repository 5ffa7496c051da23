#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property is a finding: report it and abort, so that libFuzzer
// keeps the input.
inline void fuzzCheck(bool ok, const char* what)
{
   if (ok) return;
   std::fprintf(stderr, "fuzz check failed: %s\n", what);
   std::abort();
}
