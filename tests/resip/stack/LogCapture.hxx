/*
 * Captures log lines by installing a static callback that stores each line with its level, for
 * later searches by text. The constructor saves the old level and callback, and the destructor
 * puts them back. The stored lines are static and shared by all instances, and each new capture
 * empties them.
 */
#pragma once

#include "resip/rutil/Log.hxx"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace resip::test
{

// Collects the stack's log lines while it lives (any thread).
class LogCapture
{
   public:
      explicit LogCapture(int threshold = 0) : mOldLevel(Log::level()), mOldCallback(Log::callback())
      {
         lines().clear();
         Log::setLevel(threshold);
         Log::setCallback(&record);
      }
      ~LogCapture()
      {
         Log::setCallback(mOldCallback);
         Log::setLevel(mOldLevel);
      }

      // Whether a line of `level` contains `text`.
      bool has(int level, const std::string& text) const
      {
         std::lock_guard<std::mutex> lock(mutex());
         for (const auto& [l, line] : lines())
         {
            if (l == level && line.find(text) != std::string::npos) return true;
         }
         return false;
      }
      std::size_t count(const std::string& text) const
      {
         std::lock_guard<std::mutex> lock(mutex());
         std::size_t n = 0;
         // Adds 1 for each line that contains the text, however often it occurs there.
         for (const auto& entry : lines()) n += entry.second.find(text) != std::string::npos;
         return n;
      }

   private:
      static std::mutex& mutex()
      {
         static std::mutex m;
         return m;
      }
      // A static local needs no definition in a source file, so the header is enough on its own.
      static std::vector<std::pair<int, std::string>>& lines()
      {
         static std::vector<std::pair<int, std::string>> l;
         return l;
      }
      // Static because the callback is installed without an object, which is why the lines cannot
      // be a member.
      static void record(int level, const std::string& text)
      {
         std::lock_guard<std::mutex> lock(mutex());
         lines().emplace_back(level, text);
      }

      int mOldLevel;
      Log::Callback mOldCallback;
};

} // namespace resip::test
