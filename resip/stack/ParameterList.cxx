#include "resip/stack/ParameterList.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/ByteScan.hxx"
#include "resip/stack/Limits.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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
bool isSafeUnquoted(std::string_view value, bool (*allowed)(char))
{
   return !value.empty() && std::all_of(value.begin(), value.end(), allowed);
}

// A run of bytes of one class: four a step while all four belong (names
// and values are mostly longer than that), then byte by byte.
template <class In>
const char* runOf(const char* p, const char* end, In in)
{
   for (; end - p >= 4; p += 4)
   {
      // No short circuit: four independent tests, one branch.
      const int all = static_cast<int>(in(p[0])) & static_cast<int>(in(p[1])) & static_cast<int>(in(p[2])) &
                      static_cast<int>(in(p[3]));
      if (all == 0) break;
   }
   while (p < end && in(*p)) ++p;
   return p;
}

// URI parameter runs: bit 0 for a byte of the run, bit 1 too for '%' (the
// run then needs decoding); 0 ends the run.
constexpr unsigned char kUriRunByte = 1;
constexpr unsigned char kUriRunEscape = 2;
constexpr std::array<unsigned char, 256> kUriRunChars = [] {
   const std::array<bool, 256> plain = grammar_detail::charClass(SipGrammar::UriParamAllowed);
   std::array<unsigned char, 256> t{};
   for (int c = 0; c < 256; ++c) t[c] = plain[c] ? kUriRunByte : 0;
   t[static_cast<unsigned char>('%')] = kUriRunByte | kUriRunEscape;
   return t;
}();

const char* scanUriRun(const char* p, const char* end, unsigned char& seen)
{
   // Four bytes a step while all four belong, one branch for the four; the
   // rest byte by byte.
   auto kind = [](char c) { return kUriRunChars[static_cast<unsigned char>(c)]; };
   unsigned char any = 0;
   for (; end - p >= 4; p += 4)
   {
      const unsigned char a = kind(p[0]);
      const unsigned char b = kind(p[1]);
      const unsigned char c = kind(p[2]);
      const unsigned char d = kind(p[3]);
      if ((a & b & c & d) == 0) break;
      any |= a | b | c | d;
   }
   for (unsigned char k; p < end && (k = kind(*p)) != 0; ++p) any |= k;
   seen |= any;
   return p;
}

#if defined(__SSE2__)
// What ends an unquoted header value: controls, blanks, DEL and ";,\"<=>?".
// Only [lo, end) is read (see bytescan::firstMarked).
[[gnu::always_inline]] inline const char* headerValueEnd(const char* lo, const char* p, const char* end)
{
   auto stops = [](const char* at) {
      using namespace bytescan;
      const Block v = load16(at);
      return bits(inRange(v, 0, ' ') | inRange(v, ';', '?') | anyOf<',', '"', 0x7f>(v));
   };
   if (const char* at = bytescan::firstMarked(lo, p, end, stops)) return at;
   return runOf(p, end, isHeaderValueChar);
}

// The first '"', '\\', CR, LF or NUL in a quoted value.
[[gnu::always_inline]] inline const char* quotedStop(const char* lo, const char* p, const char* end)
{
   auto stops = [](const char* at) {
      using namespace bytescan;
      return bits(anyOf<'"', '\\', '\r', '\n', 0>(load16(at)));
   };
   if (const char* at = bytescan::firstMarked(lo, p, end, stops)) return at;
   return end; // the full walk decides
}
#else
const char* headerValueEnd(const char*, const char* p, const char* end)
{
   return runOf(p, end, isHeaderValueChar);
}
const char* quotedStop(const char*, const char*, const char* end)
{
   return end;
}
#endif

// The common names, whole: the length of the one the text at p starts
// with, or 0. Eight bytes are compared at once (only exact lower case is
// known here; any other spelling takes the scan). The caller checks that
// the name ends there.
struct KnownName
{
      std::uint64_t word; // its first eight bytes, little-endian
      std::uint64_t mask;
      std::size_t size;

