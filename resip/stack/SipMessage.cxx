#include "resip/stack/SipMessage.hxx"

#include "resip/rutil/ByteScan.hxx"
#include "resip/rutil/DecimalNumber.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/rutil/Random.hxx"
#include "resip/stack/CommaList.hxx"
#include "resip/stack/HeaderNameTable.hxx"
#include "resip/stack/Limits.hxx"
#include "resip/stack/OctetContents.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <utility>

namespace resip
{

namespace
{

[[noreturn, gnu::noinline]] void throwTooManyValues()
{
   throw ParseException("too many values in one header", "header", __FILE__, __LINE__);
}

[[gnu::always_inline]] inline void pushValue(std::vector<std::string_view>& out, std::string_view value)
{
   if (out.size() >= Limits::MaxHeaderListValues) throwTooManyValues();
   out.push_back(value);
}

// Splits a header value at commas outside quoted-strings and angle brackets.
void splitAtCommas(std::string_view v, std::vector<std::string_view>& out)
{
   CommaList items(v);
   for (std::string_view item; items.next(item);) pushValue(out, item);
}

// Headers a request may carry once only (RFC 3261 7.3.1: not lists).
bool isOnceOnly(Headers::Type t)
{
   switch (t)
   {
      case Headers::From:
      case Headers::To:
      case Headers::CallID:
      case Headers::CSeq:
      case Headers::MaxForwards:
      case Headers::ContentLength: return true;
      default: return false;
   }
}

// What an answer to a request is built from (and its framing): kept even
// when the header section is beyond its limits.
bool isAnswerHeader(Headers::Type t)
{
   return t == Headers::Via || t == Headers::From || t == Headers::To || t == Headers::CallID ||
          t == Headers::CSeq || t == Headers::ContentLength;
}

constexpr char lowerAscii(char c)
{
   return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool isFramingHeader(Headers::Type t)
{
   return t == Headers::Via || isOnceOnly(t);
}

constexpr std::string_view kCrLf = "\r\n";

// The first colon or line end of [p, end); `end` if there is none. Reads
// whole 16-byte words, up to 15 bytes past `end`: only for kept text, whose
// zero padding is neither.
[[gnu::always_inline]] inline const char* findColonOrLineEnd(const char* p, const char* end)
{
#if defined(__SSE2__)
   for (; p < end; p += 16)
   {
      const bytescan::Block v = bytescan::load16(p);
      if (const unsigned hits = bytescan::bits(bytescan::lineEnds(v) | bytescan::equal(v, ':'))) return p + std::countr_zero(hits);
   }
   return end;
#else
   while (p < end && *p != ':' && *p != '\r' && *p != '\n') ++p;
   return p;
#endif
}

// The first CR or LF of [p, end), as above.
[[gnu::always_inline]] inline const char* findLineEnd(const char* p, const char* end)
{
#if defined(__SSE2__)
   for (; p < end; p += 16)
   {
      if (const unsigned hits = bytescan::bits(bytescan::lineEnds(bytescan::load16(p)))) return p + std::countr_zero(hits);
   }
   return end;
#else
   while (p < end && *p != '\r' && *p != '\n') ++p;
   return p;
#endif
}

// The colon and line ends among the first 16 bytes of a header line (kept
// text: its padding has none).
struct LineStart
{
      unsigned stops = 0;     // ':', CR or LF
      unsigned lineEnds = 0;  // CR or LF
#if defined(__SSE2__)
      static constexpr std::size_t kBytes = 16;
#else
      static constexpr std::size_t kBytes = 0;
#endif
      explicit LineStart(const char* p);
      // The first CR or LF at or after q (q at most 16 bytes past p).
      const char* lineEndFrom(const char* p, const char* q, const char* end) const;
};

#if defined(__SSE2__)
[[gnu::always_inline]] inline LineStart::LineStart(const char* p)
{
   const bytescan::Block v = bytescan::load16(p);
   lineEnds = bytescan::bits(bytescan::lineEnds(v));
   stops = lineEnds | bytescan::bits(bytescan::equal(v, ':'));
}

[[gnu::always_inline]] inline const char* LineStart::lineEndFrom(const char* p, const char* q, const char* end) const
{
   const auto skip = static_cast<unsigned>(q - p);
   if (skip >= 16) return findLineEnd(q, end);
   const unsigned ahead = lineEnds >> skip;
   return ahead ? q + std::countr_zero(ahead) : findLineEnd(p + 16, end);
}
#else
inline LineStart::LineStart(const char*) {}
inline const char* LineStart::lineEndFrom(const char*, const char* q, const char* end) const
{
   return findLineEnd(q, end);
}
#endif

} // namespace

SipMessage::HeaderList::HeaderList(const HeaderList& o)
   : type(o.type), dirty(o.dirty), lines(o.lines), values(o.values ? o.values->clone() : nullptr), name(o.name)
{
}

SipMessage::HeaderList& SipMessage::HeaderList::operator=(const HeaderList& o)
{
   if (this != &o)
   {
      HeaderList copy(o);
      *this = std::move(copy);
   }
   return *this;
}

SipMessage::HeaderLists::HeaderLists(const HeaderLists& o)
{
   if (o.mSize == 0) return;
   mData = allocate(o.mSize);
   mCapacity = o.mSize;
   try
   {
      for (; mSize < o.mSize; ++mSize) ::new (static_cast<void*>(mData + mSize)) HeaderList(o.mData[mSize]);
   }
   catch (...)
   {
      clear();
      release();
      throw;
   }
}

SipMessage::HeaderLists& SipMessage::HeaderLists::operator=(HeaderLists&& o) noexcept
{
   if (this == &o) return *this;
   clear();
   if (o.mData && !(o.mRoom && o.mData == o.mRoom->storage()))
   {
      release();
      mData = std::exchange(o.mData, nullptr);
      mSize = std::exchange(o.mSize, 0);
      mCapacity = std::exchange(o.mCapacity, 0);
      return *this;
   }
   reserve(o.mSize);
   for (; mSize < o.mSize; ++mSize) ::new (static_cast<void*>(mData + mSize)) HeaderList(std::move(o.mData[mSize]));
   return *this;
}

SipMessage::HeaderLists::~HeaderLists()
{
   clear();
   release();
}

void SipMessage::HeaderLists::erase(HeaderList* at)
{
   for (HeaderList* p = at; p + 1 < end(); ++p) *p = std::move(p[1]);
   shrinkTo(mSize - 1);
}

void SipMessage::HeaderLists::regrow(std::size_t capacity)
{
   HeaderList* const grown = allocate(capacity);
   for (std::size_t i = 0; i < mSize; ++i)
   {
      ::new (static_cast<void*>(grown + i)) HeaderList(std::move(mData[i]));
      std::destroy_at(mData + i);
   }
   release();
   mData = grown;
   mCapacity = capacity;
}

void SipMessage::HeaderLists::shrinkTo(std::size_t size) noexcept
{
   std::destroy(mData + size, mData + mSize);
   mSize = size;
}

SipMessage::HeaderList* SipMessage::HeaderLists::allocate(std::size_t n)
{
   if (mRoom && !mRoom->used && n * sizeof(HeaderList) <= mRoom->bytes)
   {
      mRoom->used = true;
      return static_cast<HeaderList*>(mRoom->storage());
   }
   return static_cast<HeaderList*>(::operator new(n * sizeof(HeaderList)));
}

void SipMessage::HeaderLists::release() noexcept
{
   if (mRoom && mData == mRoom->storage()) mRoom->used = false;
   else ::operator delete(mData);
   mData = nullptr;
   mCapacity = 0;
}

SipMessage::SipMessage()
{
   mIndex.fill(-1);
}

SipMessage::SipMessage(const SipMessage& other)
   : TransactionMessage(other), mChunks(other.mChunks), mReceivedSize(other.mReceivedSize),
     mRequestLine(other.mRequestLine), mStatusLine(other.mStatusLine),
     mHeaders(other.mHeaders), mIndex(other.mIndex), mRawBody(other.mRawBody),
     mContents(other.mContents ? other.mContents->clone() : nullptr), mExtensionIndex(other.mExtensionIndex),
     mExtensionLists(other.mExtensionLists), mWireFault(other.mWireFault),
     mFromWire(other.mFromWire), mReceivedAt(other.mReceivedAt), mSource(other.mSource), mReceivedTransport(other.mReceivedTransport),
     mForceTarget(other.mForceTarget ? std::make_unique<Uri>(*other.mForceTarget) : nullptr),
     mDestination(other.mDestination), mPreferredTransportKey(other.mPreferredTransportKey)
{
}

SipMessage& SipMessage::operator=(const SipMessage& other)
{
   if (this != &other)
   {
      SipMessage copy(other);
      *this = std::move(copy);
   }
   return *this;
}

SipMessage::SipMessage(SipMessage&& o) noexcept : TransactionMessage(o)
{
   mIndex.fill(-1);
   takeFrom(o);
}

SipMessage& SipMessage::operator=(SipMessage&& o) noexcept
{
   if (this != &o)
   {
      TransactionMessage::operator=(o);
      takeFrom(o);
   }
   return *this;
}

void SipMessage::takeFrom(SipMessage& o) noexcept
{
   // Our start line may hold our arena's memory: it goes before the arena.
   mRequestLine.reset();
   mStatusLine.reset();
   // Containers in the other's own allocation cannot leave it: they move
   // as copies, and its arena stays behind.
   if (o.arenaInTail())
   {
      for (HeaderList& list : o.mHeaders)
      {
         if (list.values) list.values = ParserContainerPtr(list.values->clone().release());
      }
   }
   // Our containers go before our arena does.
   mHeaders = std::move(o.mHeaders);
   if (o.arenaInTail()) mArena.reset();
   else mArena = std::move(o.mArena);
   mChunks = std::move(o.mChunks);
   // Containers that came over as they were still point at its chunks.
   for (HeaderList& list : mHeaders)
   {
      if (list.values) list.values->mKeeper.rebind(&o.mChunks, &mChunks);
   }
   mReceivedSize = o.mReceivedSize;
   mRequestLine = std::move(o.mRequestLine);
   mStatusLine = std::move(o.mStatusLine);
   mIndex = o.mIndex;
   mRawBody = o.mRawBody;
   mContents = std::move(o.mContents);
   mExtensionIndex = std::move(o.mExtensionIndex);
   mExtensionLists = o.mExtensionLists;
   mWireFault = o.mWireFault;
   mFromWire = o.mFromWire;
   mReceivedAt = o.mReceivedAt;
   mSource = std::move(o.mSource);
   mReceivedTransport = std::move(o.mReceivedTransport);
   mForceTarget = std::move(o.mForceTarget);
   mDestination = std::move(o.mDestination);
   mPreferredTransportKey = o.mPreferredTransportKey;
   // The other is left an empty message: nothing in it may still index
   // headers, chunks or a body that are now ours.
   o.mHeaders.clear();
   o.mRequestLine.reset();
   o.mStatusLine.reset();
   o.mIndex.fill(-1);
   o.mExtensionIndex.clear();
   o.mExtensionLists = 0;
   o.mRawBody = {};
   o.mReceivedSize = 0;
}

SipMessage::~SipMessage()
{
   mHeaders.clear(); // their containers may live in mArena
   mRequestLine.reset(); // so may the Request-URI's parameters
}

namespace
{
// Where the arena goes in a message's own allocation: behind the object,
// aligned for anything its containers hold.
constexpr std::size_t kMessageTailAlign = alignof(std::max_align_t);
constexpr std::size_t messageTailAligned(std::size_t n)
{
   return (n + kMessageTailAlign - 1) & ~(kMessageTailAlign - 1);
}
} // namespace

namespace
{
// Every message's allocation starts with its size, so that the block of a
// received message freed on a thread can serve that thread's next one (a
// thread that receives and drops messages then takes no heap for them).
constexpr std::size_t kSizeHeader = kMessageTailAlign;
// Under ASan kept blocks would hide a message used after it is freed.
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_MESSAGE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_MESSAGE_ASAN 1
#endif
#endif
#ifdef ORVANE_MESSAGE_ASAN
constexpr bool kKeepSpare = false;
#else
constexpr bool kKeepSpare = true;
#endif
// Received messages' blocks are rounded up so that messages of about the
// same size fit the one kept.
constexpr std::size_t kBlockStep = 512;

struct SpareBlock
{
      void* block = nullptr; // its size header
      bool gone = false;
      ~SpareBlock()
      {
         ::operator delete(block);
         block = nullptr;
         gone = true;
      }
};
thread_local SpareBlock tSpare;

std::size_t& sizeOf(void* base)
{
   return *static_cast<std::size_t*>(base);
}

void* allocateMessage(std::size_t bytes, bool received)
{
   std::size_t total = bytes + kSizeHeader;
   void* base = nullptr;
   if (received)
   {
      total = (total + kBlockStep - 1) / kBlockStep * kBlockStep;
      SpareBlock& spare = tSpare;
      // Not a much larger one: a message holds about what it needs.
      if (spare.block && sizeOf(spare.block) >= total && sizeOf(spare.block) <= total + 4 * kBlockStep)
      {
         base = std::exchange(spare.block, nullptr);
         total = sizeOf(base);
      }
   }
   if (!base) base = ::operator new(total);
   sizeOf(base) = total;
   return static_cast<std::byte*>(base) + kSizeHeader;
}

void freeMessage(void* p)
{
   if (!p) return;
   void* base = static_cast<std::byte*>(p) - kSizeHeader;
   if (kKeepSpare && sizeOf(base) >= kBlockStep && sizeOf(base) % kBlockStep == 0)
   {
      SpareBlock& spare = tSpare;
      if (!spare.gone)
      {
         // The latest one stays: the next message is most like it.
         ::operator delete(std::exchange(spare.block, base));
         return;
      }
   }
   ::operator delete(base);
}
} // namespace

void* SipMessage::operator new(std::size_t size)
{
   return allocateMessage(size, false);
}

void* SipMessage::operator new(std::size_t size, TailRoom room)
{
   return allocateMessage(messageTailAligned(size) + room.bytes, true);
}

void SipMessage::operator delete(void* p)
{
   freeMessage(p);
}

void SipMessage::operator delete(void* p, TailRoom)
{
   freeMessage(p);
}

std::size_t SipMessage::tailRoomFor(std::size_t blockSize)
{
   return messageTailAligned(sizeof(MessageArena)) + kListRoomHeader + messageTailAligned(kListRoom * sizeof(HeaderList)) +
          blockSize;
}

void SipMessage::useTailRoom(std::size_t blockSize)
{
   std::byte* const tail = reinterpret_cast<std::byte*>(this) + messageTailAligned(sizeof(SipMessage));
   std::byte* const lists = tail + messageTailAligned(sizeof(MessageArena));
   const std::size_t listBytes = messageTailAligned(kListRoom * sizeof(HeaderList));
   std::byte* const block = lists + kListRoomHeader + listBytes;
   mArena = ArenaPtr(::new (tail) MessageArena(block, blockSize), ArenaDeleter{true});
   // Still empty: it starts again with the room as its allocator.
   std::destroy_at(&mHeaders);
   std::construct_at(&mHeaders, ::new (lists) ListRoom{false, listBytes});
}

std::string_view SipMessage::keepText(std::string_view text, std::uint32_t& chunk)
{
   // Zeroed bytes past the end let the framing read whole words.
   std::shared_ptr<char[]> copy = std::make_shared_for_overwrite<char[]>(text.size() + kTextPadding);
   if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
   std::memset(copy.get() + text.size(), 0, kTextPadding);
   const char* const at = copy.get();
   chunk = mChunks.push(std::move(copy));
   return std::string_view(at, text.size());
}

std::unique_ptr<SipMessage> SipMessage::makeInOneBlock(std::size_t blockSize)
{
   std::unique_ptr<SipMessage> msg(new (TailRoom{tailRoomFor(blockSize)}) SipMessage());
   msg->useTailRoom(blockSize);
   return msg;
}

std::unique_ptr<SipMessage> SipMessage::make(const Data& bytes, bool fromWire)
{
   return make(bytes.view(), fromWire);
}

std::unique_ptr<SipMessage> SipMessage::make(std::string_view bytes, bool fromWire)
{
   // The message, its arena and the arena's first block in one allocation.
   std::unique_ptr<SipMessage> msg = makeInOneBlock(MessageArena::blockFor(bytes.size()));
   msg->mFromWire = fromWire;
   try
   {
      if (!msg->parse(bytes, Framing::Wire)) return nullptr;
   }
   catch (const ParseException& e)
   {
      StackLog(LogLevel::Detail, "unparsable message: " << e);
      return nullptr;
   }
   return msg;
}

bool SipMessage::parse(std::string_view bytes, Framing framing)
{
   if (bytes.size() > Limits::MaxStreamMessage) return false;
   // One copy of the bytes; header lines and values are views into it.
   std::uint32_t received = 0;
   const std::string_view s = keepText(bytes, received);
   mReceivedSize = s.size();
   const std::size_t n = s.size();
   std::size_t pos = 0;
   while (pos < n && (s[pos] == '\r' || s[pos] == '\n')) ++pos;
   if (pos == n) return false;
   // Beyond a limit, a request that can still be answered is kept with the
   // fault (the controller answers it); anything else is refused.
   const bool wire = framing == Framing::Wire;
   auto fault = [this](WireFault f) {
      if (mWireFault == WireFault::None) mWireFault = f;
   };

   // Position just past the end of the line starting at `from` and the line's
   // length without its line end. Without a line end the line runs to the end.
   auto lineAt = [&](std::size_t from, std::size_t& next) {
      const std::size_t eol = s.find('\n', from);
      std::size_t end = eol == std::string_view::npos ? n : eol;
      next = eol == std::string_view::npos ? n : eol + 1;
      if (end > from && s[end - 1] == '\r') --end;
      return end - from;
   };

   std::size_t next = 0;
   std::size_t len = lineAt(pos, next);
   if (next == n && s.back() != '\n' && wire) return false;
   if (!parseStartLine(s.substr(pos, len))) return false;
   if (len > Limits::MaxStartLine)
   {
      // A request can be answered (414); its Request-URI is not used.
      if (!wire || !mRequestLine)
      {
         StackLog(LogLevel::Warning, "dropped a message with a start line of " << len << " bytes");
         return false;
      }
      fault(WireFault::RequestUriTooLong);
   }
   pos = next;

   // Sizes are counted as the encoder writes the lines ("Name: value" CRLF),
   // without Content-Length, which the encoder writes itself: whatever is
   // accepted here, its own encoding is accepted too.
   // A counted line takes at least three bytes ("a:" LF) and adds at most
   // 5/3 of them to the size: lines that end within kUncounted bytes of the
   // section's start cannot pass either limit, and are counted only once a
   // line ends past that (or the total needs them).
   constexpr std::size_t kUncounted = std::min(3 * Limits::MaxHeaderLines, 3 * Limits::MaxHeaderSection / 5);
   const std::size_t countFrom = pos + kUncounted;
   bool counting = false;
   std::size_t headerBytes = 0;
   std::size_t lineCount = 0;
   auto startCounting = [&] {
      counting = true;
      for (const HeaderList& list : mHeaders)
      {
         if (list.type == Headers::ContentLength) continue;
         for (const RawLine& line : list.lines) headerBytes += line.name.size() + line.value.size() + 4;
         lineCount += list.lines.size();
      }
   };
   const std::size_t startLineBytes = len + 2;
   std::string folded;
   bool overLimit = false;
   // A header that may appear once has more than one line.
   bool repeated = false;
   const char* const base = s.data();
   const char* const end = base + n;
   while (pos < n)
   {
      // One pass over a header line: a vectorised search for the colon (or
      // a line end), the name looked up (a known name needs no token check),
      // blanks, and one search for the line end. Folded lines, and lines
      // this pass finds wrong, take the general path below, which decides.
      std::string_view name;
      std::string_view value;
      Headers::Type type = Headers::UNKNOWN;
      bool fast = false;
      {
         const char* const p = base + pos;
         // The line's first 16 bytes give the colon and, on a short line,
         // its end as well.
         LineStart first(p);
         const char* const colon = first.stops ? p + std::countr_zero(first.stops) : findColonOrLineEnd(p + LineStart::kBytes, end);
         // p[-1] is the line end before this line: the trims need no bound.
         const char* nameEnd = colon;
         while (SipGrammar::isBlank(nameEnd[-1])) --nameEnd;
         const auto nameSize = static_cast<std::size_t>(nameEnd - p);
         // Kept text is padded with zeros: a byte at `end` matches no test
         // below, so none needs a bound.
         if (*colon == ':' && nameSize > 0)
         {
            type = header_names::typeOfPadded(p, nameSize);
            if (type != Headers::UNKNOWN || std::all_of(p, nameEnd, SipGrammar::isTokenChar))
            {
               // Usually one space, then the value.
               const char* q = colon + 1 + (colon[1] == ' ');
               while (SipGrammar::isBlank(*q)) ++q;
               const char* lineEnd = first.lineEndFrom(p, q, end);
               // Only the CR of CRLF: any other would end the line for other parsers.
               const char* const eol = *lineEnd == '\r' ? lineEnd + 1 : lineEnd;
               // Complete and not folded.
               if (*eol == '\n' && !SipGrammar::isBlank(eol[1]))
               {
                  // Stops at the colon at the latest.
                  while (SipGrammar::isBlank(lineEnd[-1])) --lineEnd;
                  if (lineEnd < q) lineEnd = q;
                  name = std::string_view(p, nameSize);
                  value = std::string_view(q, static_cast<std::size_t>(lineEnd - q));
                  pos = static_cast<std::size_t>(eol + 1 - base);
                  fast = true;
               }
            }
         }
         else if (colon == p && (*p == '\n' || (*p == '\r' && p[1] == '\n')))
         {
            // The empty line that ends the header section.
            pos += *p == '\n' ? 1 : 2;
            break;
         }
      }
      if (!fast)
      {
         len = lineAt(pos, next);
         const bool complete = next > pos && s[next - 1] == '\n';
         if (!complete && wire) return false;
         if (len == 0)
         {
            pos = next;
            break;
         }
         if (SipGrammar::isBlank(s[pos])) return false; // a continuation with nothing to continue
         std::string_view line(s.data() + pos, len);
         pos = next;

         // Unfold: each continuation line joins with a single blank.
         if (pos < n && SipGrammar::isBlank(s[pos]))
         {
            folded.assign(line);
            while (pos < n && SipGrammar::isBlank(s[pos]))
            {
               len = lineAt(pos, next);
               if (!(next > pos && s[next - 1] == '\n') && wire) return false;
               folded += ' ';
               folded += SipGrammar::trimmed(s.substr(pos, len));
               pos = next;
            }
            std::uint32_t chunk = 0;
            line = keepText(folded, chunk);
            folded.clear();
         }
         const std::size_t colon = line.find(':');
         if (colon == std::string_view::npos) return false;
         name = SipGrammar::trimmed(std::string_view(line.data(), colon));
         value = SipGrammar::trimmed(std::string_view(line.data() + colon + 1, line.size() - colon - 1));
         if (name.empty() || !std::all_of(name.begin(), name.end(), SipGrammar::isTokenChar)) return false;
         // A lone CR inside a line would end it for other parsers.
         if (value.find('\r') != std::string_view::npos) return false;
         // Kept text is padded.
         type = Headers::getTypeOfPadded(name.data(), name.size());
      }
      if (pos > countFrom) [[unlikely]]
      {
         if (type != Headers::ContentLength)
         {
            if (!counting) startCounting();
            headerBytes += name.size() + value.size() + 4;
            if (headerBytes > Limits::MaxHeaderSection || ++lineCount > Limits::MaxHeaderLines)
            {
               if (!wire || !mRequestLine)
               {
                  StackLog(LogLevel::Warning, "dropped a message with a header section beyond its limits");
                  return false;
               }
               if (!overLimit)
               {
                  // Only what the answer needs is kept from here on.
                  overLimit = true;
                  fault(WireFault::HeadersTooLarge);
                  mHeaders.eraseIf([](const HeaderList& l) { return !isAnswerHeader(l.type); });
                  reindex();
               }
            }
         }
         // Over a limit only past countFrom.
         if (overLimit && !isAnswerHeader(type)) continue;
      }
      if (type == Headers::UNKNOWN)
      {
         addLine(type, name, value);
         continue;
      }
      const int i = mIndex[type];
      if (i >= 0)
      {
         mHeaders[i].lines.push_back(RawLine{name, value});
         repeated |= isOnceOnly(type);
         continue;
      }
      mIndex[type] = static_cast<std::int16_t>(mHeaders.size());
      mHeaders.emplace_back(type, RawLine{name, value});
   }
   // A datagram may end right after its last header line (no empty line):
   // tolerated, with an empty body. A partial line is not (above).

   std::string_view body = s.substr(std::min(pos, n));
   if (wire)
   {
      if (repeated) fault(WireFault::RepeatedHeader);
      if (mIndex[Headers::ContentLength] >= 0 && mWireFault == WireFault::None)
      {
         // The framer reads Content-Length by the same rule (DecimalNumber).
         const HeaderList& cl = mHeaders[mIndex[Headers::ContentLength]];
         std::uint64_t length = 0;
         if (DecimalNumber::parse(cl.lines.front().value, UINT32_MAX, length) != DecimalNumber::Status::Ok)
         {
            fault(WireFault::BadContentLength);
         }
         else if (length > body.size())
         {
            fault(WireFault::BodyTruncated);
         }
         else
         {
            body = body.substr(0, length);
         }
      }
      // No body is believed when its end is in doubt; a short one is what
      // arrived.
      if (mWireFault != WireFault::None && mWireFault != WireFault::BodyTruncated) body = {};
   }
   // The encoding (with the longest Content-Length line) stays within bounds.
   constexpr std::size_t kLengthLine = sizeof("Content-Length: 4294967295\r\n") - 1;
   if (mWireFault == WireFault::None)
   {
      // Uncounted lines add at most 5/3 of kUncounted.
      const std::size_t rest = startLineBytes + kLengthLine + 2 + body.size();
      if (rest + (counting ? headerBytes : kUncounted * 5 / 3) > Limits::MaxStreamMessage)
      {
         if (!counting) startCounting();
         if (rest + headerBytes > Limits::MaxStreamMessage) return false;
      }
      mRawBody = body;
      return true;
   }
   // What is left of a faulty one (its answer is built from it) too.
   mRawBody = body;
   if (encoded().size() > Limits::MaxStreamMessage)
   {
      StackLog(LogLevel::Warning, "dropped a message (" << describe(mWireFault) << ") whose answer could not be built");
      return false;
   }
   return true;
}

const char* SipMessage::describe(WireFault fault)
{
   switch (fault)
   {
      case WireFault::None: return "no fault";
      case WireFault::RequestUriTooLong: return "Request-URI too long";
      case WireFault::HeadersTooLarge: return "header section too large";
      case WireFault::RepeatedHeader: return "a header that may appear once appears twice";
      case WireFault::BadContentLength: return "unusable Content-Length";
      case WireFault::BodyTruncated: return "body shorter than Content-Length";
   }
   return "unknown fault";
}

bool SipMessage::parseStartLine(std::string_view line)
{
   try
   {
      if (line.starts_with("SIP/"))
      {
         mStatusLine.emplace();
         mStatusLine->parse(line);
      }
      else
      {
         // The line is kept text: its URI parses in place, as header values do.
         if (!mArena) mArena = ArenaPtr(new MessageArena(mReceivedSize), ArenaDeleter{false});
         mRequestLine.emplace();
         mRequestLine->parse(line, mArena.get());
      }
      return true;
   }
   catch (const ParseException& e)
   {
      StackLog(LogLevel::Detail, "unparsable start line: " << e);
      mRequestLine.reset();
      mStatusLine.reset();
      return false;
   }
}

void SipMessage::addLine(Headers::Type type, std::string_view name, std::string_view value)
{
   if (type != Headers::UNKNOWN)
   {
      addKnownLine(type, name, value);
      return;
   }
   const int i = findExtension(name);
   HeaderList& list = i >= 0 ? mHeaders[i] : ensureList(Headers::UNKNOWN, Data(name));
   list.lines.push_back(RawLine{name, value});
}

SipMessage::RawLine SipMessage::keepLine(std::string_view name, std::string_view value)
{
   std::string text;
   text.reserve(name.size() + value.size());
   text.append(name).append(value);
   std::uint32_t chunk = 0;
   const std::string_view kept = keepText(text, chunk);
   return RawLine{kept.substr(0, name.size()), kept.substr(name.size())};
}

void SipMessage::appendHeaderLine(const Data& name, const Data& value)
{
   const Headers::Type type = Headers::getType(name);
   const int i = type != Headers::UNKNOWN ? mIndex[type] : findExtension(name);
   if (i >= 0) toRaw(mHeaders[i]);
   const RawLine line = keepLine(name.view(), value.view());
   addLine(type, line.name, line.value);
}

std::size_t SipMessage::NoCaseHash::operator()(std::string_view name) const
{
   // FNV-1a over the lower-cased bytes, from a per-process start so that
   // peers cannot pick names that collide.
   static const std::size_t kStart = [] {
      const Data bytes = Random::getCryptoRandom(sizeof(std::size_t));
      std::size_t v = 14695981039346656037ULL;
      std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
      return v;
   }();
   std::size_t h = kStart;
   for (char c : name) h = (h ^ static_cast<unsigned char>(lowerAscii(c))) * 1099511628211ULL;
   return h;
}

bool SipMessage::NoCaseEqual::operator()(std::string_view a, std::string_view b) const
{
   if (a.size() != b.size()) return false;
   for (std::size_t i = 0; i < a.size(); ++i)
   {
      if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
   }
   return true;
}

namespace
{
// Up to this many extension lists a scan is cheaper than the index.
constexpr std::uint32_t kScannedExtensions = 8;
} // namespace

int SipMessage::findExtension(std::string_view name) const
{
   if (mExtensionLists > kScannedExtensions)
   {
      const auto it = mExtensionIndex.find(name);
      return it == mExtensionIndex.end() ? -1 : it->second;
   }
   const NoCaseEqual equal;
   for (std::size_t i = 0; i < mHeaders.size(); ++i)
   {
      if (mHeaders[i].type == Headers::UNKNOWN && equal(mHeaders[i].name.view(), name)) return static_cast<int>(i);
   }
   return -1;
}

void SipMessage::indexExtension(std::size_t list)
{
   ++mExtensionLists;
   if (mExtensionLists < kScannedExtensions + 1) return;
   if (mExtensionLists == kScannedExtensions + 1)
   {
      for (std::size_t i = 0; i < list; ++i)
      {
         if (mHeaders[i].type == Headers::UNKNOWN) mExtensionIndex.emplace(mHeaders[i].name.str(), static_cast<std::int32_t>(i));
      }
   }
   mExtensionIndex.emplace(mHeaders[list].name.str(), static_cast<std::int32_t>(list));
}

SipMessage::HeaderList& SipMessage::ensureList(Headers::Type type, const Data& name)
{
   if (type != Headers::UNKNOWN && mIndex[type] >= 0) return mHeaders[mIndex[type]];
   if (type == Headers::UNKNOWN)
   {
      const int i = findExtension(name);
      if (i >= 0) return mHeaders[i];
   }
   if (mHeaders.empty()) mHeaders.reserve(kListRoom);
   HeaderList& list = mHeaders.emplace_back();
   list.type = type;
   // Known headers take their name from the table (no copy per header).
   if (type == Headers::UNKNOWN)
   {
      list.name = name;
      indexExtension(mHeaders.size() - 1);
      return mHeaders[mHeaders.size() - 1];
   }
   mIndex[type] = static_cast<std::int16_t>(mHeaders.size() - 1);
   return list;
}

void SipMessage::removeList(int index)
{
   if (index < 0) return;
   mHeaders.erase(mHeaders.begin() + index);
   reindex();
}

void SipMessage::reindex()
{
   mIndex.fill(-1);
   mExtensionIndex.clear();
   mExtensionLists = 0;
   for (std::size_t i = 0; i < mHeaders.size(); ++i)
   {
      if (mHeaders[i].type != Headers::UNKNOWN) mIndex[mHeaders[i].type] = static_cast<std::int16_t>(i);
      else indexExtension(i);
   }
}

void SipMessage::rawValues(const HeaderList& list, std::vector<std::string_view>& out) const
{
   const bool split = Headers::isCommaSeparated(list.type);
   for (const RawLine& line : list.lines)
   {
      if (split)
      {
         splitAtCommas(line.value, out);
         continue;
      }
      pushValue(out, line.value);
   }
}

namespace
{
// Commas in [p, p + n); reads whole 16-byte words, up to 15 bytes past the
// end: only for kept text, which is padded.
std::size_t countCommas(const char* p, std::size_t n)
{
   std::size_t count = 0;
#if defined(__SSE2__)
   for (std::size_t i = 0; i < n; i += 16)
   {
      unsigned hits = CommaList::commasAt(p + i);
      if (n - i < 16) hits &= (1u << (n - i)) - 1;
      for (; hits; hits &= hits - 1) ++count;
   }
#else
   for (std::size_t i = 0; i < n; ++i) count += p[i] == ',';
#endif
   return count;
}
} // namespace

template <class T>
void SipMessage::addValues(const HeaderList& list, bool split, ParserContainer<T>& values) const
{
   // Every line views this message's chunks.
   values.mKeeper.borrow(&mChunks);
   auto& entries = values.mEntries;
   std::size_t lineNumber = 0;
   for (const RawLine& line : list.lines)
   {
      ++lineNumber;
      if (!split)
      {
         if (entries.size() >= Limits::MaxHeaderListValues) throwTooManyValues();
         entries.emplace_back(line.value);
         continue;
      }
      const std::string_view v = line.value;
      // Room for this line's values and one for every later line (at most
      // the limit: adding throws beyond it).
      const auto makeRoom = [&](std::size_t from) {
         if (lineNumber > 1 && from == v.size()) return;
         const std::size_t room = entries.size() + 1 + countCommas(v.data() + from, v.size() - from) +
                                  (list.lines.size() - lineNumber);
         entries.reserve(std::min(room, Limits::MaxHeaderListValues));
      };
      std::string_view rest = v;
      if constexpr (std::is_same_v<T, Token>)
      {
         // Bare tokens end themselves; the split takes over only from an
         // item with more.
         makeRoom(0);
         rest = Token::takeBareItems(v, [&values](std::string_view token) {
            if (values.mEntries.size() >= Limits::MaxHeaderListValues) throwTooManyValues();
            values.addParsedView(token);
         });
         if (rest.empty()) continue;
      }
      CommaList items(v, true, static_cast<std::size_t>(rest.data() - v.data()));
      if constexpr (!std::is_same_v<T, Token>) makeRoom(items.firstComma());
      for (std::string_view item; items.next(item);)
      {
         if (entries.size() >= Limits::MaxHeaderListValues) throwTooManyValues();
         entries.emplace_back(item);
      }
   }
}

template void SipMessage::addValues(const HeaderList&, bool, ParserContainer<Via>&) const;
template void SipMessage::addValues(const HeaderList&, bool, ParserContainer<NameAddr>&) const;
template void SipMessage::addValues(const HeaderList&, bool, ParserContainer<CallId>&) const;
template void SipMessage::addValues(const HeaderList&, bool, ParserContainer<CSeqCategory>&) const;
template void SipMessage::addValues(const HeaderList&, bool, ParserContainer<Token>&) const;
template void SipMessage::addValues(const HeaderList&, bool, ParserContainer<Auth>&) const;
template void SipMessage::addValues(const HeaderList&, bool, ParserContainer<UInt32Category>&) const;
template void SipMessage::addValues(const HeaderList&, bool, ParserContainer<RAckCategory>&) const;
template void SipMessage::addValues(const HeaderList&, bool, ParserContainer<Mime>&) const;
template void SipMessage::addValues(const HeaderList&, bool, ParserContainer<StringCategory>&) const;
template void SipMessage::addValues(const HeaderList&, bool, ParserContainer<WarningCategory>&) const;

std::vector<Data> SipMessage::currentValues(const HeaderList& list) const
{
   std::vector<Data> out;
   if (!list.dirty)
   {
      std::vector<std::string_view> raws;
      rawValues(list, raws);
      out.reserve(raws.size());
      for (std::string_view v : raws) out.emplace_back(v);
      return out;
   }
   if (list.values) list.values->encodeValues(out);
   return out;
}

void SipMessage::toRaw(HeaderList& list)
{
   if (!list.dirty)
   {
      list.values.reset();
      return;
   }
   const Data& name = list.displayName();
   for (const Data& v : currentValues(list)) list.lines.push_back(keepLine(name.view(), v.view()));
   list.values.reset();
   list.dirty = false;
}

void SipMessage::throwMissing(const Data& name)
{
   throw ParseException("missing header " + name, name, __FILE__, __LINE__);
}

std::unique_ptr<Message> SipMessage::clone() const
{
   return std::make_unique<SipMessage>(*this);
}

RequestLine& SipMessage::header(const RequestLineType&)
{
   if (!mRequestLine)
   {
      mStatusLine.reset();
      mRequestLine.emplace();
   }
   return *mRequestLine;
}

const RequestLine& SipMessage::header(const RequestLineType&) const
{
   if (!mRequestLine) throwMissing("request line");
   return *mRequestLine;
}

StatusLine& SipMessage::header(const StatusLineType&)
{
   if (!mStatusLine)
   {
      mRequestLine.reset();
      mStatusLine.emplace();
   }
   return *mStatusLine;
}

const StatusLine& SipMessage::header(const StatusLineType&) const
{
   if (!mStatusLine) throwMissing("status line");
   return *mStatusLine;
}

MethodTypes SipMessage::method() const
{
   if (mRequestLine) return mRequestLine->method();
   return header(h_CSeq).method();
}

const Data& SipMessage::methodStr() const
{
   if (mRequestLine) return mRequestLine->methodName();
   return header(h_CSeq).methodName();
}

StringCategories& SipMessage::header(const ExtensionHeader& h)
{
   HeaderList& list = ensureList(Headers::UNKNOWN, h.getName());
   StringCategories& c = containerOf<StringCategory>(list);
   list.dirty = true;
   list.lines.clear();
   return c;
}

const StringCategories& SipMessage::header(const ExtensionHeader& h) const
{
   const int i = findExtension(h.getName());
   if (i < 0) throwMissing(h.getName());
   return containerOf<StringCategory>(mHeaders[i]);
}

void SipMessage::checkHeaderText(const Data& name, const Data& value)
{
   if (!SipGrammar::isToken(name)) throw ParseException("header name is not a token", "header", __FILE__, __LINE__);
   if (SipGrammar::hasLineBreakOrNul(value))
   {
      throw ParseException("line break or NUL in header value", "header", __FILE__, __LINE__);
   }
   const Headers::Type type = Headers::getType(name);
   if (isFramingHeader(type))
   {
      throw ParseException("header may not be added as text", "header", __FILE__, __LINE__);
   }
   if (type == Headers::UNKNOWN) return;

   // A known header must parse before it goes in.
   const Data text = SipGrammar::trimmed(value);
   std::vector<std::string_view> pieces;
   if (Headers::isCommaSeparated(type)) splitAtCommas(text.view(), pieces);
   else pieces.push_back(text.view());
   withHeaderValueType(type, [&pieces, type]<class T>() {
      ParserContainer<T>(pieces, TextKeeper(), &Headers::getHeaderName(type)).parseAll();
   });
}

bool SipMessage::addHeader(const Data& name, const Data& value)
{
   try
   {
      checkHeaderText(name, value);
      const Headers::Type type = Headers::getType(name);
      const Data text = SipGrammar::trimmed(value);

      if (type == Headers::UNKNOWN)
      {
         const int i = findExtension(name);
         if (i >= 0)
         {
            for (const Data& v : currentValues(mHeaders[i]))
            {
               if (v.isEqualNoCase(text)) return true;
            }
            toRaw(mHeaders[i]);
            mHeaders[i].lines.push_back(keepLine(mHeaders[i].name.view(), text.view()));
            return true;
         }
         const RawLine line = keepLine(name.view(), text.view());
         ensureList(Headers::UNKNOWN, name).lines.push_back(line);
         return true;
      }

      HeaderList& list = ensureList(type, Headers::getHeaderName(type));
      std::vector<Data> values = currentValues(list);
      std::erase_if(values, [&text](const Data& v) { return v.isEqualNoCase(text); });
      values.push_back(text);
      list.lines.clear();
      list.values.reset();
      list.dirty = false;
      for (const Data& v : values) list.lines.push_back(keepLine(list.displayName().view(), v.view()));
      return true;
   }
   catch (const ParseException& e)
   {
      StackLog(LogLevel::Warning, "Discarding header '" << Log::escapeCrLf(name) << "', invalid value format '"
                                         << Log::escapeCrLf(value) << "': " << e);
      return false;
   }
}

void SipMessage::parseAllHeaders() const
{
   for (const HeaderList& list : mHeaders)
   {
      if (list.type == Headers::UNKNOWN)
      {
         containerOf<StringCategory>(list).parseAll();
         continue;
      }
      withHeaderValueType(list.type, [this, &list]<class T>() { containerOf<T>(list).parseAll(); });
   }
}

std::vector<Data> SipMessage::getHeaderNames() const
{
   std::vector<Data> out;
   out.reserve(mHeaders.size());
   for (const HeaderList& list : mHeaders) out.push_back(list.displayName());
   return out;
}

Contents* SipMessage::getContents()
{
   return const_cast<Contents*>(std::as_const(*this).getContents());
}

const Contents* SipMessage::getContents() const
{
   if (mContents) return mContents.get();
   if (mRawBody.empty()) return nullptr;
   const Mime type = exists(h_ContentType) ? header(h_ContentType) : OctetContents::getStaticType();
   mContents = Contents::createContents(type, Data(mRawBody));
   return mContents.get();
}

void SipMessage::setContents(std::unique_ptr<Contents> contents)
{
   mRawBody = {};
   mContents = std::move(contents);
   if (mContents) header(h_ContentType) = mContents->getType();
   else remove(h_ContentType);
}

void SipMessage::setContents(const Contents* contents)
{
   setContents(contents ? contents->clone() : nullptr);
}

std::unique_ptr<Contents> SipMessage::releaseContents()
{
   getContents();
   mRawBody = {};
   remove(h_ContentType);
   return std::move(mContents);
}

Data SipMessage::getRawBody() const
{
   return mContents ? mContents->getBodyData() : Data(mRawBody);
}

Data SipMessage::getTransactionId() const
{
   if (mIndex[Headers::Via] < 0) return Data();
   const Vias& vias = header(h_Vias);
   if (vias.empty()) return Data();
   const Via& top = vias.front();
   return top.exists(p_branch) ? top.param(p_branch) : Data();
}

bool SipMessage::isClientTransaction() const
{
   return (isRequest() && !mFromWire) || (isResponse() && mFromWire);
}

void SipMessage::setForceTarget(const Uri& uri)
{
   mForceTarget = std::make_unique<Uri>(uri);
}

const Uri& SipMessage::getForceTarget() const
{
   if (!mForceTarget) throw ParseException("no forced target", "SipMessage", __FILE__, __LINE__);
   return *mForceTarget;
}

namespace
{
// One pass over the bytes (find_first_of searches the set once per byte).
bool hasLineBreakOrNul(std::string_view text)
{
   for (char c : text)
   {
      if (static_cast<unsigned char>(c) <= '\r' && (c == '\r' || c == '\n' || c == '\0')) return true;
   }
   return false;
}

// Writes the values of a changed list straight into the message's text:
// "Name: v1, v2" CRLF for comma-separated headers, a line per value for the
// others. Header text that reaches the encoder with a line break or NUL is
// dropped, the last gate against injection: the value is cut off again,
// with its separator.
class ListWriter final : public ParserContainerBase::ValueWriter
{
   public:
      ListWriter(Data& out, const Data& name, bool commaSeparated)
         : mOut(out), mName(name), mComma(commaSeparated)
      {
      }

