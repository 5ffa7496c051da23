#include "resip/stack/NameAddr.hxx"

#include "resip/stack/SipGrammar.hxx"

#include <cstring>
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
   // Parsed in place: after a failure the value is unspecified (but valid).
   mDisplayName.clear();
   mAllContacts = false;
   if (!mParams.empty()) mParams.clear();
   pb.skipLWS();
   if (pb.lookingAt('*'))
   {
      pb.skipChar();
      pb.skipLWS();
      if (!pb.eof()) pb.fail("unexpected text after '*'");
      mAllContacts = true;
      mUri = Uri();
      return;
   }

   bool angle = false;
   if (pb.lookingAt('"'))
   {
      pb.skipChar();
      const std::size_t start = pb.position();
      // The usual name holds no quoted-pair: its closing quote is the first
      // one. Otherwise (or without a closing quote) the walk that knows them.
      const std::string_view rest = pb.restView();
      const auto* quote = static_cast<const char*>(std::memchr(rest.data(), '"', rest.size()));
      const std::size_t plain = quote ? static_cast<std::size_t>(quote - rest.data()) : rest.size();
      const bool pairs = std::memchr(rest.data(), '\\', plain) != nullptr;
      if (quote && !pairs) pb.reset(start + plain);
      else pb.skipToEndQuote();
      mDisplayName.parsed(pb, pb.viewFrom(start), pairs ? EscapedText::Escapes::Backslash : EscapedText::Escapes::None);
      pb.skipChar('"');
      pb.skipLWS();
      if (!pb.lookingAt('<')) pb.fail("expected '<' after the display name");
      angle = true;
   }
   else
   {
      // An unquoted display name runs up to '<'; without one, this is a bare
      // URI. Most values open with the '<' itself: no search then.
      const std::string_view rest = pb.restView();
      const std::size_t lt = !rest.empty() && rest[0] == '<' ? 0 : rest.find('<');
      if (lt == 0)
      {
         angle = true;
      }
      else if (lt != std::string_view::npos)
      {
         const std::size_t start = pb.position();
         pb.reset(start + lt);
         const std::string_view display = SipGrammar::trimmed(pb.viewFrom(start));
         for (char c : display)
         {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f) pb.fail("control byte in the display name");
         }
         mDisplayName.parsed(pb, display, EscapedText::Escapes::None);
         angle = true;
      }
   }

   std::string_view uriText;
   if (angle)
   {
      pb.skipChar('<');
      pb.skipLWS();
      const std::string_view rest = pb.restView();
      const auto* gt = static_cast<const char*>(std::memchr(rest.data(), '>', rest.size()));
      if (!gt)
      {
         pb.skipToEnd();
         pb.fail("expected '>'");
      }
      const std::size_t length = static_cast<std::size_t>(gt - rest.data());
      uriText = SipGrammar::trimmed(rest.substr(0, length));
      pb.reset(pb.position() + length + 1);
   }
   else
   {
      const std::size_t start = pb.position();
      pb.skipWhile([](char c) { return c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
      uriText = pb.viewFrom(start);
   }
   static const Data kUriContext("Uri");
   ParseBuffer inner(uriText.data(), uriText.size(), ParseBuffer::KeptContext{kUriContext});
   // The URI's parameters live as long as the header's: same memory.
   inner.useArena(pb.arena());
   mUri.parse(inner);
   // Most name-addrs end here: the list is asked only when one follows.
   pb.skipLWS();
   if (pb.lookingAt(';')) mParams.parse(pb);
   pb.skipLWS();
   if (!pb.eof()) pb.fail("unexpected text after the address");
}

void NameAddr::encode(std::ostream& os) const
{
   if (mAllContacts)
   {
      os << '*';
      mParams.encode(os);
      return;
   }
   // A name that would lose every byte to the encoder is left out.
   if (mDisplayName.decodedView().find_first_not_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
   {
      SipGrammar::encodeQuoted(os, mDisplayName.data());
      os << ' ';
   }
   os << '<';
   mUri.encode(os);
   os << '>';
   mParams.encode(os);
}

Data NameAddr::toString() const
{
   return encodeToData(*this);
}

std::ostream& operator<<(std::ostream& os, const NameAddr& na)
{
   na.encode(os);
   return os;
}

} // namespace resip
