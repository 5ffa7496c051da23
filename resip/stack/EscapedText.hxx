#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/ParsedText.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <cstdint>
#include <string_view>
#include <utility>

namespace resip
{

// ParsedText for a part that may hold escapes (%XX in a URI, quoted-pairs
// in a quoted-string): read and kept decoded. Parsed in place, it views the
// text as received and undoes its escapes on the first read, and only when
// the parse saw one; copies and moves own the decoded text, since they may
// outlive the message. Reads through a const value may so write, one thread
// at a time (as ParsedText).
class EscapedText
{
   public:
      enum class Escapes : std::uint8_t
      {
         None,
         Percent,  // %XX
         Backslash // quoted-pair
      };

      EscapedText() = default;
      EscapedText(const EscapedText& o) : mOwned(o.data()) {}
      // Decoding may allocate: terminates if that fails, as ParsedText does.
      EscapedText(EscapedText&& o) noexcept : mOwned(o.mView.data() ? decode(o.mView, o.mEscapes) : std::move(o.mOwned))
      {
      }
      EscapedText& operator=(const EscapedText& o)
      {
         if (this != &o) set(o.data());
         return *this;
      }
      EscapedText& operator=(EscapedText&& o) noexcept
      {
         if (this != &o) set(o.mView.data() ? decode(o.mView, o.mEscapes) : std::move(o.mOwned));
         return *this;
      }
      ~EscapedText() = default;

      // The decoded text.
      const Data& data() const
      {
         if (mView.data()) own();
         return mOwned;
      }
      // Writable decoded text (owned from here on).
      Data& data()
      {
         if (mView.data()) own();
         return mOwned;
      }
      // The decoded text without making it a Data when there is nothing to undo.
      std::string_view decodedView() const
      {
         if (mView.data() && mEscapes == Escapes::None) return mView;
         return data().view();
      }
      // An escape never decodes to nothing.
      bool empty() const { return mView.data() ? mView.empty() : mOwned.empty(); }
      // Nothing to free, as ParsedText::ownsNothing.
      bool ownsNothing() const { return ownsNoMemory(mOwned); }

      void set(const Data& decoded)
      {
         mOwned = decoded;
         mView = {};
      }
      void set(Data&& decoded)
      {
         mOwned = std::move(decoded);
         mView = {};
      }
      void clear()
      {
         mOwned.clear();
         mView = {};
      }
      // Text read by `pb`, still escaped as `escapes` says: viewed in a
      // message's text, decoded now otherwise.
      [[gnu::always_inline]] void parsed(const ParseBuffer& pb, std::string_view raw, Escapes escapes)
      {
         if (pb.arena() && raw.data())
         {
            mView = raw;
            mEscapes = escapes;
            return;
         }
         own(raw, escapes);
      }

      static Data decode(std::string_view raw, Escapes escapes);

   private:
      void own() const
      {
         mOwned = decode(mView, mEscapes);
         mView = {};
      }
      // Out of line: the copy of a value parsed on its own.
      [[gnu::noinline]] void own(std::string_view raw, Escapes escapes)
      {
         mView = {};
         if (escapes == Escapes::None) mOwned.assign(raw);
         else mOwned = decode(raw, escapes);
      }

      mutable Data mOwned;
      mutable std::string_view mView;
      Escapes mEscapes = Escapes::None;
};

inline Data EscapedText::decode(std::string_view raw, Escapes escapes)
{
   switch (escapes)
   {
      case Escapes::Percent: return Data(raw).percentDecoded();
      case Escapes::Backslash: return SipGrammar::unescapeQuoted(raw);
      case Escapes::None: break;
   }
   return Data(raw);
}

} // namespace resip
