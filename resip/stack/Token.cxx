#include "resip/stack/Token.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{

namespace
{
void requireEnd(ParseBuffer& pb)
{
   pb.skipLWS();
   if (!pb.eof()) pb.fail("unexpected text after the token");
}
} // namespace

void Token::parse(ParseBuffer& pb)
{
   // Most list items are a bare token after at most one blank (" timer"),
   // parsed in the message: a straight line without calls for them.
   const std::string_view rest = pb.restView();
   const char* begin = rest.data();
   const char* const end = begin + rest.size();
   if (begin < end && *begin == ' ') ++begin;
   const char* p = begin;
   while (end - p >= 4 && SipGrammar::isTokenChar(p[0]) && SipGrammar::isTokenChar(p[1]) &&
          SipGrammar::isTokenChar(p[2]) && SipGrammar::isTokenChar(p[3]))
   {
      p += 4;
   }
   while (p < end && SipGrammar::isTokenChar(*p)) ++p;
   // Event and Subscription-State values ("refer;id=7") go on to their
   // parameters right at the token's end, without a second walk over it.
   if (p != begin && pb.arena() && mParams.empty() && (p == end || *p == ';'))
   {
      mValue.setView(std::string_view(begin, static_cast<std::size_t>(p - begin)));
      if (p == end)
      {
         pb.skipToEnd();
         return;
      }
      pb.reset(pb.position() + static_cast<std::size_t>(p - rest.data()));
      mParams.parse(pb);
      requireEnd(pb);
      return;
   }
   parseWithParams(pb);
}

void Token::parseWithParams(ParseBuffer& pb)
{
   // Parsed in place: after a failure the value is unspecified (but valid).
   mParams.clear();
   pb.skipLWS();
   const std::size_t start = pb.position();
   if (pb.skipWhile(SipGrammar::isTokenChar) == 0) pb.fail("expected a token");
   mValue.parsed(pb, pb.viewFrom(start));
   mParams.parse(pb);
   requireEnd(pb);
}

void Token::encode(std::ostream& os) const
{
   os << mValue;
   mParams.encode(os);
}

void Token::setValue(const Data& value)
{
   SipGrammar::requireToken(value, "not a token", "token");
   mValue.set(value);
}

std::ostream& operator<<(std::ostream& os, const Token& token)
{
   token.encode(os);
   return os;
}

} // namespace resip
