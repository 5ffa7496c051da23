/*
 * Keeps each answer in a map for lookup by key, and its key in a list ordered by age; the entry
 * holds its place in that list, so both are changed together.
 */
#include "resip/rutil/dns/DnsCache.hxx"

#include <algorithm>

namespace resip
{

DnsCache::DnsCache(std::size_t maxEntries, std::uint32_t maxTtlSeconds)
   : mMaxEntries(maxEntries), mMaxTtlSeconds(maxTtlSeconds)
{
}

void DnsCache::put(DnsType type, const Data& key, std::shared_ptr<const Answer> answer, std::uint32_t ttlSeconds,
                   std::uint64_t nowMs)
{
   Key k(type, key);
   auto old = mEntries.find(k);
   if (old != mEntries.end()) erase(old);
   const std::uint32_t ttl = std::min(ttlSeconds, mMaxTtlSeconds);
   // With no room allowed, the loop below would take the front of an empty list.
   if (ttl == 0 || mMaxEntries == 0 || !answer) return;
   while (mEntries.size() >= mMaxEntries) erase(mEntries.find(mAge.front()));
   mAge.push_back(k);
   mEntries.emplace(std::move(k), Entry{std::move(answer), nowMs + ttl * 1000ull, std::prev(mAge.end())});
}

std::shared_ptr<const DnsCache::Answer> DnsCache::get(DnsType type, const Data& key, std::uint64_t nowMs)
{
   auto it = mEntries.find(Key(type, key));
   if (it == mEntries.end()) return nullptr;
   if (nowMs >= it->second.expiresMs)
   {
      erase(it);
      return nullptr;
   }
   return it->second.answer;
}

void DnsCache::clear()
{
   mEntries.clear();
   mAge.clear();
}

void DnsCache::erase(std::map<Key, Entry>::iterator it)
{
   // The list goes first, as erasing the map entry ends the iterator it holds.
   mAge.erase(it->second.age);
   mEntries.erase(it);
}

} // namespace resip
