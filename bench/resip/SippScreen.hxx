#pragma once

// Reading sipp's final statistics screen, and the heap in use, for the
// benchmarks that sipp drives.
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>

namespace bench
{

// The cumulative column of a sipp screen line ("Failed call | 0 | 3").
inline long screenCount(const std::string& screen, const std::string& label)
{
   std::istringstream in(screen);
   std::string line;
   long value = -1;
   while (std::getline(in, line))
   {
      if (line.find(label) != 0) continue;
      const auto bar = line.rfind('|');
      if (bar != std::string::npos) value = std::strtol(line.c_str() + bar + 1, nullptr, 10);
   }
   return value;
}

inline std::size_t heapInUse()
{
   return mallinfo2().uordblks;
}

} // namespace bench
