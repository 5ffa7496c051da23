/*
 * Formats a log line with its source position and passes it to the registered callback, and
 * escapes line breaks in outside text.
 */
#include "resip/rutil/Log.hxx"

#include "resip/rutil/SourceFile.hxx"

namespace resip
{

// Lines of level 2 and above are built until the logger sets its threshold.
std::atomic<int> Log::sThreshold{2};
std::atomic<Log::Callback> Log::sCallback{nullptr};

void Log::emit(int lvl, const char* file, int line, const Data& text)
{
   // Loaded once, so the null check and the call use the same pointer.
   const Callback cb = callback();
   if (!cb) return;
   std::string out;
   const std::string_view base = sourceBaseName(file ? file : "");
   // The 16 covers five punctuation characters and up to eleven for the number.
   out.reserve(text.size() + base.size() + 16);
   out += '(';
   out += base;
   out += ':';
   out += std::to_string(line);
   out += "): ";
   out += text.view();
   cb(lvl, out);
}

Data Log::escapeCrLf(const Data& outsideText)
{
   std::string out;
   out.reserve(outsideText.size());
   for (char c : outsideText.view())
   {
      if (c == '\r') out += "\\r";
      else if (c == '\n') out += "\\n";
      else out += c;
   }
   return Data(std::move(out));
}

} // namespace resip
