// Peer SDP through the stack's parser into the SDP model, and the same bytes
// as an engine candidate text. Malformed input may only raise the stack's
// ParseException, whose text must never carry an SDES key of the input.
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
bool quotesAKey(std::string_view message, std::string_view input)
{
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
            if (message.find(piece) == std::string_view::npos) continue;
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
