#pragma once
// --sipp-cores for the benches that start sipp: "2-7" or "2,4,6" into a CPU
// set, then this thread (and so every sipp started from it) runs there.
#include <sched.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace bench
{

// False when the list names no core or the thread cannot move there.
inline bool runOnCores(const char* list)
{
   cpu_set_t set;
   CPU_ZERO(&set);
   std::stringstream in(list);
   std::string part;
   while (std::getline(in, part, ','))
   {
      const std::size_t dash = part.find('-');
      const int from = std::atoi(part.c_str());
      const int to = dash == std::string::npos ? from : std::atoi(part.c_str() + dash + 1);
      for (int c = from; c <= to && c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
   }
   return CPU_COUNT(&set) > 0 && sched_setaffinity(0, sizeof(set), &set) == 0;
}

} // namespace bench
