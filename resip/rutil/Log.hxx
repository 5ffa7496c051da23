#pragma once

#include "resip/rutil/Data.hxx"

#include <atomic>
#include <string>

namespace resip
{

// The level of a stack site, from most to least verbose. A site writes when
// its level reaches the threshold; Critical sites stay quiet only when the log
// is off.
namespace LogLevel
{
inline constexpr int Trace = 0; // whole messages
inline constexpr int Detail = 1;
inline constexpr int Info = 2;
inline constexpr int Warning = 3;
inline constexpr int Error = 4;
inline constexpr int Critical = 5;
} // namespace LogLevel

// Bridge from the stack's log sites to the system logger. Levels: 0 and 1
// detail, 2 information, 3 warning, 4 error. A site builds its text only when
// its level reaches the threshold. Threshold and callback are set before the
// stack runs; reads are lock-free.
class Log
{
   public:
      using Callback = void (*)(int level, const std::string& text);

      static void setLevel(int threshold) { sThreshold.store(threshold, std::memory_order_relaxed); }
      static int level() { return sThreshold.load(std::memory_order_relaxed); }
      static bool isEnabled(int lvl) { return lvl >= level(); }

      static void setCallback(Callback cb) { sCallback.store(cb, std::memory_order_release); }
      static Callback callback() { return sCallback.load(std::memory_order_acquire); }

      // Hands "(" base-name ":" line "): " text to the callback, if one is set.
      static void emit(int lvl, const char* file, int line, const Data& text);

      // Outside text (header values, URIs, reason phrases) quoted in a line:
      // CR and LF become the two-character escapes "\r" and "\n".
      static Data escapeCrLf(const Data& outsideText);

   private:
      static std::atomic<int> sThreshold;
      static std::atomic<Callback> sCallback;
};

inline bool stackLogLevelEnabled(int level)
{
   return Log::isEnabled(level);
}

} // namespace resip

// StackLog(LogLevel::Warning, "bad header " << resip::Log::escapeCrLf(value));
#define StackLog(level_, expr_)                                                                                      \
   do                                                                                                                \
   {                                                                                                                 \
      const int resipLogLevel_ = (level_);                                                                           \
      if (::resip::stackLogLevelEnabled(resipLogLevel_))                                                             \
      {                                                                                                              \
         ::resip::Data resipLogText_;                                                                                \
         {                                                                                                           \
            ::resip::DataStream resipLogStream_(resipLogText_);                                                      \
            resipLogStream_ << expr_;                                                                                \
         }                                                                                                           \
         ::resip::Log::emit(resipLogLevel_, __FILE__, __LINE__, resipLogText_);                                      \
      }                                                                                                              \
   } while (false)
