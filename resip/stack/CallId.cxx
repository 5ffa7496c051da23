#include "resip/stack/CallId.hxx"

#include "resip/rutil/Log.hxx"

#include <algorithm>
#include <ostream>

namespace resip
{

namespace
{
bool isWordChar(char c)
{
   const auto u = static_cast<unsigned char>(c);
   return u > 0x20 && u != 0x7f && c != ';';
}
} // namespace

void CallId::parse(ParseBuffer& pb)
{
   CallId parsed;
   pb.skipLWS();
   const std::size_t start = pb.position();
   pb.skipWhile(isWordChar);
   parsed.mValue = pb.data(start);
   if (parsed.mValue.empty()) pb.fail(__FILE__, __LINE__, "expected a Call-ID");
   parsed.mParams.parse(pb);
   pb.skipLWS();
   if (!pb.eof()) pb.fail(__FILE__, __LINE__, "unexpected text after the Call-ID");
   *this = std::move(parsed);
}

void CallId::encode(std::ostream& os) const
{
   os << mValue;
   mParams.encode(os);
}

void CallId::setValue(const Data& value)
{
   if (value.empty() || !std::all_of(value.view().begin(), value.view().end(), isWordChar))
   {
      throw ParseException("not a Call-ID: \"" + Log::escapeCrLf(value) + "\"", "Call-ID", __FILE__, __LINE__);
   }
   mValue = value;
}

std::ostream& operator<<(std::ostream& os, const CallId& callId)
{
   callId.encode(os);
   return os;
}

} // namespace resip
