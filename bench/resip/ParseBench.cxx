// Prints messages per second on one core for a small corpus: framing only,
// a full parse of every header, and a full parse followed by encoding.
//   resip_parse_bench [seconds per figure, default 0.5] [sample index]
// With a sample index only that sample's full parse runs (for a profiler).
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

} // namespace

int main(int argc, char** argv)
{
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
