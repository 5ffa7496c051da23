/*
 * Owns the connections of a transport in a map keyed by flow. Lookup by flow is direct, while
 * searches by peer, age or idleness walk the whole map. Callers get plain pointers, which last
 * until remove() hands the ownership back and the connection is destroyed.
 */
#include "resip/stack/ConnectionManager.hxx"

#include <atomic>

namespace resip
{

std::uint64_t ConnectionManager::nextFlowKey()
{
   // Incremented before it is returned, so the first key is 1; the atomic keeps keys distinct
   // across threads.
   static std::atomic<std::uint64_t> last{0};
   return ++last;
}

Connection* ConnectionManager::add(std::unique_ptr<Connection> connection)
{
   Connection* raw = connection.get();
   // Needs a fresh flow key: an entry already under it would be replaced and its connection
   // destroyed.
   mByFlow[raw->flowKey()] = std::move(connection);
   return raw;
}

std::unique_ptr<Connection> ConnectionManager::remove(std::uint64_t flowKey)
{
   const auto it = mByFlow.find(flowKey);
   if (it == mByFlow.end()) return nullptr;
   std::unique_ptr<Connection> out = std::move(it->second);
   mByFlow.erase(it);
   return out;
}

Connection* ConnectionManager::findByFlow(std::uint64_t flowKey) const
{
   const auto it = mByFlow.find(flowKey);
   return it == mByFlow.end() ? nullptr : it->second.get();
}

Connection* ConnectionManager::findByPeer(const Tuple& peer) const
{
   Connection* best = nullptr;
   for (const auto& [key, c] : mByFlow)
   {
      // Closed connections can still be in the map until they are removed, so they are passed
      // over.
      if (c->isClosed() || !(c->peer() == peer)) continue;
      if (!best || c->lastActivity() > best->lastActivity()) best = c.get();
   }
   return best;
}

namespace
{
// The map has no defined order, so equal times are settled by the lower flow key: of flows 7 and
// 4, both last active at 500, flow 4 is chosen.
template <typename Map, typename Pred>
Connection* leastRecentlyActive(const Map& byFlow, Pred wanted)
{
   Connection* best = nullptr;
   for (const auto& [key, c] : byFlow)
   {
      if (!wanted(*c)) continue;
      if (!best || c->lastActivity() < best->lastActivity() ||
          (c->lastActivity() == best->lastActivity() && c->flowKey() < best->flowKey()))
      {
         best = c.get();
      }
   }
   return best;
}
} // namespace

Connection* ConnectionManager::oldest() const
{
   return leastRecentlyActive(mByFlow, [](const Connection&) { return true; });
}

Connection* ConnectionManager::oldestWithoutFlow() const
{
   return leastRecentlyActive(mByFlow, [](const Connection& c) { return !c.carriesFlow(); });
}

std::vector<Connection*> ConnectionManager::idleInbound(std::uint64_t now, std::uint64_t idleMs) const
{
   std::vector<Connection*> out;
   for (const auto& [key, c] : mByFlow)
   {
      // The middle test keeps the unsigned difference from wrapping when the last activity is
      // later than `now`.
      if (!c->isOutgoing() && now >= c->lastActivity() && now - c->lastActivity() >= idleMs) out.push_back(c.get());
   }
   return out;
}

std::vector<Connection*> ConnectionManager::all() const
{
   std::vector<Connection*> out;
   out.reserve(mByFlow.size());
   for (const auto& [key, c] : mByFlow) out.push_back(c.get());
   return out;
}

} // namespace resip
