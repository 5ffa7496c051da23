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

// URI parameter runs: 1 for a byte taken as it stands, 2 for '%' (the run
// then needs decoding), 0 ends the run.
constexpr std::array<unsigned char, 256> kUriRunChars = [] {
   const std::array<bool, 256> plain = grammar_detail::charClass(SipGrammar::UriParamAllowed);
   std::array<unsigned char, 256> t{};
   for (int c = 0; c < 256; ++c) t[c] = plain[c] ? 1 : 0;
   t[static_cast<unsigned char>('%')] = 2;
   return t;
}();
constexpr unsigned char kUriRunEscape = 2;

const char* scanUriRun(const char* p, const char* end, unsigned char& seen)
{
   // Four bytes a step while all four belong; the rest byte by byte.
   auto kind = [](char c) { return kUriRunChars[static_cast<unsigned char>(c)]; };
   for (; end - p >= 4; p += 4)
   {
      const unsigned char a = kind(p[0]);
      const unsigned char b = kind(p[1]);
      const unsigned char c = kind(p[2]);
      const unsigned char d = kind(p[3]);
      if (!a || !b || !c || !d) break;
      seen |= a | b | c | d;
   }
   while (p < end)
   {
      const unsigned char k = kUriRunChars[static_cast<unsigned char>(*p)];
      if (k == 0) break;
      seen |= k;
      ++p;
   }
   return p;
}

// Parameter names are tokens: equal length first, then bytes with ASCII
// case ignored (no Data built for a lookup).
bool sameName(std::string_view a, std::string_view b)
{
   if (a.size() != b.size()) return false;
   for (std::size_t i = 0; i < a.size(); ++i)
   {
      const auto x = static_cast<unsigned char>(a[i]);
      const auto y = static_cast<unsigned char>(b[i]);
      if (x == y) continue;
      if ((x ^ y) != 0x20) return false;
      const unsigned char lower = x | 0x20;
      if (lower < 'a' || lower > 'z') return false;
   }
   return true;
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

   if (mStyle == Style::Uri)
   {
      parseUri(pb);
      return;
   }

   for (;;)
   {
      const std::size_t before = pb.position();
      pb.skipLWS();
      if (!pb.lookingAt(';'))
      {
         pb.reset(before);
         return;
      }
      pb.skipChar();
      pb.skipLWS();
      parseOne(pb);
   }
}

void ParameterList::parseUri(ParseBuffer& pb)
{
   // One walk with local pointers: no blanks or quotes can occur here.
   const std::size_t base = pb.position();
   const std::string_view rest = pb.restView();
   const char* const begin = rest.data();
   const char* const end = begin + rest.size();
   const char* p = begin;
   auto failAt = [&pb, base, begin](const char* at, const char* what) {
      pb.reset(base + static_cast<std::size_t>(at - begin));
      pb.fail(what);
   };
   while (p < end && *p == ';')
   {
      ++p;
      if (mParams.size() >= Limits::MaxParameters) failAt(p, "too many parameters");
      if (mParams.capacity() == 0) makeRoom(pb.arena());
      unsigned char seen = 0;
      const char* const nameStart = p;
      p = scanUriRun(p, end, seen);
      if (p == nameStart) failAt(p, "expected a parameter name");
      const std::string_view name(nameStart, static_cast<std::size_t>(p - nameStart));
      if (p == end || *p != '=')
      {
         if (seen & kUriRunEscape) mParams.emplace_back(Data(name).percentDecoded());
         else mParams.emplace_back(Parameter::FlagText{}, name);
         continue;
      }
      ++p;
      const char* const valueStart = p;
      p = scanUriRun(p, end, seen);
      if (p == valueStart) failAt(p, "expected a parameter value");
      const std::string_view value(valueStart, static_cast<std::size_t>(p - valueStart));
      if (seen & kUriRunEscape)
      {
         mParams.emplace_back(SipGrammar::percentDecodedIfNeeded(Data(name)),
                              SipGrammar::percentDecodedIfNeeded(Data(value)), false);
      }
      else
      {
         mParams.emplace_back(name, value);
      }
   }
   pb.reset(base + static_cast<std::size_t>(p - begin));
}

void ParameterList::makeRoom(Arena* arena)
{
   // Still without storage: it may take the message's arena.
   if (arena && mParams.get_allocator().arena() != arena)
   {
      std::destroy_at(&mParams);
      std::construct_at(&mParams, ArenaAllocator<Parameter>(arena));
   }
   // Digest credentials and challenges carry about ten parameters: room for
   // them at once saves two regrowths (and moving every parameter twice).
   mParams.reserve(mStyle == Style::Auth ? 12 : 4);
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
   if (mParams.capacity() == 0) makeRoom(pb.arena());

   const std::size_t nameStart = pb.position();
   pb.skipWhile(SipGrammar::isTokenChar);
   const std::string_view name = pb.viewFrom(nameStart);
   if (name.empty()) pb.fail("expected a parameter name");

   if (!pb.lookingAt('='))
   {
      const std::size_t afterName = pb.position();
      pb.skipLWS();
      if (!pb.lookingAt('='))
      {
         if (mStyle == Style::Auth) pb.fail("expected '=' after an auth parameter name");
         pb.reset(afterName);
         mParams.emplace_back(Parameter::FlagText{}, name);
         return;
      }
   }
   pb.skipChar();
   pb.skipLWS();

   if (pb.lookingAt('"'))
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
   if (mStyle == Style::Auth) pb.skipWhile(isAuthValueChar);
   else pb.skipWhile(isHeaderValueChar);
   const std::string_view value = pb.viewFrom(valueStart);
   if (value.empty()) pb.fail("expected a parameter value");
   mParams.emplace_back(name, value);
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
   return findView(name.view());
}

const Parameter* ParameterList::findView(std::string_view name) const
{
   for (const Parameter& p : mParams)
   {
      if (sameName(p.name().view(), name)) return &p;
   }
   return nullptr;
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
   removeView(name.view());
}

void ParameterList::removeView(std::string_view name)
{
   std::erase_if(mParams, [name](const Parameter& p) { return sameName(p.name().view(), name); });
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
