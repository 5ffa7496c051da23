#include "resip/stack/Mime.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{

Mime::Mime(const Data& type, const Data& subType) : mType(type), mSubType(subType)
{
   if (!SipGrammar::isToken(type) || !SipGrammar::isToken(subType))
   {
      throw ParseException("media type parts must be tokens: \"" + Log::escapeCrLf(type) + "/" +
                              Log::escapeCrLf(subType) + "\"",
                           "media type", __FILE__, __LINE__);
   }
}

Mime Mime::fromText(const Data& text)
{
   ParseBuffer pb(text, "media type");
   Mime m;
   m.parse(pb);
   pb.skipLWS();
   if (!pb.eof()) pb.fail("unexpected text after the media type");
   return m;
}

void Mime::parse(ParseBuffer& pb)
{
   Mime parsed;
   pb.skipLWS();
   std::size_t start = pb.position();
   pb.skipWhile(SipGrammar::isTokenChar);
   parsed.mType.assign(pb.viewFrom(start));
   if (parsed.mType.empty()) pb.fail("expected a media type");
   pb.skipLWS();
   pb.skipChar('/');
   pb.skipLWS();
   start = pb.position();
   pb.skipWhile(SipGrammar::isTokenChar);
   parsed.mSubType.assign(pb.viewFrom(start));
   if (parsed.mSubType.empty()) pb.fail("expected a media subtype");
   parsed.mParams.parse(pb);
   // Only a complete parse replaces the current value.
   *this = std::move(parsed);
}

void Mime::encode(std::ostream& os) const
{
   os << mType << '/' << mSubType << mParams;
}

Data Mime::encoded() const
{
   return encodeToData(*this);
}

std::ostream& operator<<(std::ostream& os, const Mime& mime)
{
   mime.encode(os);
   return os;
}

} // namespace resip
