// libFuzzer target: any bytes as a URI and as a name-addr; whatever parses
// encodes to text that parses back to an equal value and the same text.
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/Uri.hxx"

#include <cstdint>
#include <string_view>

using namespace resip;

namespace
{

void check(bool ok)
{
   if (!ok) __builtin_trap();
}

void uri(const Data& text)
{
   Uri u;
   try
   {
      u = Uri(text);
   }
   catch (const ParseException&)
   {
      return;
   }
   (void)u.getAor();
   try
   {
      (void)u.embedded().encoded();
   }
   catch (const ParseException&)
   {
   }
   const Data once = u.toString();
   const Uri back(once);
   check(back == u);
   check(back.toString() == once);
}

void nameAddr(const Data& text)
{
   NameAddr na;
   try
   {
      na = NameAddr(text);
   }
   catch (const ParseException&)
   {
      return;
   }
   const Data once = na.toString();
   const NameAddr back(once);
   check(back.toString() == once);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
   const Data text(reinterpret_cast<const char*>(data), size);
   uri(text);
   nameAddr(text);
   return 0;
}
