/*
 * Reads and writes a scheme followed by either parameters or free text. parse() tries the
 * parameter list first and falls back to text for schemes other than Digest, so it fills at most
 * one of mParams and mValue. encode() writes the parameters if there are some, else the text.
 */
#include "resip/stack/Auth.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{

Auth::Auth() : ParserCategory(ParameterList::Style::Auth), mScheme(ParsedText::Literal{"Digest"})
{
}

void Auth::parse(ParseBuffer& pb)
{
   // Parsed in place: after a failure the value is unspecified (but valid).
   Auth& parsed = *this;
   if (!mValue.empty()) mValue.clear();
   if (!mParams.empty()) mParams.clear();
   pb.skipLWS();
   parsed.mScheme.parsed(pb, SipGrammar::parseToken(pb, "expected an auth scheme"));
   pb.skipLWS();
   const std::size_t rest = pb.position();
   try
   {
      parsed.mParams.parse(pb);
      pb.skipLWS();
      if (!pb.eof()) pb.fail("unexpected text in auth parameters");
   }
   catch (const ParseException&)
   {
      // Other schemes drop what the list parser stored and rewind to the text's start, so mValue
      // gets all of it.
      if (parsed.scheme().isEqualNoCase("Digest")) throw;
      parsed.mParams.clear();
      pb.reset(rest);
      const std::size_t valueStart = pb.position();
      pb.skipToEnd();
      parsed.mValue = SipGrammar::trimmed(pb.data(valueStart));
   }
}

void Auth::encode(std::ostream& os) const
{
   os << mScheme;
   if (!mParams.empty())
   {
      os << ' ';
      mParams.encode(os);
   }
   else if (!mValue.empty())
   {
      os << ' ' << mValue;
   }
}

void Auth::setScheme(const Data& scheme)
{
   // Checked before the assignment, so a refused scheme leaves the old one.
   SipGrammar::requireToken(scheme, "auth scheme is not a token", "Auth");
   mScheme.set(scheme);
}

std::ostream& operator<<(std::ostream& os, const Auth& auth)
{
   auth.encode(os);
   return os;
}

} // namespace resip
