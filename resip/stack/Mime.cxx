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

namespace
{
const char* tokenEnd(const char* p, const char* end)
{
   while (p < end && SipGrammar::isTokenChar(*p)) ++p;
   return p;
}

// Nearly every value starts "type/subtype" without blanks: read on local
// pointers, the cursor left after the subtype as the general walk leaves
// it. False, the cursor unmoved, for anything else.
bool plainTypes(ParseBuffer& pb, std::string_view& type, std::string_view& subType)
{
   const std::string_view rest = pb.restView();
   const char* const begin = rest.data();
   const char* const end = begin + rest.size();
   const char* const slash = tokenEnd(begin, end);
   if (slash == begin || slash == end || *slash != '/') return false;
   const char* const sub = slash + 1;
   const char* const subEnd = tokenEnd(sub, end);
   if (subEnd == sub) return false;
   type = std::string_view(begin, static_cast<std::size_t>(slash - begin));
   subType = std::string_view(sub, static_cast<std::size_t>(subEnd - sub));
   pb.reset(pb.position() + static_cast<std::size_t>(subEnd - begin));
   return true;
}
} // namespace

void Mime::parse(ParseBuffer& pb)
{
   // Only a complete parse replaces the current value: the parts are read
   // first, then the parameters.
   std::string_view type;
   std::string_view subType;
   if (!plainTypes(pb, type, subType))
   {
      pb.skipLWS();
      std::size_t start = pb.position();
      if (pb.skipWhile(SipGrammar::isTokenChar) == 0) pb.fail("expected a media type");
      type = pb.viewFrom(start);
      pb.skipLWS();
      pb.skipChar('/');
      pb.skipLWS();
      start = pb.position();
      if (pb.skipWhile(SipGrammar::isTokenChar) == 0) pb.fail("expected a media subtype");
      subType = pb.viewFrom(start);
   }
   if (!pb.eof() && mParams.empty())
   {
      // The usual fresh value parses in place (in a message, its parameters
      // then view the text); a failure leaves it empty as it was.
      try
      {
         mParams.parse(pb);
      }
      catch (...)
      {
         mParams.clear();
         throw;
      }
   }
   else if (!pb.eof())
   {
      ParameterList params(ParameterList::Style::Header);
      params.parse(pb);
      mParams = std::move(params);
   }
   else if (!mParams.empty())
   {
      mParams.clear();
   }
   mType.parsed(pb, type);
   mSubType.parsed(pb, subType);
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
