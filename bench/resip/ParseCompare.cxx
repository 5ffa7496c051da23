// Full parses per second and heap allocations per parse of the five call
// messages, measured in interleaved rounds: every round runs each message
// for one slice, so drifts of the machine touch every message alike, and the
// median round counts. Run it on one pinned core (taskset -c 1 ...).
//   resip_parse_compare [rounds, default 15] [slice seconds, default 0.1]
//                       [--save file] [--against file]
//   resip_parse_compare --profile <message index> <parses>
// --save writes the medians; --against reads medians saved by another build
// (the yardstick: an earlier parser, or another parser's figures in the same
// "name<TAB>rate" lines) and prints our rate over its rate per message.
// --profile runs only that many full parses of one message, for callgrind:
//   valgrind --tool=callgrind --toggle-collect='*fullParse*' ...
// gives the instructions of exactly that many parses.
#include "ParseCorpus.hxx"
#include "resip/stack/SipMessage.hxx"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace
{
std::atomic<std::size_t> gAllocations{0};
} // namespace

// Counts every heap allocation of the process (the figure per parse is the
// difference around one parse).
void* operator new(std::size_t n)
{
   gAllocations.fetch_add(1, std::memory_order_relaxed);
   if (void* p = std::malloc(n ? n : 1)) return p;
   throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
   return ::operator new(n);
}
void operator delete(void* p) noexcept
{
   std::free(p);
}
void operator delete[](void* p) noexcept
{
   std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
   std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
   std::free(p);
}

using namespace resip;

namespace
{

using Clock = std::chrono::steady_clock;
std::size_t sink = 0;

[[gnu::noinline]] void fullParse(std::string_view bytes)
{
   auto m = SipMessage::make(bytes);
   m->parseAllHeaders();
   sink += m->getRawBody().size();
}

double slice(std::string_view bytes, double seconds)
{
   std::size_t count = 0;
   const auto start = Clock::now();
   const auto until = start + std::chrono::duration<double>(seconds);
   auto now = start;
   while (now < until)
   {
      for (int i = 0; i < 64; ++i) fullParse(bytes);
      count += 64;
      now = Clock::now();
   }
   return static_cast<double>(count) / std::chrono::duration<double>(now - start).count();
}

std::map<std::string, double> readRates(const char* path)
{
   std::map<std::string, double> out;
   std::ifstream in(path);
   std::string line;
   while (std::getline(in, line))
   {
      const std::size_t tab = line.find('\t');
      if (tab != std::string::npos) out[line.substr(0, tab)] = std::atof(line.c_str() + tab + 1);
   }
   return out;
}

} // namespace

int main(int argc, char** argv)
{
   int rounds = 15;
   double seconds = 0.1;
   const char* savePath = nullptr;
   const char* againstPath = nullptr;
   int positional = 0;
   if (argc == 4 && std::strcmp(argv[1], "--profile") == 0)
   {
      const std::string_view bytes = bench::kCorpus[std::atoi(argv[2]) % bench::kCallMessages].text.view();
      for (int i = std::atoi(argv[3]); i > 0; --i) fullParse(bytes);
      return sink == 0 ? 1 : 0;
   }
   for (int i = 1; i < argc; ++i)
   {
      if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) savePath = argv[++i];
      else if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc) againstPath = argv[++i];
      else if (positional++ == 0) rounds = std::max(1, std::atoi(argv[i]));
      else seconds = std::atof(argv[i]);
   }

   constexpr std::size_t n = bench::kCallMessages;
   std::size_t allocations[n];
   for (std::size_t m = 0; m < n; ++m)
   {
      const std::string_view bytes = bench::kCorpus[m].text.view();
      if (!SipMessage::make(bytes))
      {
         std::printf("%s: does not parse\n", bench::kCorpus[m].name);
         return 1;
      }
      fullParse(bytes); // first-use work (thread-local buffers) is not counted
      const std::size_t before = gAllocations.load();
      fullParse(bytes);
      allocations[m] = gAllocations.load() - before;
   }

   std::vector<double> rates[n];
   for (int r = 0; r < rounds; ++r)
   {
      for (std::size_t m = 0; m < n; ++m) rates[m].push_back(slice(bench::kCorpus[m].text.view(), seconds));
   }

   const std::map<std::string, double> yardstick = againstPath ? readRates(againstPath) : std::map<std::string, double>();
   std::FILE* save = savePath ? std::fopen(savePath, "w") : nullptr;
   std::printf("%-22s %14s %10s %12s%s\n", "message", "full parse/s", "ns/parse", "allocs/parse",
               againstPath ? "      ratio" : "");
   for (std::size_t m = 0; m < n; ++m)
   {
      std::vector<double>& v = rates[m];
      std::sort(v.begin(), v.end());
      const double median = v[v.size() / 2];
      std::printf("%-22s %14.0f %10.0f %12zu", bench::kCorpus[m].name, median, 1e9 / median, allocations[m]);
      const auto it = yardstick.find(bench::kCorpus[m].name);
      if (it != yardstick.end() && it->second > 0) std::printf(" %10.2f", median / it->second);
      std::printf("\n");
      if (save) std::fprintf(save, "%s\t%.0f\n", bench::kCorpus[m].name, median);
   }
   if (save) std::fclose(save);
   return sink == 0 ? 1 : 0;
}