      constexpr explicit KnownName(std::string_view name) : word(0), mask(0), size(name.size())
      {
         for (std::size_t i = 0; i < name.size() && i < 8; ++i)
         {
            word |= std::uint64_t(static_cast<unsigned char>(name[i])) << (8 * i);
            mask |= std::uint64_t(0xff) << (8 * i);
         }
      }
      // Names longer than eight bytes end with the byte at 8.
      bool at(std::uint64_t w, const char* p) const { return (w & mask) == word && (size <= 8 || p[8] == last); }
      char last = 0;
};
constexpr KnownName longName(std::string_view name)
{
   KnownName k(name);
   k.last = name[8];
   return k;
}
constexpr KnownName kTag("tag"), kTtl("ttl"), kBranch("branch"), kRport("rport"), kReceived("received"), kLr("lr"),
   kExpires("expires"), kId("id"), kUser("user"), kMaddr("maddr"), kMethod("method");
constexpr KnownName kTransport = longName("transport"), kRinstance = longName("rinstance");
// Digest credentials and challenges.
constexpr KnownName kUsername("username"), kRealm("realm"), kNonce("nonce"), kUri("uri"), kResponse("response"),
   kCnonce("cnonce"), kQop("qop"), kNc("nc"), kOpaque("opaque");
constexpr KnownName kAlgorithm = longName("algorithm");

[[gnu::always_inline]] inline std::size_t knownName(const char* p, const char* end)
{
   // Ten bytes: the longest name and the byte after it.
   if (end - p < 10) return 0;
   std::uint64_t w;
   std::memcpy(&w, p, sizeof w);
   auto is = [w, p](const KnownName& k) { return k.at(w, p) ? k.size : 0; };
   auto either = [&is](const KnownName& a, const KnownName& b) {
      const std::size_t n = is(a);
      return n ? n : is(b);
   };
   switch (*p)
   {
      case 't':
         if (std::size_t n = either(kTag, kTransport)) return n;
         return is(kTtl);
      case 'b': return is(kBranch);
      case 'r':
         if (std::size_t n = either(kRport, kReceived)) return n;
         if (std::size_t n = either(kRinstance, kRealm)) return n;
         return is(kResponse);
      case 'l': return is(kLr);
      case 'e': return is(kExpires);
      case 'i': return is(kId);
      case 'u':
         // "user" is also how "username" starts.
         if (std::size_t n = either(kUsername, kUser)) return n;
         return is(kUri);
      case 'm': return either(kMaddr, kMethod);
      case 'n': return either(kNonce, kNc);
      case 'a': return is(kAlgorithm);
      case 'c': return is(kCnonce);
      case 'q': return is(kQop);
      case 'o': return is(kOpaque);
      default: return 0;
   }
}

// Parameter names are tokens: equal length first, then bytes with the case
// of ASCII letters folded by table (no Data built for a lookup).
constexpr std::array<unsigned char, 256> kFoldCase = [] {
   std::array<unsigned char, 256> t{};
   for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
   return t;
}();

