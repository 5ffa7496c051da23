#pragma once

#include "resip/rutil/ByteScan.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/ParsedText.hxx"
#include "resip/stack/ParserCategory.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iosfwd>
#include <string_view>

namespace resip
{

template <class T>
class ParserContainer;

// A token with header parameters: Event, Subscription-State, Refer-Sub,
// Content-Disposition, and the items of Allow, Supported, Require ...
class Token : public ParserCategory
{
   public:
      // Not defaulted: a value made in place would be zeroed first.
      Token() {}
      // Throws ParseException unless the text is a token.
      explicit Token(const Data& value) { setValue(value); }

      void parse(ParseBuffer& pb);
      void encode(std::ostream& os) const;

      const Data& value() const { return mValue.data(); }
      void setValue(const Data& value);

      // Token values compare ignoring case (option tags, event packages are
      // compared exactly by some callers: use value() for that).
      // Holds no heap memory (as parsed in its message): may go with the
      // message's arena without its destructor.
      bool ownsNothing() const { return mValue.ownsNothing() && paramsOwnNothing(); }

      friend bool operator==(const Token& a, const Token& b) { return a.value().isEqualNoCase(b.value()); }

      // Hands the bare token items at the front of a comma list line
      // ("INVITE, ACK ,BYE") to `take`, one by one, and returns the rest of
      // the line from the first item that is more (parameters, quotes ...),
      // for the general split. Each item ends where its token does: no
      // split before the parse. Reads on past the line's end to the first
      // byte that is neither a token byte nor a blank: only for kept text,
      // which zeros end.
      template <class Take>
      static std::string_view takeBareItems(std::string_view line, Take&& take)
      {
         const char* p = line.data();
         const char* const end = p + line.size();
         const auto skipBlanks = [end](const char* at) {
            while (SipGrammar::isBlank(*at)) ++at;
            return std::min(at, end);
         };
         while (p < end)
         {
            const char* const item = p;
            const char* const begin = skipBlanks(p);
            // Bytes after the line never count.
            const char* const tokenEnd = std::min(tokenRunEnd(begin), end);
            p = tokenEnd;
            // Most tokens end at their comma.
            if (p < end && *p != ',')
            {
               p = skipBlanks(p);
               if (p < end && *p != ',') return std::string_view(item, static_cast<std::size_t>(end - item));
            }
            if (tokenEnd != begin) take(std::string_view(begin, static_cast<std::size_t>(tokenEnd - begin)));
            ++p;
         }
         return std::string_view(end, 0);
      }

   private:
      friend class ParserContainer<Token>;
      // The first byte from `p` on that is not a token byte. Reads whole
      // 16-byte words (kept text only): most bytes are letters, digits, '-'
      // or '.', told apart sixteen at a time; a rarer token byte goes on.
      [[gnu::always_inline]] static const char* tokenRunEnd(const char* p)
      {
#if defined(__SSE2__)
         using namespace bytescan;
         for (;;)
         {
            const unsigned others = bits(wordBytes(load16(p))) ^ 0xFFFFu;
            if (others == 0)
            {
               p += 16;
               continue;
            }
            p += std::countr_zero(others);
            if (!SipGrammar::isTokenChar(*p)) return p;
            ++p;
         }
#else
         while (SipGrammar::isTokenChar(*p)) ++p;
         return p;
#endif
      }

      // A bare token read in its message's text: viewed there, as parse()
      // does.
      void viewParsed(std::string_view text) { mValue.setView(text); }

      // Anything but a bare token parsed in its message.
      [[gnu::noinline]] void parseWithParams(ParseBuffer& pb);

      ParsedText mValue;
};

std::ostream& operator<<(std::ostream& os, const Token& token);

} // namespace resip
