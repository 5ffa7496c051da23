#include "resip/stack/NameAddr.hxx"

#include "resip/rutil/ByteScan.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <cstring>
#include <ostream>

namespace resip
{

namespace
{
bool isControl(char c)
{
   const auto u = static_cast<unsigned char>(c);
   return (u < 0x20 && c != '\t') || u == 0x7f;
}

// The first byte in [p, end) that `stop` stops on, or end; `marks` marks the
// same bytes sixteen at a time. Only [lo, end) is read.
template <class Marks, class Stop>
[[gnu::always_inline]] inline const char* findFirst(const char* lo, const char* p, const char* end, Marks marks, Stop stop)
{
#if defined(__SSE2__)
   auto bits = [&marks](const char* at) { return bytescan::bits(marks(bytescan::load16(at))); };
   if (const char* at = bytescan::firstMarked(lo, p, end, bits)) return at;
#else
   (void)lo;
   (void)marks;
#endif
   while (p < end && !stop(*p)) ++p;
   return p;
}

// The first of the bytes a or b in [p, end), or end.
[[gnu::always_inline]] inline const char* findEither(const char* lo, const char* p, const char* end, char a, char b)
{
#if defined(__SSE2__)
   auto marks = [a, b](bytescan::Block v) { return bytescan::equal(v, a) | bytescan::equal(v, b); };
#else
   int marks = 0;
#endif
   return findFirst(lo, p, end, marks, [a, b](char c) { return c == a || c == b; });
}

// The first '<' or control byte (HT aside) in [p, end), or end: an unquoted
// name is checked for control bytes in the same pass that finds its end.
[[gnu::always_inline]] inline const char* findOpenOrControl(const char* lo, const char* p, const char* end)
{
#if defined(__SSE2__)
   auto marks = [](bytescan::Block v) {
      using namespace bytescan;
      return anyOf<'<', 0x7f>(v) | butNot(controls(v), equal(v, '\t'));
   };
#else
   int marks = 0;
#endif
   return findFirst(lo, p, end, marks, [](char c) { return c == '<' || isControl(c); });
}

// The usual value on local pointers: `<uri>`, `"Name" <uri>` or
// `Name <uri>`, no blank at either end of the URI, no quoted-pair and no
// line break before the '<'. False for anything else, which the general
// walk then reads (to the same result, or its failure).
struct UsualShape
{
      std::string_view display;
      bool hasDisplay = false;
      std::string_view uri;
      const char* after = nullptr; // past the '>'
};

[[gnu::always_inline]] inline bool usualShape(const char* lo, const char* begin, const char* end, UsualShape& out)
{
   if (begin == end) return false;
   const char* open = begin;
   if (*begin == '"')
   {
      const char* const quote = findEither(lo, begin + 1, end, '"', '\\');
      if (quote == end || *quote != '"') return false;
      out.display = std::string_view(begin + 1, static_cast<std::size_t>(quote - begin - 1));
      out.hasDisplay = true;
      open = quote + 1;
      while (open < end && SipGrammar::isBlank(*open)) ++open;
      if (open == end || *open != '<') return false;
   }
   else if (*begin != '<')
   {
      if (ParseBuffer::startsLWS(*begin) || *begin == '*') return false;
      open = findOpenOrControl(lo, begin, end);
      if (open == end || *open != '<') return false;
      out.display = SipGrammar::trimmed(std::string_view(begin, static_cast<std::size_t>(open - begin)));
      out.hasDisplay = true;
   }
   const char* const uri = open + 1;
   const char* const gt = findEither(lo, uri, end, '>', '>');
   if (gt == end || gt == uri || ParseBuffer::startsLWS(*uri) || SipGrammar::isBlank(gt[-1])) return false;
   out.uri = std::string_view(uri, static_cast<std::size_t>(gt - uri));
   out.after = gt + 1;
   return true;
}
} // namespace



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
   const std::size_t begin = pb.position();
   const std::string_view text = pb.restView();
   std::string_view uriText;
   UsualShape usual;
   if (usualShape(text.data() - begin, text.data(), text.data() + text.size(), usual))
   {
      if (usual.hasDisplay) mDisplayName.parsed(pb, usual.display, EscapedText::Escapes::None);
      pb.reset(begin + static_cast<std::size_t>(usual.after - text.data()));
      uriText = usual.uri;
   }
   else
   {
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
               if (isControl(c)) pb.fail("control byte in the display name");
            }
            mDisplayName.parsed(pb, display, EscapedText::Escapes::None);
            angle = true;
         }
      }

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
