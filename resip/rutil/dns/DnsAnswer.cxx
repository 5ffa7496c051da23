/*
 * Decodes a raw DNS response into host, SRV, NAPTR and CNAME records plus a lifetime for negative
 * answers. parse() walks the message once from front to back through a Reader, whose position
 * moves past each field as it is read, so the order of the reads is the wire format. A read that
 * would leave the buffer throws Malformed, which parse() turns into an empty result, so a caller
 * gets a complete reading or nothing. aliasChain() works afterwards on the CNAMEs collected and
 * reads no bytes.
 */
#include "resip/rutil/dns/DnsAnswer.hxx"

#include "resip/rutil/dns/DnsType.hxx"

#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace resip
{

namespace
{

constexpr std::uint16_t ClassIn = 1;
// Six 16-bit fields: id, flags and the four section counts.
constexpr std::size_t HeaderSize = 12;
constexpr std::size_t MaxNameLength = 255;

struct Malformed
{
};

} // namespace

// Bounds-checked cursor; every failure throws Malformed, caught in parse().
class DnsAnswer::Reader
{
   public:
      Reader(const unsigned char* msg, std::size_t len) : mMsg(msg), mLen(len) {}

      std::size_t pos() const { return mPos; }
      void seek(std::size_t pos)
      {
         // Keeps mPos <= mLen, which need() relies on; the end itself is allowed, as the last
         // record may finish there.
         if (pos > mLen) throw Malformed();
         mPos = pos;
      }
      void skip(std::size_t n) { seek(mPos + need(n)); }

      std::uint8_t u8()
      {
         need(1);
         return mMsg[mPos++];
      }
      std::uint16_t u16()
      {
         need(2);
         const std::uint16_t v = static_cast<std::uint16_t>((mMsg[mPos] << 8) | mMsg[mPos + 1]);
         mPos += 2;
         return v;
      }
      std::uint32_t u32()
      {
         // The high half needs its own statement, as the operands of | may be evaluated in either
         // order and both reads move mPos.
         const std::uint32_t hi = u16();
         return (hi << 16) | u16();
      }
      void bytes(void* out, std::size_t n)
      {
         need(n);
         std::memcpy(out, mMsg + mPos, n);
         mPos += n;
      }
      // <character-string>: a length byte and that many bytes.
      Data characterString()
      {
         const std::size_t n = u8();
         need(n);
         Data out(reinterpret_cast<const char*>(mMsg + mPos), n);
         mPos += n;
         return out;
      }

      // A domain name, following compression pointers. Pointers must lead
      // backwards, which also rules out loops. Label bytes outside the
      // printable range, '.' and '\' are escaped (\DDD, \., \\), so names
      // are safe to log and compare. The root is "".
      Data name()
      {
         Data out;
         std::size_t at = mPos;
         std::optional<std::size_t> resume;
         // Length bytes and label bytes seen so far, as if the name were written without pointers;
         // example.com counts 8 + 4 = 12.
         std::size_t wire = 0;
         while (true)
         {
            if (at >= mLen) throw Malformed();
            const std::uint8_t len = mMsg[at];
            if ((len & 0xC0) == 0xC0)
            {
               if (at + 1 >= mLen) throw Malformed();
               // The low 14 bits are an offset from the start of the message: C0 0C gives 12, the
               // first byte after the header.
               const std::size_t target = (static_cast<std::size_t>(len & 0x3F) << 8) | mMsg[at + 1];
               if (target >= at) throw Malformed();
               // The record goes on after the first pointer, wherever later ones lead.
               if (!resume) resume = at + 2;
               at = target;
               continue;
            }
            if (len & 0xC0) throw Malformed(); // extended label types are not used
            if (len == 0)
            {
               mPos = resume ? *resume : at + 1;
               return out;
            }
            wire += len + 1u;
            // The length limit also bounds the walk: labels after a backward pointer can run into
            // that same pointer again, and each round adds at least 2 to wire until it passes 255.
            if (wire > MaxNameLength || at + 1 + len > mLen) throw Malformed();
            if (!out.empty()) out += '.';
            for (std::size_t i = at + 1; i <= at + len; ++i) appendEscaped(out, mMsg[i]);
            at += 1u + len;
         }
      }

   private:
      std::size_t need(std::size_t n) const
      {
         // Subtracting cannot wrap, since mPos never exceeds mLen, while mPos + n could for a huge
         // n.
         if (n > mLen - mPos) throw Malformed();
         return n;
      }

      static void appendEscaped(Data& out, unsigned char c)
      {
         if (c == '.' || c == '\\')
         {
            out += '\\';
            out += static_cast<char>(c);
         }
         else if (c <= 0x20 || c >= 0x7F)
         {
            // A backslash, three digits and the terminator; a space becomes \032.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03u", static_cast<unsigned>(c));
            out += buf;
         }
         else
         {
            out += static_cast<char>(c);
         }
      }

      const unsigned char* mMsg;
      std::size_t mLen;
      std::size_t mPos = 0;
};

std::optional<DnsAnswer> DnsAnswer::parse(const unsigned char* msg, std::size_t len)
{
   if (!msg || len < HeaderSize) return std::nullopt;
   DnsAnswer out;
   try
   {
      Reader r(msg, len);
      r.skip(2); // id
      out.mRcode = r.u16() & 0x000F;
      const std::uint16_t questions = r.u16();
      const std::uint16_t answers = r.u16();
      const std::uint16_t authority = r.u16();
      r.skip(2); // additional
      for (unsigned i = 0; i < questions; ++i)
      {
         r.name();
         r.skip(4);
      }
      // Answer records come first and the authority records follow directly, so one running index
      // tells them apart: with 2 answers, index 2 is the first of the authority section.
      for (unsigned i = 0; i < answers + authority; ++i)
      {
         const bool inAuthority = i >= answers;
         Data owner = r.name();
         const auto type = static_cast<DnsType>(r.u16());
         const std::uint16_t klass = r.u16();
         std::uint32_t ttl = r.u32();
         if (ttl > 0x7FFFFFFFu) ttl = 0; // RFC 2181 8: a set top bit means zero
         const std::uint16_t rdLength = r.u16();
         const std::size_t rdStart = r.pos();
         const std::size_t rdEnd = rdStart + rdLength;
         // Checked for every record, also for those skipped below, before any of its data is read.
         if (rdEnd > len) return std::nullopt;
         // Only what a record says about itself counts; a name in its data
         // must end inside it.
         auto endsInside = [&] {
            // Compares the position after the name's own bytes; a pointer may lead outside the
            // record as long as the pointer itself lies inside.
            if (r.pos() > rdEnd) throw Malformed();
         };
         if (klass == ClassIn && !inAuthority && (type == DnsType::A || type == DnsType::AAAA))
         {
            DnsHostRecord rec;
            rec.name = std::move(owner);
            rec.ttl = ttl;
            if (type == DnsType::A)
            {
               if (rdLength != 4) return std::nullopt;
               sockaddr_in sa{};
               sa.sin_family = AF_INET;
               r.bytes(&sa.sin_addr, 4);
               rec.address = GenericIPAddress(sa);
            }
            else
            {
               if (rdLength != 16) return std::nullopt;
               sockaddr_in6 sa{};
               sa.sin6_family = AF_INET6;
               r.bytes(&sa.sin6_addr, 16);
               rec.address = GenericIPAddress(sa);
            }
            out.mHosts.push_back(std::move(rec));
         }
         else if (klass == ClassIn && !inAuthority && type == DnsType::CNAME)
         {
            DnsCnameRecord rec{std::move(owner), r.name(), ttl};
            endsInside();
            out.mCnames.push_back(std::move(rec));
         }
         else if (klass == ClassIn && !inAuthority && type == DnsType::SRV)
         {
            DnsSrvRecord rec;
            rec.name = std::move(owner);
            rec.priority = r.u16();
            rec.weight = r.u16();
            rec.port = r.u16();
            rec.target = r.name();
            rec.ttl = ttl;
            endsInside();
            out.mSrvs.push_back(std::move(rec));
         }
         else if (klass == ClassIn && !inAuthority && type == DnsType::NAPTR)
         {
            DnsNaptrRecord rec;
            rec.name = std::move(owner);
            rec.order = r.u16();
            rec.preference = r.u16();
            rec.flags = r.characterString();
            rec.service = r.characterString();
            rec.regexp = r.characterString();
            rec.replacement = r.name();
            rec.ttl = ttl;
            endsInside();
            out.mNaptrs.push_back(std::move(rec));
         }
         else if (klass == ClassIn && inAuthority && type == DnsType::SOA)
         {
            r.name(); // primary server
            r.name(); // mailbox
            r.skip(16); // serial, refresh, retry, expire
            const std::uint32_t minimum = r.u32();
            endsInside();
            const std::uint32_t negative = std::min(ttl, minimum);
            // With several SOA records the smallest value wins; TTL 3600 and minimum 300 give 300.
            out.mNegativeTtl = out.mNegativeTtl ? std::min(*out.mNegativeTtl, negative) : negative;
         }
         // Goes to the end the record declares, past the data of skipped types and bytes left over
         // after the fields read.
         r.seek(rdEnd);
      }
   }
   catch (const Malformed&)
   {
      return std::nullopt;
   }
   return out;
}

std::vector<Data> DnsAnswer::aliasChain(const Data& name) const
{
   std::vector<Data> chain{name};
   // The name itself is the first entry, so the chain can grow to MaxAliasHops + 1 entries.
   while (chain.size() <= MaxAliasHops)
   {
      const Data& last = chain.back();
      auto it = std::find_if(mCnames.begin(), mCnames.end(),
                             [&last](const DnsCnameRecord& c) { return c.name.isEqualNoCase(last); });
      if (it == mCnames.end()) break;
      const bool loop = std::any_of(chain.begin(), chain.end(),
                                    [&it](const Data& seen) { return seen.isEqualNoCase(it->cname); });
      // If a is an alias of b and b one of a, the chain for a ends as a, b.
      if (loop) break;
      chain.push_back(it->cname);
   }
   return chain;
}

} // namespace resip
