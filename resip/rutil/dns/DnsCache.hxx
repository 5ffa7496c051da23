#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/dns/DnsCnameRecord.hxx"
#include "resip/rutil/dns/DnsHostRecord.hxx"
#include "resip/rutil/dns/DnsNaptrRecord.hxx"
#include "resip/rutil/dns/DnsSrvRecord.hxx"
#include "resip/rutil/dns/DnsStatus.hxx"
#include "resip/rutil/dns/DnsType.hxx"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace resip
{

// Answers by (type, name), kept for their TTL (capped) and bounded in count:
// when full, the entry stored longest ago goes. Names are keys as given; the
// caller normalises them. Not thread-safe (stack thread only).
class DnsCache
{
   public:
      // One lookup's outcome; only the vector of the asked type is filled.
      struct Answer
      {
            DnsStatus status = DnsStatus::Failed;
            Data message;
            std::vector<DnsHostRecord> hosts;
            std::vector<DnsSrvRecord> srvs;
            std::vector<DnsNaptrRecord> naptrs;
            std::vector<DnsCnameRecord> cnames;
      };

      DnsCache(std::size_t maxEntries, std::uint32_t maxTtlSeconds);

      // A TTL of 0 stores nothing (and drops an older entry of the key).
      void put(DnsType type, const Data& key, std::shared_ptr<const Answer> answer, std::uint32_t ttlSeconds,
               std::uint64_t nowMs);
      // Null when absent or expired (an expired entry is dropped).
      std::shared_ptr<const Answer> get(DnsType type, const Data& key, std::uint64_t nowMs);

      void clear();
      std::size_t size() const { return mEntries.size(); }
      std::uint32_t maxTtlSeconds() const { return mMaxTtlSeconds; }

   private:
      using Key = std::pair<DnsType, Data>;
      struct Entry
      {
            std::shared_ptr<const Answer> answer;
            std::uint64_t expiresMs;
            std::list<Key>::iterator age;
      };

      void erase(std::map<Key, Entry>::iterator it);

      const std::size_t mMaxEntries;
      const std::uint32_t mMaxTtlSeconds;
      std::map<Key, Entry> mEntries;
      std::list<Key> mAge; // oldest first
};

} // namespace resip
