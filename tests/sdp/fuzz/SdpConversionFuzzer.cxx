// Peer SDP through the stack's parser into the SDP model, and the same bytes
// as an engine candidate text. Malformed input may only raise the stack's
// ParseException, whose text must never carry an SDES key of the input.
#include <cctype>
#include <string>
#include "resip/rutil/Log.hxx"
#include "resip/rutil/ParseException.hxx"
#include "resip/stack/SdpContents.hxx"
#include "sdp/SdpConverter.hxx"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

using resip::Data;
using resip::SdpContents;
using sdpcontainer::SdpConverter;

namespace
{

void check(bool ok, const char* what)
{
   if (ok) return;
   std::fprintf(stderr, "fuzz check failed: %s\n", what);
   std::abort();
}

// A piece of an inline key of an "a=crypto:" line, long enough not to match
// by chance, that the input holds nowhere else (a peer may copy a key's text
// into other lines, and those may be quoted).
// Error texts quote the parsed text as `near "..."`, with \xHH, \r, \n, \t,
// \" and \\ escapes: the quote is undone and taken apart from the rest, so
// escape letters and the closing quote next to quoted text are not taken
// for part of a key.
std::string unescaped(std::string_view text)
{
   std::string out;
   for (std::size_t i = 0; i < text.size(); ++i)
   {
      if (text[i] != '\\' || i + 1 >= text.size())
      {
         out.push_back(text[i]);
         continue;
      }
      const char next = text[i + 1];
      if (next == 'x' && i + 3 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
          std::isxdigit(static_cast<unsigned char>(text[i + 3])))
      {
         out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16)));
         i += 3;
         continue;
      }
      out.push_back(next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : next);
      ++i;
   }
   return out;
}

std::vector<std::string> quotedParts(std::string_view message)
{
   const std::size_t at = message.rfind(" near \"");
   if (at == std::string_view::npos || message.size() < at + 8 || message.back() != '"')
      return {std::string(message)};
   return {std::string(message.substr(0, at)), unescaped(message.substr(at + 7, message.size() - at - 8))};
}

bool quotesAKey(std::string_view escapedMessage, std::string_view rawInput)
{
   const std::vector<std::string> parts = quotedParts(escapedMessage);
   // The stack's SDP values carry no NUL bytes: text around them is quoted
   // joined up.
   std::string joined(rawInput);
   joined.erase(std::remove(joined.begin(), joined.end(), '\0'), joined.end());
   const std::string_view input = joined;
   for (std::size_t line = input.find("a=crypto:"); line != std::string_view::npos;
        line = input.find("a=crypto:", line + 1))
   {
      const std::size_t lineEnd = std::min(input.find_first_of("\r\n", line), input.size());
      const std::string_view text = input.substr(line, lineEnd - line);
      for (std::size_t at = text.find("inline:"); at != std::string_view::npos; at = text.find("inline:", at + 1))
      {
         const std::string_view rest = text.substr(at + 7);
         const std::string_view key = rest.substr(0, rest.find_first_of("|; \t"));
         for (std::size_t i = 0; i + 10 <= key.size(); ++i)
         {
            const std::string_view piece = key.substr(i, 10);
            if (std::none_of(parts.begin(), parts.end(),
                             [&](const std::string& part) { return part.find(piece) != std::string::npos; }))
               continue;
            const std::size_t first = input.find(piece);
            const bool elsewhere = first < line || input.find(piece, lineEnd) != std::string_view::npos;
            if (!elsewhere) return true;
         }
      }
   }
   return false;
}

void convertBody(const Data& raw)
{
   const SdpContents body(raw);
   std::size_t sections = 0;
   try
   {
      sections = body.session().media().size();
   }
   catch (const resip::ParseException&)
   {
      return; // the stack refuses it before any conversion
   }
   try
   {
      const auto sdp = SdpConverter::createSdpFromSdpContents(body);
      check(sdp->mediaLines().size() == sections, "one line per media section");
      for (const auto& line : sdp->mediaLines())
      {
         check(line->potentialMediaViews().size() <= SdpConverter::MaxPotentialViews, "views bounded");
         for (const auto& c : line->connections()) check(c.port <= 65535, "RTP port in range");
         for (const auto& c : line->rtcpConnections()) check(c.port <= 65535, "RTCP port in range");
      }
   }
   catch (const resip::ParseException& e)
   {
      check(!quotesAKey(e.what(), raw.view()), "exception quotes a key");
   }
   check(body.getBodyData() == raw, "conversion changed the body");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   resip::Log::setLevel(5);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
   const Data raw(reinterpret_cast<const char*>(data), size);
   convertBody(raw);

   sdpcontainer::SdpCandidate candidate;
   try
   {
      SdpConverter::parseCandidateValue(raw.c_str(), raw.size(), candidate);
   }
   catch (const resip::ParseException&)
   {
   }
   try
   {
      SdpConverter::parseCryptoAttribute(raw);
   }
   catch (const resip::ParseException& e)
   {
      check(!quotesAKey(e.what(), "a=crypto:" + raw.str()), "crypto exception quotes a key");
   }
   return 0;
}
