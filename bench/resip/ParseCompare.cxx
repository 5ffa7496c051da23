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
// Built with the packaged C parser (RESIP_COMPARE_SOFIA), every round also
// runs its full parse of the same message right after ours, and the median of
// the per-round ratios (our rate over its rate) is printed.
#include "ParseCorpus.hxx"
#include "resip/stack/SipMessage.hxx"

#ifdef RESIP_COMPARE_SOFIA
#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#endif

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

#ifdef RESIP_COMPARE_SOFIA
// Its parse of a whole message: every known header is parsed into its
// structure; the body is left as bytes, as ours leaves it.
[[gnu::noinline]] bool otherParse(std::string_view bytes)
{
   msg_t* msg = msg_make(sip_default_mclass(), 0, bytes.data(), static_cast<ssize_t>(bytes.size()));
   if (!msg) return false;
   const sip_t* sip = sip_object(msg);
   const bool ok = sip && (sip->sip_request || sip->sip_status) && !sip->sip_error;
   if (ok && sip->sip_payload) sink += sip->sip_payload->pl_len;
   msg_destroy(msg);
   return ok;
}
#endif

template <class Parse>
double slice(std::string_view bytes, double seconds, Parse parse)
{
   std::size_t count = 0;
   const auto start = Clock::now();
   const auto until = start + std::chrono::duration<double>(seconds);
   auto now = start;
   while (now < until)
   {
      for (int i = 0; i < 64; ++i) parse(bytes);
      count += 64;
      now = Clock::now();
   }
   return static_cast<double>(count) / std::chrono::duration<double>(now - start).count();
}

double median(std::vector<double> v)
{
   std::sort(v.begin(), v.end());
   return v[v.size() / 2];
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

#ifdef RESIP_COMPARE_SOFIA
   constexpr bool withOther = true;
   for (std::size_t m = 0; m < n; ++m)
   {
      if (!otherParse(bench::kCorpus[m].text.view()))
      {
         std::printf("%s: the other parser refuses it\n", bench::kCorpus[m].name);
         return 1;
      }
   }
   auto other = [](std::string_view bytes) { otherParse(bytes); };
#else
   constexpr bool withOther = false;
   auto other = [](std::string_view) {};
#endif
   std::vector<double> rates[n];
   std::vector<double> otherRates[n];
   std::vector<double> ratios[n];
   for (int r = 0; r < rounds; ++r)
   {
      for (std::size_t m = 0; m < n; ++m)
      {
         const std::string_view bytes = bench::kCorpus[m].text.view();
         rates[m].push_back(slice(bytes, seconds, fullParse));
         if (!withOther) continue;
         otherRates[m].push_back(slice(bytes, seconds, other));
         ratios[m].push_back(rates[m].back() / otherRates[m].back());
      }
   }

   const std::map<std::string, double> yardstick = againstPath ? readRates(againstPath) : std::map<std::string, double>();
   std::FILE* save = savePath ? std::fopen(savePath, "w") : nullptr;
   std::printf("%-22s %14s %10s %12s%s%s\n", "message", "full parse/s", "ns/parse", "allocs/parse",
               againstPath ? "      ratio" : "", withOther ? "    other/s  ratio" : "");
   for (std::size_t m = 0; m < n; ++m)
   {
      const double ours = median(rates[m]);
      std::printf("%-22s %14.0f %10.0f %12zu", bench::kCorpus[m].name, ours, 1e9 / ours, allocations[m]);
      const auto it = yardstick.find(bench::kCorpus[m].name);
      if (it != yardstick.end() && it->second > 0) std::printf(" %10.2f", ours / it->second);
      if (withOther) std::printf(" %10.0f %6.2f", median(otherRates[m]), median(ratios[m]));
      std::printf("\n");
      if (save) std::fprintf(save, "%s\t%.0f\n", bench::kCorpus[m].name, ours);
   }
   if (save) std::fclose(save);
   return sink == 0 ? 1 : 0;
}
