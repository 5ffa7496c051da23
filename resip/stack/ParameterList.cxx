#include "resip/stack/ParameterList.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/Limits.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <algorithm>
#include <array>
#include <memory>
#include <ostream>
#include <utility>

namespace resip
{

namespace
{
// Byte classes of unquoted values as tables (they run once per byte):
// anything printable but the delimiters.
constexpr std::array<bool, 256> valueChars(std::string_view delimiters)
{
   std::array<bool, 256> t{};
   for (int c = 0x21; c < 0x7f; ++c) t[c] = true;
   for (int c = 0x80; c < 0x100; ++c) t[c] = true;
   for (char c : delimiters) t[static_cast<unsigned char>(c)] = false;
   return t;
}
constexpr std::array<bool, 256> kHeaderValueChars = valueChars(";,\"<>=?");
constexpr std::array<bool, 256> kAuthValueChars = valueChars(",\"");

// Unquoted header and auth values are read leniently (anything up to a
// delimiter); setters are strict.
bool isHeaderValueChar(char c)
{
   return kHeaderValueChars[static_cast<unsigned char>(c)];
}

bool isAuthValueChar(char c)
{
   return kAuthValueChars[static_cast<unsigned char>(c)];
}

// A value written into a writable reference may hold anything; what would
// not read back as the same unquoted value is written quoted instead.
bool isSafeUnquoted(const Data& value, bool (*allowed)(char))
{
   return !value.empty() && std::all_of(value.view().begin(), value.view().end(), allowed);
}

bool isUriRunChar(char c)
{
   return SipGrammar::isUriParamChar(c) || c == '%';
}

bool isHostishValue(const Data& value)
{
   if (value.empty()) return false;
   return std::all_of(value.view().begin(), value.view().end(),
                      [](char c) { return SipGrammar::isTokenChar(c) || c == ':' || c == '[' || c == ']'; });
}

[[noreturn]] void refuse(const Data& what, const Data& name)
{
   throw ParseException(what + ": \"" + Log::escapeCrLf(name) + "\"", "parameter", __FILE__, __LINE__);
}

} // namespace

void ParameterList::parse(ParseBuffer& pb)
{
   if (mStyle == Style::Auth)
   {
      for (;;)
      {
         pb.skipLWS();
         if (pb.lookingAt(',')) // empty list elements are allowed
         {
            pb.skipChar();
            continue;
         }
         if (pb.eof() || !SipGrammar::isTokenChar(pb.peek())) break;
         parseOne(pb);
         pb.skipLWS();
         if (!pb.lookingAt(',')) break;
         pb.skipChar();
      }
      return;
   }

   for (;;)
   {
      const std::size_t before = pb.position();
      if (mStyle == Style::Header) pb.skipLWS();
      if (!pb.lookingAt(';'))
      {
         pb.reset(before);
         return;
      }
      pb.skipChar();
      if (mStyle == Style::Header) pb.skipLWS();
      parseOne(pb);
   }
}

ParameterList::ParameterList(ParameterList&& o) noexcept : mStyle(o.mStyle)
{
   if (!o.mParams.get_allocator().arena())
   {
      mParams = std::move(o.mParams);
      return;
   }
   mParams.reserve(o.mParams.size());
   for (Parameter& p : o.mParams) mParams.push_back(std::move(p));
   o.mParams.clear();
}

void ParameterList::parseOne(ParseBuffer& pb)
{
   if (mParams.size() >= Limits::MaxParameters) pb.fail("too many parameters");
   // Digest credentials and challenges carry about ten parameters: room for
   // them at once saves two regrowths (and moving every parameter twice).
   if (mParams.capacity() == 0)
   {
      // Still without storage: it may take the message's arena.
      if (pb.arena() && mParams.get_allocator().arena() != pb.arena())
      {
         std::destroy_at(&mParams);
         std::construct_at(&mParams, ArenaAllocator<Parameter>(pb.arena()));
      }
      mParams.reserve(mStyle == Style::Auth ? 12 : 4);
   }

   const bool uri = mStyle == Style::Uri;
   // URI parameters are %-decoded; the rest (and most URI ones) are taken as
   // they stand, built in place.
   auto decodedIfUri = [uri](std::string_view text) {
      return uri ? SipGrammar::percentDecodedIfNeeded(Data(text)) : Data(text);
   };
   auto plain = [uri](std::string_view text) { return !uri || text.find('%') == std::string_view::npos; };

   const std::size_t nameStart = pb.position();
   if (uri) pb.skipWhile(isUriRunChar);
   else pb.skipWhile(SipGrammar::isTokenChar);
   const std::string_view name = pb.viewFrom(nameStart);
   if (name.empty()) pb.fail("expected a parameter name");

   const std::size_t afterName = pb.position();
   if (!uri) pb.skipLWS();
   if (!pb.lookingAt('='))
   {
      if (mStyle == Style::Auth) pb.fail("expected '=' after an auth parameter name");
      pb.reset(afterName);
      mParams.emplace_back(decodedIfUri(name));
      return;
   }
   pb.skipChar();
   if (!uri) pb.skipLWS();

   if (!uri && pb.lookingAt('"'))
   {
      pb.skipChar();
      const std::size_t start = pb.position();
      pb.skipQuotedValue("line break or NUL in a quoted value");
      const std::string_view raw = pb.viewFrom(start);
      pb.skipChar('"');
      mParams.emplace_back(Data(name), SipGrammar::unescapeQuoted(raw), true);
      return;
   }

   const std::size_t valueStart = pb.position();
   if (uri) pb.skipWhile(isUriRunChar);
   else if (mStyle == Style::Auth) pb.skipWhile(isAuthValueChar);
   else pb.skipWhile(isHeaderValueChar);
   const std::string_view value = pb.viewFrom(valueStart);
   if (value.empty()) pb.fail("expected a parameter value");
   if (plain(name) && plain(value)) mParams.emplace_back(name, value);
   else mParams.emplace_back(decodedIfUri(name), decodedIfUri(value), false);
}

void ParameterList::encode(std::ostream& os) const
{
   bool first = true;
   for (const Parameter& p : mParams)
   {
      if (mStyle == Style::Auth)
      {
         if (!first) os << ", ";
         os << p.name() << '=';
         if (p.isQuoted() || !isSafeUnquoted(p.value(), isAuthValueChar)) SipGrammar::encodeQuoted(os, p.value());
         else os << p.value();
      }
      else if (mStyle == Style::Uri)
      {
         os << ';' << p.name().escaped(SipGrammar::UriParamAllowed);
         if (p.hasValue()) os << '=' << p.value().escaped(SipGrammar::UriParamAllowed);
      }
      else
      {
         os << ';' << p.name();
         if (p.hasValue())
         {
            os << '=';
            if (p.isQuoted() || !isSafeUnquoted(p.value(), isHeaderValueChar)) SipGrammar::encodeQuoted(os, p.value());
            else os << p.value();
         }
      }
      first = false;
   }
}

const Parameter* ParameterList::find(const Data& name) const
{
   const auto it = std::find_if(mParams.begin(), mParams.end(),
                                [&name](const Parameter& p) { return p.name().isEqualNoCase(name); });
   return it == mParams.end() ? nullptr : &*it;
}

Parameter* ParameterList::find(const Data& name)
{
   return const_cast<Parameter*>(std::as_const(*this).find(name));
}

Parameter& ParameterList::findOrAdd(const Data& name, bool quoted)
{
   if (Parameter* p = find(name)) return *p;
   if (!SipGrammar::isToken(name)) refuse("parameter name is not a token", name);
   if (mParams.size() >= Limits::MaxParameters) refuse("too many parameters", name);
   mParams.emplace_back(name);
   mParams.back().setQuoted(quoted);
   return mParams.back();
}

const Data& ParameterList::get(const Data& name) const
{
   const Parameter* p = find(name);
   return p ? p->value() : Data::Empty;
}

void ParameterList::set(const Data& name, const Data& value)
{
   if (mStyle == Style::Uri)
   {
      if (value.empty()) refuse("empty URI parameter value", name);
   }
   else if (!isHostishValue(value))
   {
      refuse("parameter value must be a token or a host; quote it instead", name);
   }
   put(Parameter(name, value, false));
}

void ParameterList::setQuoted(const Data& name, const Data& value)
{
   if (mStyle == Style::Uri) refuse("URI parameters cannot be quoted", name);
   if (SipGrammar::hasLineBreakOrNul(value)) refuse("line break or NUL in parameter value", name);
   put(Parameter(name, value, true));
}

void ParameterList::setFlag(const Data& name)
{
   if (mStyle == Style::Auth) refuse("auth parameters need a value", name);
   put(Parameter(name));
}

void ParameterList::remove(const Data& name)
{
   std::erase_if(mParams, [&name](const Parameter& p) { return p.name().isEqualNoCase(name); });
}

void ParameterList::put(Parameter p)
{
   if (!SipGrammar::isToken(p.name())) refuse("parameter name is not a token", p.name());
   auto it = std::find_if(mParams.begin(), mParams.end(),
                          [&p](const Parameter& x) { return x.name().isEqualNoCase(p.name()); });
   if (it == mParams.end())
   {
      if (mParams.size() >= Limits::MaxParameters) refuse("too many parameters", p.name());
      mParams.push_back(std::move(p));
      return;
   }
   const Data key = p.name();
   *it = std::move(p);
   for (auto later = it + 1; later != mParams.end();)
   {
      later = later->name().isEqualNoCase(key) ? mParams.erase(later) : later + 1;
   }
}

std::ostream& operator<<(std::ostream& os, const ParameterList& params)
{
   params.encode(os);
   return os;
}

} // namespace resip
