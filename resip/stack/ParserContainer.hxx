#pragma once

#include "resip/rutil/Arena.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"

#include <algorithm>
#include <concepts>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace resip
{

class SipMessage;

// Immutable text chunks a message's header lines view (the received
// message first); most messages have just that one.
class TextChunks
{
   public:
      using Chunk = std::shared_ptr<const char[]>;
      std::uint32_t push(Chunk chunk)
      {
         if (!mFirst)
         {
            mFirst = std::move(chunk);
            return 0;
         }
         mMore.push_back(std::move(chunk));
         return static_cast<std::uint32_t>(mMore.size());
      }
      const Chunk& operator[](std::uint32_t i) const { return i == 0 ? mFirst : mMore[i - 1]; }

   private:
      friend class TextKeeper;
      Chunk mFirst;
      std::vector<Chunk> mMore;
};

// Keeps the text that raw values view alive. Text chunks are immutable once
// made, so views into them stay valid for as long as a keeper holds them, in
// any copy of the message or container. A container in its message only
// points at the message's chunks (the message rebinds it when it moves);
// every copy or move of a keeper holds the chunks itself, since it may
// outlive that message.
class TextKeeper
{
   public:
      using Chunk = TextChunks::Chunk;
      TextKeeper() = default;
      TextKeeper(const TextKeeper& o) { o.holdInto(*this); }
      TextKeeper(TextKeeper&& o) { o.holdInto(*this); }
      TextKeeper& operator=(const TextKeeper& o)
      {
         if (this != &o)
         {
            TextKeeper copy(o);
            mBorrowed = nullptr;
            mFirst = std::move(copy.mFirst);
            mMore = std::move(copy.mMore);
         }
         return *this;
      }
      TextKeeper& operator=(TextKeeper&& o) { return *this = static_cast<const TextKeeper&>(o); }

      // Views text of `chunks`, which outlive this keeper or rebind it.
      void borrow(const TextChunks* chunks) { mBorrowed = chunks; }
      void rebind(const TextChunks* from, const TextChunks* to)
      {
         if (mBorrowed == from) mBorrowed = to;
      }
      // Holds no chunk (borrowing or empty): nothing to release.
      bool holdsNothing() const { return !mFirst && !mMore; }

   private:
      void holdInto(TextKeeper& to) const
      {
         if (mBorrowed)
         {
            to.mFirst = mBorrowed->mFirst;
            if (!mBorrowed->mMore.empty()) to.mMore = std::make_unique<std::vector<Chunk>>(mBorrowed->mMore);
            return;
         }
         to.mFirst = mFirst;
         if (mMore) to.mMore = std::make_unique<std::vector<Chunk>>(*mMore);
      }

      // A borrowing keeper (one per container of a parsed message) holds
      // nothing, so it is made and dropped without touching a count.
      const TextChunks* mBorrowed = nullptr;
      Chunk mFirst;
      // Most messages have just one chunk.
      std::unique_ptr<std::vector<Chunk>> mMore;
};

// Memory of one message's header containers and their values.
using MessageArena = Arena;

// Values of one header in a message, type-erased for the message's storage.
class ParserContainerBase
{
   public:
      virtual ~ParserContainerBase() = default;
      virtual std::unique_ptr<ParserContainerBase> clone() const = 0;
      virtual std::size_t size() const = 0;
      // Text of every value: as received while unchanged, else encoded.
      virtual void encodeValues(std::vector<Data>& out) const = 0;

      // Takes the values one after another, straight into its output.
      class ValueWriter
      {
         public:
            virtual void raw(std::string_view text) = 0;
            // A changed value is encoded into open()'s stream, then close().
            virtual std::ostream& open() = 0;
            virtual void close() = 0;

         protected:
            ~ValueWriter() = default;
      };
      virtual void writeValues(ValueWriter& writer) const = 0;
      // Parses every value; throws the first ParseException.
      virtual void parseAll() const = 0;
      // Holds no heap memory and no text, asking every value as it is now:
      // its destructor would free nothing.
      virtual bool ownsNothing() const = 0;

   protected:
      friend class SipMessage;
      friend struct ParserContainerDeleter;
      ParserContainerBase() = default;
      explicit ParserContainerBase(TextKeeper&& keeper) : mKeeper(std::move(keeper)) {}
      // Only the message marks a container of its own; copies and moves
      // are never marked, and the other side loses its mark (its values
      // may have taken copies of their text).
      ParserContainerBase(const ParserContainerBase& o) : mKeeper(o.mKeeper) { o.unmark(); }
      ParserContainerBase(ParserContainerBase&& o) : mKeeper(std::move(o.mKeeper)) { o.unmark(); }
      ParserContainerBase& operator=(const ParserContainerBase& o)
      {
         o.unmark();
         mViewsOnly = false;
         mKeeper = o.mKeeper;
         return *this;
      }
      ParserContainerBase& operator=(ParserContainerBase&& o)
      {
         o.unmark();
         mViewsOnly = false;
         mKeeper = std::move(o.mKeeper);
         return *this;
      }

      TextKeeper mKeeper;
      // Nothing in it owns memory: its keeper borrows, its entries are in
      // the arena, and its values are unparsed, bare token views or parsed
      // in place and found to own nothing. Set by the message that made it;
      // everything that hands out, adds, removes, moves or copies values
      // clears it. Its deleter then skips the destructor (checked in debug
      // and sanitizer builds).
      mutable bool mViewsOnly = false;
      // Written only while set: reads of a const message already read stay
      // reads, as its lazy parse does.
      void unmark() const
      {
         if (mViewsOnly) mViewsOnly = false;
      }
};

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
#define ORVANE_CHECK_VIEWS_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_CHECK_VIEWS_ONLY 1
#endif
#endif

// Owner of a container that may live in a MessageArena (the arena owns its
// memory: only its destructor runs, and not even that when it would free
// nothing).
struct ParserContainerDeleter
{
      bool inArena = false;
      ParserContainerDeleter() = default;
      explicit ParserContainerDeleter(bool arena) : inArena(arena) {}
      template <class U>
      ParserContainerDeleter(std::default_delete<U>) {}
      void operator()(ParserContainerBase* p) const
      {
         if (!inArena) delete p;
         else if (!p->mViewsOnly) std::destroy_at(p);
#ifdef ORVANE_CHECK_VIEWS_ONLY
         else if (!p->ownsNothing()) std::abort(); // a skipped destructor would leak
#endif
      }
};
using ParserContainerPtr = std::unique_ptr<ParserContainerBase, ParserContainerDeleter>;

// The values of one header, each parsed on first access. A value that does
// not parse throws ParseException when it is accessed (and again on every
// later access), never when the message is framed. Access through a
// non-const container marks the value changed: it is then encoded from the
// model instead of from its received text.
template <class T>
class ParserContainer final : public ParserContainerBase
{
   private:
      struct Entry
      {
            // Constructors rather than aggregate init, which would zero
            // the empty optional's whole storage.
            explicit Entry(std::string_view r) : raw(r) {}
            Entry(std::string_view r, const T& v, bool c) : raw(r), value(v), changed(c) {}

            std::string_view raw;
            mutable std::optional<T> value;
            bool changed = false;
      };
      using Entries = ArenaVector<Entry>;

   public:
      template <bool Const>
      class Iter
      {
         public:
            using Owner = std::conditional_t<Const, const ParserContainer, ParserContainer>;
            using Base = std::conditional_t<Const, const Entry*, Entry*>;
            using iterator_category = std::bidirectional_iterator_tag;
            using value_type = T;
            using difference_type = std::ptrdiff_t;
            using reference = std::conditional_t<Const, const T&, T&>;
            using pointer = std::conditional_t<Const, const T*, T*>;

            Iter() = default;
            Iter(Owner* owner, Base it) : mOwner(owner), mIt(it) {}
            reference operator*() const { return mOwner->access(*mIt); }
            pointer operator->() const { return &**this; }
            Iter& operator++() { ++mIt; return *this; }
            Iter operator++(int) { Iter t = *this; ++mIt; return t; }
            Iter& operator--() { --mIt; return *this; }
            Iter operator--(int) { Iter t = *this; --mIt; return t; }
            friend bool operator==(const Iter& a, const Iter& b) { return a.mIt == b.mIt; }
            const Base& base() const { return mIt; }

         private:
            Owner* mOwner = nullptr;
            Base mIt;
      };
      using iterator = Iter<false>;
      using const_iterator = Iter<true>;
      using value_type = T;

      ParserContainer() = default;
      // Received values (views kept alive by `keeper`); `context` names the
      // header in parse errors and must outlive the container. `arena`
      // (a message's) must outlive it too.
      ParserContainer(const std::vector<std::string_view>& raws, TextKeeper&& keeper, const Data* context,
                      MessageArena* arena = nullptr)
         : ParserContainerBase(std::move(keeper)), mEntries(arena), mContext(context)
      {
         mEntries.reserve(raws.size());
         for (std::string_view r : raws) mEntries.emplace_back(r);
      }
      // Copies and moved-to containers use the default memory, never the
      // arena of the message they came from.
      ParserContainer(const ParserContainer&) = default;
      ParserContainer(ParserContainer&& o)
         : ParserContainerBase(std::move(o)), mEntries(std::move(o.mEntries)),
           mContext(o.mContext)
      {
      }
      ParserContainer& operator=(const ParserContainer&) = default;
      ParserContainer& operator=(ParserContainer&&) = default;

      std::unique_ptr<ParserContainerBase> clone() const override
      {
         return std::make_unique<ParserContainer>(*this);
      }

      std::size_t size() const override { return mEntries.size(); }
      bool empty() const { return mEntries.empty(); }

      iterator begin() { return iterator(this, mEntries.begin()); }
      iterator end() { return iterator(this, mEntries.end()); }
      const_iterator begin() const { return const_iterator(this, mEntries.begin()); }
      const_iterator end() const { return const_iterator(this, mEntries.end()); }

      T& front() { return access(mEntries.front()); }
      const T& front() const { return access(mEntries.front()); }
      T& back() { return access(mEntries.back()); }
      const T& back() const { return access(mEntries.back()); }

      void push_back(const T& value)
      {
         mViewsOnly = false;
         mEntries.push_back(Entry{std::string_view(), value, true});
      }
      void push_front(const T& value)
      {
         mViewsOnly = false;
         mEntries.insert(mEntries.begin(), Entry{std::string_view(), value, true});
      }
      void pop_front()
      {
         mViewsOnly = false;
         mEntries.erase(mEntries.begin());
      }
      void pop_back()
      {
         mViewsOnly = false;
         mEntries.pop_back();
      }
      void clear()
      {
         mViewsOnly = false;
         mEntries.clear();
      }
      iterator erase(iterator it)
      {
         mViewsOnly = false;
         return iterator(this, mEntries.erase(it.base()));
      }

      void encodeValues(std::vector<Data>& out) const override
      {
         for (const Entry& e : mEntries)
         {
            if (!e.changed)
            {
               out.emplace_back(e.raw);
               continue;
            }
            out.push_back(encodeToData(*e.value));
         }
      }

      void writeValues(ValueWriter& writer) const override
      {
         for (const Entry& e : mEntries)
         {
            if (!e.changed)
            {
               writer.raw(e.raw);
               continue;
            }
            e.value->encode(writer.open());
            writer.close();
         }
      }

      void parseAll() const override
      {
         for (const Entry& e : mEntries) parsed(e);
      }

      bool ownsNothing() const override
      {
         if (!mKeeper.holdsNothing() || !mEntries.holdsNoHeap()) return false;
         for (const Entry& e : mEntries)
         {
            if (e.value && !ownsNothing(*e.value)) return false;
         }
         return true;
      }

   private:
      friend class SipMessage;
      // Empty, with room for `room` received values, which the message adds
      // straight from its header lines.
      ParserContainer(std::size_t room, const Data* context, MessageArena* arena)
         : mEntries(arena), mContext(context)
      {
         mEntries.reserve(room);
      }
      // One received value (the common single-line header).
      ParserContainer(std::string_view raw, const Data* context, MessageArena* arena)
         : mEntries(arena), mContext(context)
      {
         mEntries.reserve(1);
         mEntries.emplace_back(raw);
      }
      ParserContainer(std::string_view raw, const Data* context, MessageArena* arena, Entry* room)
         : mEntries(arena, room, 1), mContext(context)
      {
         mEntries.emplace_back(raw);
      }
      // A container of one received value, with its entry right behind it:
      // one arena allocation for both while the arena has room.
      static ParserContainerPtr makeOne(std::string_view raw, const Data* context, MessageArena& arena)
      {
         constexpr std::size_t entryAt = (sizeof(ParserContainer) + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
         void* const room =
            arena.tryAllocate(entryAt + sizeof(Entry), std::max(alignof(ParserContainer), alignof(Entry)));
         if (!room) return ParserContainerPtr(new ParserContainer(raw, context, &arena), ParserContainerDeleter(false));
         Entry* const entry = reinterpret_cast<Entry*>(static_cast<std::byte*>(room) + entryAt);
         ParserContainer* const made = ::new (room) ParserContainer(raw, context, &arena, entry);
         made->madeInArena();
         return ParserContainerPtr(made, ParserContainerDeleter(true));
      }

      // A received value the split has read whole (a bare token): parsed as
      // it is added, viewing the message's text.
      void addParsedView(std::string_view raw) { mEntries.emplace_back(raw).value.emplace().viewParsed(raw); }
      // Made by its message in the arena: marked while nothing in it owns
      // memory (values moved while the entries grew may have taken copies).
      void madeInArena()
      {
         mViewsOnly = mKeeper.holdsNothing() && mEntries.holdsNoHeap() && !mEntries.movedElements();
      }

      const T& parsed(const Entry& e) const
      {
         if (!e.value)
         {
            ParseBuffer pb(e.raw.data(), e.raw.size(), ParseBuffer::KeptContext{mContext ? *mContext : Data::Empty});
            pb.useArena(mEntries.arena());
            e.value.emplace();
            try
            {
               e.value->parse(pb);
               pb.skipLWS();
               if (!pb.eof()) pb.fail("unexpected text after the value");
            }
            catch (...)
            {
               e.value.reset();
               throw;
            }
            if (mViewsOnly && !ownsNothing(*e.value)) mViewsOnly = false;
         }
         return *e.value;
      }
      // Types that cannot tell always run their destructor.
      static bool ownsNothing(const T& value)
      {
         if constexpr (requires { { value.ownsNothing() } -> std::same_as<bool>; }) return value.ownsNothing();
         else return false;
      }
      // A value handed out may be read into owned text or changed.
      const T& access(const Entry& e) const
      {
         unmark();
         return parsed(e);
      }
      T& access(Entry& e)
      {
         mViewsOnly = false;
         parsed(e);
         e.changed = true;
         return *e.value;
      }

      Entries mEntries;
      const Data* mContext = nullptr;
};

} // namespace resip
