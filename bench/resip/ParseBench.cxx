// Prints messages per second on one core for a small corpus: framing only,
// a full parse of every header, and a full parse followed by encoding.
//   resip_parse_bench [seconds per figure, default 0.5] [sample index]
// With a sample index only that sample's full parse runs (for a profiler).
//   resip_parse_bench --encode <sample index> <encodes> [changed]
// encodes one received sample over and over in encodeOnce (for callgrind's
// --toggle-collect), as received or with its To tag set (a changed header).
#include "ParseCorpus.hxx"
#include "resip/stack/SipMessage.hxx"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace resip;
using resip::bench::kCorpus;
using resip::bench::Sample;

namespace
{

using Clock = std::chrono::steady_clock;

template <class F>
double perSecond(double seconds, F&& work)
{
   std::size_t count = 0;
   const auto start = Clock::now();
   const auto until = start + std::chrono::duration<double>(seconds);
   auto now = start;
   while (now < until)
   {
      for (int i = 0; i < 256; ++i) work();
      count += 256;
      now = Clock::now();
   }
   return static_cast<double>(count) / std::chrono::duration<double>(now - start).count();
}

std::size_t sink = 0;

__attribute__((noinline)) std::size_t encodeOnce(const SipMessage& m)
{
   return m.encoded().size();
}

int encodeRuns(std::size_t sample, long count, bool changed)
{
   auto m = SipMessage::make(kCorpus[sample % std::size(kCorpus)].text.view());
   if (!m) return 1;
   if (changed) m->header(h_To).param(p_tag) = "a6c85cf";
   for (long i = 0; i < count; ++i) sink += encodeOnce(*m);
   std::printf("%zu bytes\n", encodeOnce(*m));
   return 0;
}

} // namespace

int main(int argc, char** argv)
{
   if (argc > 3 && std::string_view(argv[1]) == "--encode")
   {
      return encodeRuns(static_cast<std::size_t>(std::atoi(argv[2])), std::atol(argv[3]),
                        argc > 4 && std::string_view(argv[4]) == "changed");
   }
   const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
   if (argc > 2)
   {
      const std::string_view bytes = kCorpus[std::atoi(argv[2]) % std::size(kCorpus)].text.view();
      std::printf("%.0f full parses/s\n", perSecond(seconds, [&] {
                     auto m = SipMessage::make(bytes);
                     m->parseAllHeaders();
                     sink += m->getRawBody().size();
                  }));
      return 0;
   }
   std::printf("%-22s %14s %14s %14s\n", "message", "frame/s", "full parse/s", "parse+encode/s");
   for (const Sample& s : kCorpus)
   {
      const std::string_view bytes = s.text.view();
      if (!SipMessage::make(bytes))
      {
         std::printf("%s: does not parse\n", s.name);
         return 1;
      }
      const double frame = perSecond(seconds, [&] { sink += SipMessage::make(bytes)->getRawBody().size(); });
      const double full = perSecond(seconds, [&] {
         auto m = SipMessage::make(bytes);
         m->parseAllHeaders();
         sink += m->getRawBody().size();
      });
      const double encode = perSecond(seconds, [&] {
         auto m = SipMessage::make(bytes);
         m->parseAllHeaders();
         sink += m->encoded().size();
      });
      std::printf("%-22s %14.0f %14.0f %14.0f\n", s.name, frame, full, encode);
   }
   return sink == 0 ? 1 : 0;
}