bool sameName(std::string_view a, std::string_view b)
{
   if (a.size() != b.size()) return false;
   for (std::size_t i = 0; i < a.size(); ++i)
   {
      if (kFoldCase[static_cast<unsigned char>(a[i])] != kFoldCase[static_cast<unsigned char>(b[i])]) return false;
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

void Parameter::ownValue() const
{
   if (mEscaped) mValue = SipGrammar::unescapeQuoted(mValueView);
   else mValue.assign(mValueView);
   mValueView = {};
   mEscaped = false;
}

Data Parameter::valueCopy() const
{
   if (!mValueView.data()) return mValue;
   return mEscaped ? SipGrammar::unescapeQuoted(mValueView) : Data(mValueView);
}

// The bytes a parse walks with local pointers, and the cursor they came from
// (moved there only to report a failure, or once at the end).
struct ParameterList::Scan
{
      ParseBuffer& pb;
      const std::size_t base;
      const char* const begin;
      const char* const end;
      const char* const lo; // the cursor's first byte

      explicit Scan(ParseBuffer& cursor)
         : pb(cursor), base(cursor.position()), begin(cursor.restView().data()),
           end(begin + cursor.restView().size()), lo(begin - base)
      {
      }
      const char* lws(const char* p) const
      {
         // Any byte above SP is not a blank: one test for the usual case.
         if (p == end || static_cast<unsigned char>(*p) > ' ' || !ParseBuffer::startsLWS(*p)) return p;
         // One blank before the next item (", " in digest lists) is the usual case.
         if (*p == ' ' && end - p > 1 && !ParseBuffer::startsLWS(p[1])) return p + 1;
         return ParseBuffer::lwsEnd(p, end);
      }
      void moveTo(const char* at) const { pb.reset(base + static_cast<std::size_t>(at - begin)); }
      [[noreturn]] void failAt(const char* at, const char* what) const
      {
         moveTo(at);
         pb.fail(what);
      }
};

[[gnu::always_inline]] inline void ParameterList::roomForOne(const Scan& s, const char* at)
{
   // One test while there is a parameter and room for more.
   const std::size_t n = mParams.size();
   if (n - 1 < Limits::MaxParameters - 1) return;
   if (n != 0) s.failAt(at, "too many parameters");
   // The usual fresh list in a message: no storage yet, its room straight
   // from the message's arena.
   Arena* const arena = s.pb.arena();
   if (arena && !mParams.begin() && mParams.arena() != arena)
   {
      const std::size_t room = firstRoom();
      if (void* where = arena->tryAllocate(room * sizeof(Parameter), alignof(Parameter)))
      {
         std::construct_at(&mParams, arena, static_cast<Parameter*>(where), room);
         return;
      }
   }
   makeRoom(arena);
}

inline void ParameterList::add(const Scan& s, std::string_view name, std::string_view value, bool quoted, bool escaped)
{
   // Views only in a list that lives in the message whose text they view.
   if (s.pb.arena() && mParams.arena() == s.pb.arena())
   {
      mParams.emplace_back(Parameter::InText{}, name, value, quoted, escaped);
   }
   else
   {
      addCopy(name, value, quoted, escaped);
   }
}

void ParameterList::addCopy(std::string_view name, std::string_view value, bool quoted, bool escaped)
{
   if (!value.data()) mParams.emplace_back(Parameter::FlagText{}, name);
   else if (!quoted) mParams.emplace_back(name, value);
   else mParams.emplace_back(Data(name), escaped ? SipGrammar::unescapeQuoted(value) : Data(value), true);
}

const char* ParameterList::parseUri(const Scan& s, const char* p)
{
   // No blanks or quotes can occur here.
   const char* const end = s.end;
   while (p < end && *p == ';')
   {
      ++p;
      roomForOne(s, p);
      unsigned char seen = 0;
      const char* const nameStart = p;
      const std::size_t known = knownName(p, end);
      if (known && !kUriRunChars[static_cast<unsigned char>(p[known])]) p += known;
      else p = scanUriRun(p, end, seen);
      if (p == nameStart) s.failAt(p, "expected a parameter name");
      const std::string_view name(nameStart, static_cast<std::size_t>(p - nameStart));
      if (p == end || *p != '=')
      {
         if (seen & kUriRunEscape) mParams.emplace_back(Data(name).percentDecoded());
         else add(s, name, {}, false, false);
         continue;
      }
      ++p;
      const char* const valueStart = p;
      p = scanUriRun(p, end, seen);
      if (p == valueStart) s.failAt(p, "expected a parameter value");
      const std::string_view value(valueStart, static_cast<std::size_t>(p - valueStart));
      if (seen & kUriRunEscape)
      {
         mParams.emplace_back(SipGrammar::percentDecodedIfNeeded(Data(name)),
                              SipGrammar::percentDecodedIfNeeded(Data(value)), false);
      }
      else
      {
         add(s, name, value, false, false);
      }
   }
   return p;
}

void ParameterList::makeRoom(Arena* arena)
{
   const std::size_t room = firstRoom();
   // Still empty: it may take the message's arena.
   if (arena && mParams.arena() != arena)
   {
      // Without storage (the usual fresh value) there is nothing to free.
      if (mParams.begin()) std::destroy_at(&mParams);
      // The room taken here directly: nothing to move, as a growth would.
      if (void* at = arena->tryAllocate(room * sizeof(Parameter), alignof(Parameter)))
      {
         std::construct_at(&mParams, arena, static_cast<Parameter*>(at), room);
         return;
      }
      std::construct_at(&mParams, arena);
   }
   mParams.reserve(room);
}

// Inline in both loops: a call per parameter costs as much as its name.
[[gnu::always_inline]] inline const char* ParameterList::parseOne(const Scan& s, const char* p)
{
   roomForOne(s, p);
   const char* const end = s.end;
   const char* const nameStart = p;
   const std::size_t known = knownName(p, end);
   p = known && !SipGrammar::isTokenChar(p[known]) ? p + known : runOf(p, end, SipGrammar::isTokenChar);
   if (p == nameStart) s.failAt(p, "expected a parameter name");
   const std::string_view name(nameStart, static_cast<std::size_t>(p - nameStart));

   if (p == end || *p != '=')
   {
      const char* const equals = s.lws(p);
      if (equals == end || *equals != '=')
      {
         if (mStyle == Style::Auth) s.failAt(equals, "expected '=' after an auth parameter name");
         add(s, name, {}, false, false);
         return p;
      }
      p = equals;
   }
   p = s.lws(p + 1);

   if (p < end && *p == '"')
   {
      const char* const start = p + 1;
      bool escaped = false;
      bool broken = false;
      // The usual value holds no escape, CR, LF or NUL: its closing quote is
      // the first of those bytes. Anything else takes the full walk.
      p = quotedStop(s.lo, start, end);
      if (p == end || *p != '"') p = ParseBuffer::quotedEnd(start, end, escaped, broken);
      if (p == end) s.failAt(end, "missing closing quote");
      if (broken) s.failAt(p, "line break or NUL in a quoted value");
      add(s, name, std::string_view(start, static_cast<std::size_t>(p - start)), true, escaped);
      return p + 1;
   }

   const char* const valueStart = p;
   p = mStyle == Style::Auth ? runOf(p, end, isAuthValueChar) : headerValueEnd(s.lo, p, end);
   if (p == valueStart) s.failAt(p, "expected a parameter value");
   add(s, name, std::string_view(valueStart, static_cast<std::size_t>(p - valueStart)), false, false);
   return p;
}

void ParameterList::parseAll(ParseBuffer& pb)
{
   Scan s(pb);
   const char* p = s.begin;
   if (mStyle == Style::Auth)
   {
      for (;;)
      {
         p = s.lws(p);
         if (p < s.end && *p == ',') // empty list elements are allowed
         {
            ++p;
            continue;
         }
         if (p == s.end || !SipGrammar::isTokenChar(*p)) break;
         p = s.lws(parseOne(s, p));
         if (p == s.end || *p != ',') break;
         ++p;
      }
   }
   else if (mStyle == Style::Uri)
   {
      p = parseUri(s, p);
   }
   else
   {
      for (;;)
      {
         // Blanks count only before a ';': else the cursor stays before them.
         const char* const semicolon = s.lws(p);
         if (semicolon == s.end || *semicolon != ';') break;
         p = parseOne(s, s.lws(semicolon + 1));
      }
   }
   s.moveTo(p);
}

namespace
{
// Writes a header or auth value: quoted when it came quoted, or when it
// would not read back as the same unquoted value.
void encodeValue(std::ostream& os, const Parameter& p, std::string_view asIs, bool (*allowed)(char))
{
   if (p.isQuoted() || !isSafeUnquoted(asIs, allowed)) SipGrammar::encodeQuoted(os, asIs);
   else os << asIs;
}

// URI parameter text, %-escaped where needed; text that needs none (the
// usual case) is written as it stands, without a copy.
void encodeUriText(std::ostream& os, std::string_view text)
{
   if (std::all_of(text.begin(), text.end(), SipGrammar::isUriParamChar)) os << text;
   else os << Data(text).escaped(SipGrammar::UriParamAllowed);
}
} // namespace

void ParameterList::encode(std::ostream& os) const
{
   bool first = true;
   for (const Parameter& p : mParams)
   {
      std::string_view value;
      // A value still holding escapes is read (unescaped) first.
      if (p.hasValue() && !p.valueAsIs(value)) value = p.value().view();
      if (mStyle == Style::Auth)
      {
         if (!first) os << ", ";
         os << p.nameView() << '=';
         encodeValue(os, p, value, isAuthValueChar);
      }
      else if (mStyle == Style::Uri)
      {
         os << ';';
         encodeUriText(os, p.nameView());
         if (p.hasValue())
         {
            os << '=';
            encodeUriText(os, value);
         }
      }
      else
      {
         os << ';' << p.nameView();
         if (p.hasValue())
         {
            os << '=';
            encodeValue(os, p, value, isHeaderValueChar);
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
      if (sameName(p.nameView(), name)) return &p;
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
   const Parameter* const kept =
      std::remove_if(mParams.begin(), mParams.end(), [name](const Parameter& p) { return sameName(p.nameView(), name); });
   while (mParams.end() != kept) mParams.pop_back();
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
