#pragma once

#include "resip/rutil/Arena.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/Parameter.hxx"

#include <iosfwd>

namespace resip
{

// Ordered generic parameters with case-insensitive names. Order and the
// spelling of names are kept, so parse -> encode -> parse is stable.
//
// Styles:
//  Header  ";name=value;flag" after a header value; blanks and folding
//          allowed around ';' and '='; values are tokens/hosts or
//          quoted-strings.
//  Uri     ";name=value;flag" inside a URI; no blanks, no quotes; bytes
//          outside RFC 3261's paramchar are %-escaped on encoding and
//          %-decoded on parsing.
//  Auth    "name=value, name=value" of a digest challenge or credentials;
//          every parameter has a value; no leading separator.
//
// Setters validate: names must be tokens; Header and Auth unquoted values
// must be tokens or hosts; quoted values may not hold CR, LF or NUL. A
// refused value raises ParseException and leaves the list unchanged.
class ParameterList
{
   public:
      enum class Style
      {
         Header,
         Uri,
         Auth
      };
      using Params = ArenaVector<Parameter>;
      using const_iterator = const Parameter*;

      explicit ParameterList(Style style = Style::Header) : mStyle(style) {}
      // Parsed parameters of a received message take their room from its
      // arena: copies, and lists moved out of it, take the heap, so that
      // they outlive the message. (Terminates if that runs out of memory.)
      ParameterList(const ParameterList&) = default;
      ParameterList(ParameterList&& o) noexcept : mStyle(o.mStyle), mParams(std::move(o.mParams)) {}
      ParameterList& operator=(const ParameterList&) = default;
      ParameterList& operator=(ParameterList&&) = default;

      Style style() const { return mStyle; }

      // Appends what the cursor holds. Header and Uri style read while the
      // next byte (after any blanks, Header only) is ';' and leave the cursor
      // just after the last parameter. Auth style reads from the first name
      // through the comma-separated list. Fails past Limits::MaxParameters.
      void parse(ParseBuffer& pb)
      {
         // Most values have no parameters: that is told by the next byte.
         if (mStyle != Style::Auth && !pb.lookingAt(';'))
         {
            if (mStyle == Style::Uri || pb.eof() || !ParseBuffer::startsLWS(pb.peek())) return;
         }
         parseAll(pb);
      }
      void encode(std::ostream& os) const;

      bool empty() const { return mParams.empty(); }
      std::size_t size() const { return mParams.size(); }
      const_iterator begin() const { return mParams.begin(); }
      const_iterator end() const { return mParams.end(); }
      // No heap memory in the list or its parameters (as parsed in a message).
      [[gnu::always_inline]] bool ownsNothing() const
      {
         if (!mParams.holdsNoHeap()) return false;
         for (const Parameter& p : mParams)
         {
            if (!p.ownsNothing()) return false;
         }
         return true;
      }

      bool exists(const Data& name) const { return find(name) != nullptr; }
      // First parameter of that name, or null.
      const Parameter* find(const Data& name) const;
      Parameter* find(const Data& name);
      // The same lookups by a name that is not a Data (a tag's text).
      const Parameter* findView(std::string_view name) const;
      Parameter* findView(std::string_view name)
      {
         return const_cast<Parameter*>(static_cast<const ParameterList&>(*this).findView(name));
      }
      // The value, or empty when absent or a flag (use exists to tell).
      const Data& get(const Data& name) const;

      // Replace the first parameter of that name (dropping later ones) or append.
      void set(const Data& name, const Data& value);
      void setQuoted(const Data& name, const Data& value);
      void setFlag(const Data& name);
      // The first parameter of that name, appended (flag, or empty value
      // quoted as asked) when absent. The name must be a token.
      Parameter& findOrAdd(const Data& name, bool quoted = false);
      // Removes every parameter of that name.
      void remove(const Data& name);
      void removeView(std::string_view name);
      void clear() { mParams.clear(); }

   private:
      struct Scan;
      void parseAll(ParseBuffer& pb);
      // Each returns where its parameters end.
      const char* parseOne(const Scan& s, const char* p);
      const char* parseUri(const Scan& s, const char* p);
      // Room for one more parsed parameter (fails past the limit).
      void roomForOne(const Scan& s, const char* at);
      void add(const Scan& s, std::string_view name, std::string_view value, bool quoted, bool escaped);
      void addCopy(std::string_view name, std::string_view value, bool quoted, bool escaped);
      // First room of a list still without storage.
      void makeRoom(Arena* arena);
      // Digest credentials and challenges carry about ten parameters, header
      // values and URIs seldom more than three: room for them at once saves
      // regrowths, which make viewed parameters own their text.
      std::size_t firstRoom() const { return mStyle == Style::Auth ? 12 : 3; }
      void put(Parameter p);

      Style mStyle;
      Params mParams;
};

std::ostream& operator<<(std::ostream& os, const ParameterList& params);

} // namespace resip
