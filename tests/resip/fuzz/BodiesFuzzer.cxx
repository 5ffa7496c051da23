// DTMF relay and multipart bodies: the first input line is the Content-Type,
// the rest the body. Parse, walk the parts, encode, and a multipart model
// must read back with the same shape.
#include "FuzzSupport.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/DtmfPayloadContents.hxx"
#include "resip/stack/MultipartMixedContents.hxx"

#include <cstddef>
#include <cstdint>

using resip::Contents;
using resip::Data;
using resip::Mime;
using resip::MultipartMixedContents;

namespace
{

// The sum means nothing in itself: it gives every value read a use. Nested multiparts are followed
// by recursion, and each part adds its body size and its header count.
std::size_t walk(const Contents& body)
{
   std::size_t n = body.getBodyData().size();
   if (const auto* multi = dynamic_cast<const MultipartMixedContents*>(&body))
   {
      for (const auto& part : multi->parts()) n += walk(part.contents()) + part.headers().size();
   }
   if (const auto* dtmf = dynamic_cast<const resip::DtmfPayloadContents*>(&body))
   {
      n += static_cast<std::size_t>(dtmf->getEventCode() + dtmf->getButton() + dtmf->getDuration());
   }
   return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   resip::Log::setLevel(5);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
   const Data input(reinterpret_cast<const char*>(data), size);
   const std::size_t eol = input.find("\n");
   // Without a line feed there is no body to test. For "a/b\nxyz" the type text is "a/b" and the
   // body "xyz"; a CR before the line feed stays in the type text.
   if (eol == Data::npos) return 0;
   Mime type;
   try
   {
      type = Mime::fromText(input.substr(0, eol));
   }
   catch (const resip::ParseException&)
   {
      // Only a bad Content-Type may throw. The calls from here on are outside the try block, so an
      // exception from them ends the run as a finding.
      return 0;
   }
   const Data raw = input.substr(eol + 1);

   const auto body = Contents::createContents(type, raw);
   // Compared before the walk, so the bytes are checked ahead of any access to the parts.
   fuzzCheck(body->getBodyData() == raw, "received bytes changed");
   walk(*body);

   auto* multi = dynamic_cast<MultipartMixedContents*>(body.get());
   if (!multi) return 0;
   const std::size_t parts = multi->parts().size();
   const Data encoded = multi->getBodyData();
   // The same type is used again because its boundary parameter is what separates the parts in the
   // encoded text.
   const auto again = Contents::createContents(type, encoded);
   const auto* back = dynamic_cast<const MultipartMixedContents*>(again.get());
   fuzzCheck(back != nullptr, "own encoding does not parse");
   fuzzCheck(back->parts().size() == parts, "part count changed");
   fuzzCheck(back->getBodyData() == encoded, "received bytes changed");
   return 0;
}
