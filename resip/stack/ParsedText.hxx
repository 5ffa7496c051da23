#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"

#include <cstdint>
#include <ostream>
#include <string_view>
#include <utility>

namespace resip
{

// The text has no heap block: it sits in the object (empty or short).
inline bool ownsNoMemory(const Data& text)
{
   const auto at = reinterpret_cast<std::uintptr_t>(text.str().data()) - reinterpret_cast<std::uintptr_t>(&text);
   return at < sizeof(Data);
}

// A part of a header value (a token, a host, a Call-ID) as a Data.
//
// A value parsed in place in its message (the cursor then carries the
// message's arena) only views the message's text: that text is immutable
// and outlives every value parsed from it, and the parse then neither copies
// nor allocates. The first read turns the view into a Data; copies and moves
// always own their text, since they may outlive the message. Reads through a
// const value may so write: like the lazy parse of the message's values, one
// thread at a time.
class ParsedText
{
   public:
      ParsedText() = default;
      ParsedText(const char* text) : mOwned(text) {}
      ParsedText(const Data& text) : mOwned(text) {}
      // Text that lives as long as the program (a literal): viewed until read.
      struct Literal
      {
            std::string_view text;
      };
      explicit ParsedText(Literal literal) : mView(literal.text) {}
      ParsedText(const ParsedText& o) : mOwned(o.data()) {}
      // Owning the viewed text may allocate: terminates if that fails, as a
      // moved parameter list does.
      ParsedText(ParsedText&& o) noexcept : mOwned(o.mView.data() ? Data(o.mView) : std::move(o.mOwned)) {}
      ParsedText& operator=(const ParsedText& o)
      {
         if (this != &o) set(o.data());
         return *this;
      }
      ParsedText& operator=(ParsedText&& o) noexcept
      {
         if (this == &o) return *this;
         if (o.mView.data()) mOwned.assign(o.mView);
         else mOwned = std::move(o.mOwned);
         mView = {};
         return *this;
      }
      ~ParsedText() = default;

      const Data& data() const
      {
         if (mView.data()) own();
         return mOwned;
      }
      // The text without making it a Data.
      std::string_view view() const { return mView.data() ? mView : mOwned.view(); }
      bool empty() const { return view().empty(); }
      // Nothing to free: it views its text or holds it inline.
      bool ownsNothing() const { return ownsNoMemory(mOwned); }

      void set(const Data& text)
      {
         mOwned = text;
         mView = {};
      }
      void set(std::string_view text)
      {
         mOwned.assign(text);
         mView = {};
      }
      // Text that outlives this value where it stands: a literal, or the
      // text of the message a value is parsed in (see parsed()).
      void setView(std::string_view text) { mView = text; }
      // Text read by `pb`: viewed in a message's text, copied otherwise.
      void parsed(const ParseBuffer& pb, std::string_view text)
      {
         if (pb.arena() && text.data()) mView = text;
         else set(text);
      }

      friend std::ostream& operator<<(std::ostream& os, const ParsedText& text)
      {
         const std::string_view v = text.view();
         return os.write(v.data(), static_cast<std::streamsize>(v.size()));
      }

   private:
      void own() const
      {
         mOwned.assign(mView);
         mView = {};
      }

      mutable Data mOwned;
      mutable std::string_view mView;
};

} // namespace resip
