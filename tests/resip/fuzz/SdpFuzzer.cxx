// SDP body: parse, typed access as the call layer does it, codec build on
// every section, encode; and the encoding must be stable when parsed again.
#include "FuzzSupport.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/SdpContents.hxx"

#include <cstddef>
#include <cstdint>

using resip::Data;
using resip::SdpContents;

namespace
{

void touch(const SdpContents::Session& s)
{
   std::size_t n = s.origin().getAddress().size() + s.getValues("group").size();
   for (const auto& m : s.media())
   {
      n += m.getConnections().size() + m.getValues("rtcp-fb").size() + m.exists("crypto");
      for (const auto& c : m.codecs())
      {
         n += c.feedbackValues().size() + c.parameters().size();
         n += (c == SdpContents::Session::Codec::TelephoneEvent);
      }
   }
   fuzzCheck(n != static_cast<std::size_t>(-1), "unreachable");
}

// Our own output must always parse; an exception here ends the run.
Data reencode(const Data& text, bool buildCodecs)
{
   SdpContents sdp(text);
   SdpContents::Session& s = sdp.session();
   if (buildCodecs)
   {
      for (auto& m : s.media()) m.buildCodecList();
   }
   return sdp.getBodyData();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   resip::Log::setLevel(5); // build no log text
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
   const Data raw(reinterpret_cast<const char*>(data), size);
   try
   {
      const SdpContents sdp(raw);
      touch(sdp.session());
      fuzzCheck(sdp.getBodyData() == raw, "const access changed the encoding");
   }
   catch (const resip::ParseException&)
   {
      return 0;
   }

   const Data once = reencode(raw, false);
   fuzzCheck(reencode(once, false) == once, "encoding not stable");

   // Codecs fall back to session-level fmtp and rtcp-fb when a section has
   // none of its own, so the first build may still pick some up: stable from
   // the second round on.
   const Data built = reencode(reencode(raw, true), true);
   fuzzCheck(reencode(built, true) == built, "built encoding not stable");
   return 0;
}
