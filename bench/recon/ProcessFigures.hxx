#pragma once

// What the recon benches read of the process: resident set, heap in use,
// and percentiles of a list of durations.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <vector>

namespace recon::bench
{

inline long residentKiB()
{
   std::ifstream statm("/proc/self/statm");
   long size = 0, resident = 0;
   statm >> size >> resident;
   return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes the allocator has handed out and not had back (every arena).
inline long long heapInUseBytes()
{
   const struct mallinfo2 info = mallinfo2();
   return static_cast<long long>(info.uordblks) + static_cast<long long>(info.hblkhd);
}

struct Percentiles
{
      double median = 0;
      double p90 = 0;
      double p99 = 0;
      double max = 0;
};

inline Percentiles percentiles(std::vector<double> values)
{
   Percentiles p;
   if (values.empty()) return p;
   std::sort(values.begin(), values.end());
   const auto at = [&](std::size_t per100) { return values[std::min(values.size() - 1, values.size() * per100 / 100)]; };
   p.median = at(50);
   p.p90 = at(90);
   p.p99 = at(99);
   p.max = values.back();
   return p;
}

} // namespace recon::bench
