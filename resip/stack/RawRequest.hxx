#pragma once

#include "resip/rutil/Data.hxx"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace resip
{

// The headers of a received request that a stateless answer needs, read
// straight from its bytes without a parse: the start line, the Via lines,
// From, To, Call-ID and CSeq. Under overload a new request is refused from
// here, before the message is parsed or any transaction made for it.
//
// read() takes only what it can read with certainty: CRLF line ends, no
// folded lines, one From, To, Call-ID and CSeq, a From tag, a top Via with a
// magic-cookie branch and no second value on its line, and a CSeq whose
// method is the request's. Anything else is left to the full parse, which
// knows how to answer it. The views point into the bytes given to read().
class RawRequest
{
   public:
      // False: not a request this reader vouches for (nothing else is valid).
      bool read(std::string_view bytes) { return read(bytes, nullptr); }
      // The same for the overload screen, which acts only on new requests
      // (no To tag, not CANCEL) and on ACKs whose To tag may be one of ours
      // (starts with `ourTagPrefix`): false too as soon as the request shows
      // it is neither, without reading the rest.
      bool readNewOrAck(std::string_view bytes, std::string_view ourTagPrefix) { return read(bytes, &ourTagPrefix); }

      std::string_view method() const { return mMethod; }
      bool isAck() const { return mMethod == "ACK"; }
      bool isCancel() const { return mMethod == "CANCEL"; }
      std::string_view fromTag() const { return mFromTag; }
      // Empty when To has none: a request outside any dialog.
      std::string_view toTag() const { return mToTag; }
      std::string_view callId() const { return mCallId; }
      std::uint32_t sequence() const { return mSequence; }
      std::string_view branch() const { return mBranch; }
      // The top Via's sent-by port; 0 when it names none.
      int sentPort() const { return mSentPort; }
      bool hasRport() const { return mRport; }

      // The stateless response with To tag `toTag` (used only when the
      // request's To has none), the top Via stamped with where the request
      // came from (received, and rport when asked for), and Retry-After
      // when `retryAfterSeconds` is not 0.
      void writeResponse(Data& out, int code, std::string_view reason, std::string_view toTag,
                         std::string_view sourceAddress, int sourcePort, std::uint32_t retryAfterSeconds = 0) const;

   private:
      enum class RawField : std::uint8_t
      {
         Other,
         Via,
         From,
         To,
         CallId,
         CSeq
      };
      static RawField rawFieldOf(std::string_view name);
      bool read(std::string_view bytes, const std::string_view* ourTagPrefix);
      // The value [b, e) of a header line, without blanks at either end.
      bool readHeader(RawField field, const char* b, const char* e);
      bool readTopVia(const char* b, const char* e);

      const char* mLimit = nullptr; // the end of the bytes read
      std::string_view mMethod;
      std::string_view mTopVia;   // value of the first Via line
      std::string_view mMoreVias; // later Via lines as received, each ending in CRLF
      std::string_view mFrom;
      std::string_view mTo;
      std::string_view mCallId;
      std::string_view mCSeq;
      std::string_view mFromTag;
      std::string_view mToTag;
      std::string_view mBranch;
      // The top Via's received and rport parameters, in order: the answer
      // leaves them out. More of them than this go to the full parse.
      static constexpr int MaxViaStamps = 4;
      std::string_view mViaStamps[MaxViaStamps];
      int mViaStampCount = 0;
      std::uint32_t mSequence = 0;
      int mSentPort = 0;
      bool mRport = false;
};

// Requests refused lately, by a hash of what their copies share: each is
// kept `keepMs` after its refusal, and beyond `capacity` the oldest goes
// early. One is noted for every request refused under overload, so nothing
// is allocated once the table has grown to the size the load needs.
class RefusalTable
{
   public:
      RefusalTable(std::size_t capacity, std::uint64_t keepMs);

      // False when it is there already (its time is not renewed).
      bool add(std::uint64_t hash, std::uint64_t now);
      bool contains(std::uint64_t hash) const;
      // Forgets those kept their time at `now`.
      void expire(std::uint64_t now);
      // When the oldest is due to be forgotten; 0 when the table is empty.
      std::uint64_t nextExpiry() const { return mCount == 0 ? 0 : mOrder[mHead].forgetAt; }
      bool empty() const { return mCount == 0; }
      std::size_t size() const { return mCount; }

   private:
      struct Entry
      {
            std::uint64_t hash;
            std::uint64_t forgetAt;
      };
      // Open addressing with linear probing; 0 marks a free slot.
      std::size_t home(std::uint64_t hash) const;
      std::size_t find(std::uint64_t hash) const;
      void insert(std::uint64_t hash);
      void erase(std::uint64_t hash);
      void grow();
      void dropOldest();

      std::size_t mCapacity;
      std::uint64_t mKeepMs;
      std::vector<std::uint64_t> mSlots;
      int mShift = 64;
      // Oldest first, a ring of a power of two.
      std::vector<Entry> mOrder;
      std::size_t mHead = 0;
      std::size_t mCount = 0;
};

} // namespace resip
