#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseException.hxx"
#include "resip/rutil/Tuple.hxx"
#include "resip/stack/Contents.hxx"
#include "resip/stack/ExtensionHeader.hxx"
#include "resip/stack/HeaderTags.hxx"
#include "resip/stack/Limits.hxx"
#include "resip/stack/Message.hxx"
#include "resip/stack/RequestLine.hxx"
#include "resip/stack/StatusLine.hxx"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace resip
{

// A SIP request or response, received (make) or built in code.
//
// Framing reads the start line, the header lines (unfolded) and the body;
// header values stay text until a typed accessor parses them, so a malformed
// header raises ParseException when it is used, not when the message is
// received. Sizes are bounded by Limits.
//
// header(h_X) on a non-const message creates an absent header; on a const
// message it throws ParseException. A single-value header read through its
// tag gives its first value. Encoding writes headers nobody changed from
// their received (unfolded) text, and always writes a Content-Length that
// matches the body.
//
// Even const access parses and caches, so a message (like its body) is used
// by one thread at a time; it moves between threads as a unique_ptr.
class SipMessage : public TransactionMessage
{
   public:
      SipMessage();
      SipMessage(const SipMessage& other);
      SipMessage& operator=(const SipMessage& other);
      SipMessage(SipMessage&&) noexcept;
      SipMessage& operator=(SipMessage&&) noexcept;
      ~SipMessage() override;

      // A received message takes one allocation for itself and the first
      // block of its header memory (see make()).
      static void* operator new(std::size_t size);
      static void operator delete(void* p);

      // Parses a whole message (one datagram, or one framed stream message).
      // Null when it cannot be framed: no parsable start line, no end of the
      // header section, a malformed header line, or a limit exceeded by a
      // response. A request beyond a limit is kept with its wireFault().
      static std::unique_ptr<SipMessage> make(const Data& bytes, bool fromWire = true);
      static std::unique_ptr<SipMessage> make(std::string_view bytes, bool fromWire = true);
      static std::unique_ptr<SipMessage> make(const std::string& bytes, bool fromWire = true)
      {
         return make(std::string_view(bytes), fromWire);
      }

      std::unique_ptr<Message> clone() const override;
      std::ostream& encode(std::ostream& os) const override;
      // "SipReq:  INVITE sip:bob@b.example tid=z9hG4bK.. cseq=1 INVITE from(wire)"
      // "SipResp: 180 tid=z9hG4bK.. cseq=1 INVITE from(tu)"
      std::ostream& encodeBrief(std::ostream& os) const override;
      Data encoded() const;

      bool isRequest() const { return mRequestLine.has_value(); }
      bool isResponse() const { return mStatusLine.has_value(); }
      // The request's method, or a response's CSeq method.
      MethodTypes method() const;
      const Data& methodStr() const;

      // Start line. Non-const access makes the message a request (response).
      RequestLine& header(const RequestLineType&);
      const RequestLine& header(const RequestLineType&) const;
      StatusLine& header(const StatusLineType&);
      const StatusLine& header(const StatusLineType&) const;

      template <class T, Headers::Type Ty>
      T& header(const SingleHeader<T, Ty>&)
      {
         ParserContainer<T>& c = writable<T>(Ty);
         if (c.empty()) c.push_back(T());
         return c.front();
      }
      template <class T, Headers::Type Ty>
      const T& header(const SingleHeader<T, Ty>&) const
      {
         const ParserContainer<T>* c = readable<T>(Ty);
         if (!c || c->empty()) throwMissing(Headers::getHeaderName(Ty));
         return c->front();
      }
      template <class T, Headers::Type Ty>
      ParserContainer<T>& header(const MultiHeader<T, Ty>&)
      {
         return writable<T>(Ty);
      }
      template <class T, Headers::Type Ty>
      const ParserContainer<T>& header(const MultiHeader<T, Ty>&) const
      {
         const ParserContainer<T>* c = readable<T>(Ty);
         if (!c) throwMissing(Headers::getHeaderName(Ty));
         return *c;
      }
      template <class Tag>
      bool exists(const Tag&) const
      {
         return mIndex[Tag::type] >= 0;
      }
      template <class Tag>
      void remove(const Tag&)
      {
         removeList(mIndex[Tag::type]);
      }

      StringCategories& header(const ExtensionHeader& h);
      const StringCategories& header(const ExtensionHeader& h) const;
      bool exists(const ExtensionHeader& h) const { return findExtension(h.getName()) >= 0; }
      void remove(const ExtensionHeader& h) { removeList(findExtension(h.getName())); }

      // Adds a header given as text (host-supplied extra headers).
      //  - unknown name: appended to its extension list unless an equal
      //    value (case ignored) is there already;
      //  - known name: the present values minus those equal to the new one,
      //    then the new one, kept as text and parsed on next typed access.
      // Refused, with a level 3 log line and false: a name that is not a
      // token, CR/LF/NUL in the value, a known-header value that does not
      // parse, and Via, From, To, Call-ID, CSeq, Max-Forwards and
      // Content-Length (and their compact forms).
      bool addHeader(const Data& name, const Data& value);
      // Throws ParseException for exactly the pairs addHeader refuses, so
      // holders of host text can refuse it when it is set.
      static void checkHeaderText(const Data& name, const Data& value);

      // Parses every header value (a full parse); throws the first
      // ParseException.
      void parseAllHeaders() const;
      // Names of the headers present, in order (known ones by their full
      // name, extension headers as written).
      std::vector<Data> getHeaderNames() const;

      // The body through the Contents registry, made from Content-Type on
      // first access; null without a body.
      Contents* getContents();
      const Contents* getContents() const;
      // Sets the body and Content-Type from it (null removes both).
      void setContents(std::unique_ptr<Contents> contents);
      void setContents(const Contents* contents);
      std::unique_ptr<Contents> releaseContents();
      // The body bytes.
      Data getRawBody() const;
      // Why a received message, although framed, may not be used: a request
      // with a fault is answered (414 for RequestUriTooLong, else 400), a
      // response is dropped. The framing headers are kept so that the
      // answer can be built; nothing else of such a message is reliable.
      enum class WireFault
      {
         None,
         RequestUriTooLong,  // start line beyond Limits::MaxStartLine
         HeadersTooLarge,    // beyond Limits::MaxHeaderSection or MaxHeaderLines
         RepeatedHeader,     // a second From, To, Call-ID, CSeq, Max-Forwards or Content-Length
         BadContentLength,   // not a number, or beyond 32 bits
         BodyTruncated       // datagram shorter than its Content-Length
      };
      WireFault wireFault() const { return mWireFault; }
      // A fixed text for the log (never peer bytes).
      static const char* describe(WireFault fault);
      // The received body was shorter than its Content-Length (datagram).
      bool isBodyTruncated() const { return mWireFault == WireFault::BodyTruncated; }

      const Tuple& getSource() const { return mSource; }
      void setSource(const Tuple& source) { mSource = source; }
      const Tuple& getReceivedTransportTuple() const { return mReceivedTransport; }
      void setReceivedTransportTuple(const Tuple& t) { mReceivedTransport = t; }
      // Received from the network (false: built by the stack or the TU,
      // such as a local 408 or 503).
      bool isFromWire() const { return mFromWire; }
      bool isExternal() const { return mFromWire; }
      void setFromWire(bool fromWire) { mFromWire = fromWire; }
      // When the bytes reached our socket, in the stack's monotonic ms (for
      // a datagram, the kernel's receive time); 0: not known.
      std::uint64_t receivedAt() const { return mReceivedAt; }
      void setReceivedAt(std::uint64_t ms) { mReceivedAt = ms; }

      // The top Via's branch; empty without one.
      Data getTransactionId() const override;
      bool isClientTransaction() const override;

      // Routing hints for the stack; never encoded.
      // The next hop in place of the top Route or Request-URI (an outbound proxy).
      void setForceTarget(const Uri& uri);
      bool hasForceTarget() const { return mForceTarget != nullptr; }
      // Throws ParseException when there is none.
      const Uri& getForceTarget() const;
      void clearForceTarget() { mForceTarget.reset(); }
      // A destination to use as it is (a registration flow, a response's
      // source); a non-zero transport key in it picks the transport.
      void setDestination(const Tuple& destination) { mDestination = destination; }
      bool hasDestination() const { return mDestination.has_value(); }
      const Tuple& getDestination() const { return *mDestination; }
      void clearDestination() { mDestination.reset(); }
      // The transport the sender prefers (a profile's transport id), used
      // when it suits the target's type and IP version; 0 is none.
      void setPreferredTransportKey(unsigned int key) { mPreferredTransportKey = key; }
      unsigned int getPreferredTransportKey() const { return mPreferredTransportKey; }

   private:
      friend class Uri;
      friend bool operator==(const Uri& a, const Uri& b);
      friend class SipFrag;
      friend class MessageFactory;

      // An empty message made the way a received one is: one allocation for
      // it, its header lists and its arena's first block of `blockSize`.
      static std::unique_ptr<SipMessage> makeInOneBlock(std::size_t blockSize);

      // A received (or added) header line: views into one of mChunks.
      struct RawLine
      {
            std::string_view name;
            std::string_view value;
      };
      // The lines of one header: nearly every header arrives on one line,
      // held in place; with more, all of them are in a vector.
      class Lines
      {
         public:
            Lines() = default;
            explicit Lines(const RawLine& line) : mFirst(line), mSize(1) {}
            void push_back(const RawLine& line)
            {
               if (mSize == 0) mFirst = line;
               else
               {
                  if (mSize == 1) mMore.assign(1, mFirst);
                  mMore.push_back(line);
               }
               ++mSize;
            }
            void clear()
            {
               mMore.clear();
               mSize = 0;
            }
            std::size_t size() const { return mSize; }
            bool empty() const { return mSize == 0; }
            const RawLine* begin() const { return mSize > 1 ? mMore.data() : &mFirst; }
            const RawLine* end() const { return begin() + mSize; }
            const RawLine& front() const { return *begin(); }

         private:
            RawLine mFirst;
            std::size_t mSize = 0;
            std::vector<RawLine> mMore;
      };
      // One header: its received lines, or (once typed access asked for it)
      // the parsed values. `dirty`: the values changed or may have, so they
      // are encoded instead of the lines.
      struct HeaderList
      {
            Headers::Type type = Headers::UNKNOWN;
            bool dirty = false;
            Lines lines;
            ParserContainerPtr values;
            // Only for extension headers; known ones use displayName().
            Data name;

            HeaderList() = default;
            HeaderList(Headers::Type t, const RawLine& line) : type(t), lines(line) {}
            HeaderList(const HeaderList& o);
            HeaderList& operator=(const HeaderList& o);
            HeaderList(HeaderList&&) noexcept = default;
            HeaderList& operator=(HeaderList&&) noexcept = default;
            const Data& displayName() const
            {
               return type == Headers::UNKNOWN ? name : Headers::getHeaderName(type);
            }
      };
      // Memory for the header lists: a room in a received message's own
      // allocation for their first storage (copies and bigger storage take
      // the heap). The room marks itself used while it holds them.
      struct ListRoom
      {
            bool used;
            std::size_t bytes;
            void* storage() { return reinterpret_cast<std::byte*>(this) + kListRoomHeader; }
      };
      static constexpr std::size_t kListRoomHeader = alignof(std::max_align_t);
      static_assert(sizeof(ListRoom) <= kListRoomHeader);
      // Lists a received message has room for.
      static constexpr std::size_t kListRoom = 16;
      // The header lists in order: a vector whose storage may be the room
      // (kept small so that the framing adds a list inline).
      class HeaderLists
      {
         public:
            HeaderLists() noexcept = default;
            // Starts in the room.
            explicit HeaderLists(ListRoom* room) noexcept
               : mData(static_cast<HeaderList*>(room->storage())), mCapacity(room->bytes / sizeof(HeaderList)), mRoom(room)
            {
               room->used = true;
            }
            // A copy's storage is on the heap.
            HeaderLists(const HeaderLists& o);
            HeaderLists& operator=(const HeaderLists&) = delete;
            // Takes heap storage over; lists in the other's room move one
            // by one (they stay there, moved from).
            HeaderLists& operator=(HeaderLists&& o) noexcept;
            ~HeaderLists();

            std::size_t size() const { return mSize; }
            bool empty() const { return mSize == 0; }
            HeaderList& operator[](std::size_t i) { return mData[i]; }
            const HeaderList& operator[](std::size_t i) const { return mData[i]; }
            HeaderList* begin() { return mData; }
            const HeaderList* begin() const { return mData; }
            HeaderList* end() { return mData + mSize; }
            const HeaderList* end() const { return mData + mSize; }
            void reserve(std::size_t n)
            {
               if (n > mCapacity) regrow(n);
            }
            template <class... Args>
            HeaderList& emplace_back(Args&&... args)
            {
               if (mSize == mCapacity) regrow(mCapacity < kListRoom ? kListRoom : 2 * mCapacity);
               HeaderList* const made = ::new (static_cast<void*>(mData + mSize)) HeaderList(std::forward<Args>(args)...);
               ++mSize;
               return *made;
            }
            void erase(HeaderList* at);
            template <class Pred>
            void eraseIf(Pred pred)
            {
               HeaderList* kept = mData;
               for (HeaderList* p = mData; p != end(); ++p)
               {
                  if (pred(*p)) continue;
                  if (kept != p) *kept = std::move(*p);
                  ++kept;
               }
               shrinkTo(static_cast<std::size_t>(kept - mData));
            }
            void clear() noexcept { shrinkTo(0); }

         private:
            [[gnu::noinline]] void regrow(std::size_t capacity);
            void shrinkTo(std::size_t size) noexcept;
            HeaderList* allocate(std::size_t n);
            void release() noexcept;

            HeaderList* mData = nullptr;
            std::size_t mSize = 0;
            std::size_t mCapacity = 0;
            ListRoom* mRoom = nullptr;
      };

      enum class Framing
      {
         Wire,     // the header section must end with an empty line
         Fragment  // sipfrag: headers and the empty line are optional
      };

      // Room after the object for its arena: the arena object and its first
      // block.
      struct TailRoom
      {
            std::size_t bytes;
      };
      static void* operator new(std::size_t size, TailRoom room);
      static void operator delete(void* p, TailRoom room);
      // Sets up the arena and the header lists' room behind the object (made
      // with TailRoom of tailRoomFor(blockSize)).
      static std::size_t tailRoomFor(std::size_t blockSize);
      void useTailRoom(std::size_t blockSize);
      void takeFrom(SipMessage& o) noexcept;
      // Zero bytes behind every kept text (whole-word scans may read them).
      static constexpr std::size_t kTextPadding = 16;

      bool parse(std::string_view bytes, Framing framing);
      bool parseStartLine(std::string_view line);
      void addLine(Headers::Type type, std::string_view name, std::string_view value);
      // The common case of addLine, inlined into the framing loop.
      [[gnu::always_inline]] void addKnownLine(Headers::Type type, std::string_view name, std::string_view value)
      {
         const int i = mIndex[type];
         if (i >= 0)
         {
            mHeaders[i].lines.push_back(RawLine{name, value});
            return;
         }
         if (mHeaders.empty()) mHeaders.reserve(kListRoom);
         mIndex[type] = static_cast<std::int16_t>(mHeaders.size());
         mHeaders.emplace_back(type, RawLine{name, value});
      }
      // A line whose text is copied into a chunk of its own.
      RawLine keepLine(std::string_view name, std::string_view value);
      void appendHeaderLine(const Data& name, const Data& value);
      void encodeEmbeddedHeaders(std::ostream& os, std::string_view allowed) const;
      void encodeHeaders(std::ostream& os, bool withContentLength, const Data& body) const;
      void encodeHeaders(Data& out, bool withContentLength, std::size_t bodySize) const;

      int findExtension(const Data& name) const { return findExtension(name.view()); }
      int findExtension(std::string_view name) const;
      void indexExtension(std::size_t list);
      HeaderList& ensureList(Headers::Type type, const Data& name);
      void removeList(int index);
      void reindex();
      // Raw values of a list: split at top-level commas for list headers.
      void rawValues(const HeaderList& list, std::vector<std::string_view>& out) const;
      // Current texts of a list's values (encoded when changed).
      std::vector<Data> currentValues(const HeaderList& list) const;
      // Back to text: drops the parsed values.
      void toRaw(HeaderList& list);
      [[noreturn]] static void throwMissing(const Data& name);

      template <class T>
      ParserContainer<T>& containerOf(const HeaderList& list) const
      {
         if (!list.values)
         {
            ParserContainerPtr made = makeContainer<T>(list);
            ParserContainerPtr& values = const_cast<HeaderList&>(list).values;
            values.get_deleter() = made.get_deleter();
            values.reset(made.release());
         }
         return static_cast<ParserContainer<T>&>(*list.values);
      }
      // The values straight from the list's lines. Kept only once complete:
      // a list with too many values throws on every access.
      template <class T>
      ParserContainerPtr makeContainer(const HeaderList& list) const
      {
         const bool split = Headers::isCommaSeparated(list.type);
         const Data* context = &list.displayName();
         if (!mArena) mArena = ArenaPtr(new MessageArena(mReceivedSize), ArenaDeleter{false});
         MessageArena* const arena = mArena.get();
         if (!split && list.lines.size() == 1)
         {
            // Most headers: one line, one value, no walk.
            ParserContainerPtr values = ParserContainer<T>::makeOne(list.lines.front().value, context, *arena);
            values->mKeeper.borrow(&mChunks);
            return values;
         }
         void* const at = arena->tryAllocate(sizeof(ParserContainer<T>), alignof(ParserContainer<T>));
         const ParserContainerDeleter deleter(at != nullptr);
         // A list header's room is known once its first line is split.
         const std::size_t room = split ? 0 : std::min(list.lines.size(), Limits::MaxHeaderListValues);
         ParserContainer<T>* const made = at ? new (at) ParserContainer<T>(room, context, arena)
                                             : new ParserContainer<T>(room, context, arena);
         ParserContainerPtr values(made, deleter);
         addValues(list, split, *made);
         if (at) made->madeInArena();
         return values;
      }
      // Adds the list's values to `values` (room for one per line unless
      // split). Made for every value type in SipMessage.cxx.
      template <class T>
      void addValues(const HeaderList& list, bool split, ParserContainer<T>& values) const;
      template <class T>
      const ParserContainer<T>* readable(Headers::Type type) const
      {
         const int i = mIndex[type];
         return i < 0 ? nullptr : &containerOf<T>(mHeaders[i]);
      }
      template <class T>
      ParserContainer<T>& writable(Headers::Type type)
      {
         HeaderList& list = ensureList(type, Headers::getHeaderName(type));
         ParserContainer<T>& c = containerOf<T>(list);
         list.dirty = true;
         list.lines.clear();
         return c;
      }

      // A new chunk holding `text`; a view of its copy.
      std::string_view keepText(std::string_view text, std::uint32_t& chunk);

      TextChunks mChunks;
      // Size of the received text (sizes the arena).
      std::size_t mReceivedSize = 0;
      std::optional<RequestLine> mRequestLine;
      std::optional<StatusLine> mStatusLine;
      HeaderLists mHeaders;
      std::array<std::int16_t, Headers::MAX_HEADERS> mIndex;
      // The received body: a view into mChunks (shared by copies, so it
      // stays valid in them).
      std::string_view mRawBody;
      mutable std::unique_ptr<Contents> mContents;
      // Extension lists by name (case ignored) once there are more than a
      // few, so that many distinct names still cost linear time.
      struct NoCaseHash
      {
            using is_transparent = void;
            std::size_t operator()(std::string_view name) const;
      };
      struct NoCaseEqual
      {
            using is_transparent = void;
            bool operator()(std::string_view a, std::string_view b) const;
      };
      std::unordered_map<std::string, std::int32_t, NoCaseHash, NoCaseEqual> mExtensionIndex;
      std::uint32_t mExtensionLists = 0;
      WireFault mWireFault = WireFault::None;
      bool mFromWire = false;
      std::uint64_t mReceivedAt = 0;
      Tuple mSource;
      Tuple mReceivedTransport;
      std::unique_ptr<Uri> mForceTarget;
      std::optional<Tuple> mDestination;
      unsigned int mPreferredTransportKey = 0;
      // Memory of the header containers (after mHeaders: a move assignment
      // drops the old containers before their arena; the destructor drops
      // them first).
      // The arena in a received message's own allocation only has its
      // destructor run.
      struct ArenaDeleter
      {
            bool inTail;
            ArenaDeleter() noexcept : inTail(false) {}
            explicit ArenaDeleter(bool tail) noexcept : inTail(tail) {}
            void operator()(MessageArena* a) const
            {
               if (inTail) std::destroy_at(a);
               else delete a;
            }
      };
      using ArenaPtr = std::unique_ptr<MessageArena, ArenaDeleter>;
      mutable ArenaPtr mArena;
      // The containers live in this object's own allocation: a move copies.
      bool arenaInTail() const { return mArena && mArena.get_deleter().inTail; }
};

} // namespace resip
