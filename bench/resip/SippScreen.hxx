#pragma once

// Reading sipp's final statistics screen, and the heap in use, for the
// benchmarks that sipp drives.
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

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

// Command line of the rate steps: [seconds per step] [offered rate ...];
// `defaults` when no rate is given.
struct RateSteps
{
      double seconds = 3.0;
      std::vector<double> rates;
};

inline RateSteps rateSteps(int argc, char** argv, std::vector<double> defaults)
{
   RateSteps steps;
   if (argc > 1) steps.seconds = std::atof(argv[1]);
   for (int i = 2; i < argc; ++i) steps.rates.push_back(std::atof(argv[i]));
   if (steps.rates.empty()) steps.rates = std::move(defaults);
   return steps;
}

} // namespace bench