      void raw(std::string_view text) override
      {
         begin();
         mOut.append(text);
         end();
      }
      std::ostream& open() override
      {
         begin();
         if (!mLease) mLease.emplace(mOut);
         return mLease->stream();
      }
      void close() override { end(); }

      void finish()
      {
         mLease.reset();
         if (mComma && mWritten) mOut.append(kCrLf);
      }

   private:
      void begin()
      {
         mValueStart = mOut.size();
         if (mComma && mWritten) mOut.append(std::string_view(", "));
         else
         {
            mOut.append(mName.view());
            mOut.append(std::string_view(": "));
         }
         mTextStart = mOut.size();
      }
      void end()
      {
         const std::string_view value(mOut.data() + mTextStart, mOut.size() - mTextStart);
         if (hasLineBreakOrNul(value))
         {
            StackLog(LogLevel::Error,
                     "dropping header " << Log::escapeCrLf(mName) << " with a line break or NUL in its value");
            mOut.truncate(mValueStart);
            return;
         }
         ++mWritten;
         if (!mComma) mOut.append(kCrLf);
      }

      Data& mOut;
      const Data& mName;
      const bool mComma;
      std::size_t mValueStart = 0;
      std::size_t mTextStart = 0;
      std::size_t mWritten = 0;
      std::optional<DataStreamLease> mLease;
};
} // namespace

void SipMessage::encodeHeaders(Data& out, bool withContentLength, std::size_t bodySize) const
{
   bool lengthWritten = false;
   auto writeLength = [&]() {
      out.append(std::string_view("Content-Length: "));
      out.appendDecimal(bodySize);
      out.append(kCrLf);
      lengthWritten = true;
   };
   for (const HeaderList& list : mHeaders)
   {
      if (list.type == Headers::ContentLength)
      {
         if (withContentLength && !lengthWritten) writeLength();
         continue;
      }
      if (!list.dirty)
      {
         for (const RawLine& line : list.lines)
         {
            out.append(line.name);
            out.append(std::string_view(": "));
            out.append(line.value);
            out.append(kCrLf);
         }
         continue;
      }
      if (!list.values) continue;
      ListWriter writer(out, list.displayName(), Headers::isCommaSeparated(list.type));
      list.values->writeValues(writer);
      writer.finish();
   }
   if (withContentLength && !lengthWritten) writeLength();
}

void SipMessage::encodeHeaders(std::ostream& os, bool withContentLength, const Data& body) const
{
   Data text;
   encodeHeaders(text, withContentLength, body.size());
   os << text;
}

std::ostream& SipMessage::encode(std::ostream& os) const
{
   return os << encoded();
}

Data SipMessage::encoded() const
{
   // One allocation in the common case: received lines are counted as they
   // are, changed values at a guess.
   std::size_t size = 64 + 32;
   for (const HeaderList& list : mHeaders)
   {
      if (!list.dirty)
      {
         for (const RawLine& line : list.lines) size += line.name.size() + line.value.size() + 4;
      }
      else if (list.values)
      {
         size += (list.displayName().size() + 64) * list.values->size();
      }
   }
   const Data contents = mContents ? mContents->getBodyData() : Data();
   const std::string_view body = mContents ? contents.view() : mRawBody;
   size += 2 + body.size();

   Data out;
   out.reserve(size);
   if (mRequestLine)
   {
      mRequestLine->encode(out);
      out.append(kCrLf);
   }
   else if (mStatusLine)
   {
      mStatusLine->encode(out);
      out.append(kCrLf);
   }
   encodeHeaders(out, true, body.size());
   out.append(kCrLf);
   out.append(body);
   return out;
}

void SipMessage::encodeEmbeddedHeaders(std::ostream& os, std::string_view allowed) const
{
   // Never throws: lines go out as they are, changed values as encoded.
   bool first = true;
   auto write = [&](std::string_view name, std::string_view value) {
      if (SipGrammar::hasLineBreakOrNul(Data(value))) return;
      os << (first ? "" : "&") << Data(name).escaped(allowed) << '=' << Data(value).escaped(allowed);
      first = false;
   };
   for (const HeaderList& list : mHeaders)
   {
      if (!list.dirty)
      {
         for (const RawLine& line : list.lines) write(line.name, line.value);
         continue;
      }
      std::vector<Data> values;
      if (list.values) list.values->encodeValues(values);
      for (const Data& v : values) write(list.displayName().view(), v.view());
   }
}

std::ostream& SipMessage::encodeBrief(std::ostream& os) const
{
   // Never throws: a malformed header shows as empty.
   Data tid;
   Data cseq;
   try
   {
      tid = getTransactionId();
   }
   catch (const ParseException&)
   {
   }
   try
   {
      const CSeqCategory& c = header(h_CSeq);
      cseq = Data(c.sequence()) + " " + c.methodName();
   }
   catch (const ParseException&)
   {
   }
   if (mRequestLine)
   {
      os << "SipReq:  " << mRequestLine->methodName() << ' ' << mRequestLine->uri();
   }
   else if (mStatusLine)
   {
      os << "SipResp: " << mStatusLine->statusCode();
   }
   else
   {
      os << "SipMsg: ";
   }
   os << " tid=" << Log::escapeCrLf(tid) << " cseq=" << Log::escapeCrLf(cseq)
      << (mFromWire ? " from(wire)" : " from(tu)");
   return os;
}

} // namespace resip
