#include "resip/stack/NameAddr.hxx"

#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{


NameAddr::NameAddr(const Data& text)
{
   ParseBuffer pb(text, "NameAddr");
   parse(pb);
}

void NameAddr::parse(ParseBuffer& pb)
{
   NameAddr parsed;
   pb.skipLWS();
   if (pb.lookingAt('*'))
   {
      pb.skipChar();
      pb.skipLWS();
      if (!pb.eof()) pb.fail(__FILE__, __LINE__, "unexpected text after '*'");
      parsed.mAllContacts = true;
      *this = std::move(parsed);
      return;
   }

   bool angle = false;
   if (pb.lookingAt('"'))
   {
      pb.skipChar();
      const std::size_t start = pb.position();
      pb.skipToEndQuote();
      parsed.mDisplayName = SipGrammar::unescapeQuoted(pb.data(start).view());
      pb.skipChar('"');
      pb.skipLWS();
      if (!pb.lookingAt('<')) pb.fail(__FILE__, __LINE__, "expected '<' after the display name");
      angle = true;
   }
   else
   {
      // An unquoted display name runs up to '<'; without one, this is a bare URI.
      const std::size_t start = pb.position();
      ParseBuffer probe(pb);
      if (probe.skipToChar('<'))
      {
         pb.reset(probe.position());
         parsed.mDisplayName = SipGrammar::trimmed(pb.data(start));
         angle = true;
      }
   }

   if (angle)
   {
      pb.skipChar('<');
      pb.skipLWS();
      const std::size_t start = pb.position();
      if (!pb.skipToChar('>')) pb.fail(__FILE__, __LINE__, "expected '>'");
      const Data text = SipGrammar::trimmed(pb.data(start));
      ParseBuffer inner(text, "Uri");
      parsed.mUri.parse(inner);
      pb.skipChar('>');
   }
   else
   {
      const std::size_t start = pb.position();
      pb.skipWhile([](char c) { return c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
      const Data text = pb.data(start);
      ParseBuffer inner(text, "Uri");
      parsed.mUri.parse(inner);
   }
   parsed.mParams.parse(pb);
   pb.skipLWS();
   if (!pb.eof()) pb.fail(__FILE__, __LINE__, "unexpected text after the address");
   *this = std::move(parsed);
}

void NameAddr::encode(std::ostream& os) const
{
   if (mAllContacts)
   {
      os << '*';
      mParams.encode(os);
      return;
   }
   if (!mDisplayName.empty())
   {
      SipGrammar::encodeQuoted(os, mDisplayName);
      os << ' ';
   }
   os << '<';
   mUri.encode(os);
   os << '>';
   mParams.encode(os);
}

Data NameAddr::toString() const
{
   Data out;
   {
      DataStream ds(out);
      encode(ds);
   }
   return out;
}

std::ostream& operator<<(std::ostream& os, const NameAddr& na)
{
   na.encode(os);
   return os;
}

} // namespace resip
