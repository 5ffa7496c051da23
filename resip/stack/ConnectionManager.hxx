#pragma once

#include "resip/rutil/Tuple.hxx"
#include "resip/stack/Connection.hxx"
#include "resip/stack/Limits.hxx"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace resip
{

// The connections of one stream transport, by flow key and by peer. Full
// means a connection must make room: the least recently active one that
// carries no flow, and only for a connection of our own one that does;
// inbound connections idle too long are handed out for closing.
class ConnectionManager
{
   public:
      explicit ConnectionManager(std::size_t maxConnections = Limits::MaxConnectionsPerTransport)
         : mMax(maxConnections)
      {
      }

      // Process-wide, never reused and never 0 (descriptors are reused, so
      // they cannot name a flow).
      static std::uint64_t nextFlowKey();

      std::size_t size() const { return mByFlow.size(); }
      std::size_t maxConnections() const { return mMax; }
      void setMaxConnections(std::size_t max) { mMax = max; }
      bool isFull() const { return mByFlow.size() >= mMax; }

      Connection* add(std::unique_ptr<Connection> connection);
      std::unique_ptr<Connection> remove(std::uint64_t flowKey);

      Connection* findByFlow(std::uint64_t flowKey) const;
      // The most recently active open connection to that address and port.
      Connection* findByPeer(const Tuple& peer) const;
      // The least recently active; null when empty.
      Connection* oldest() const;
      // The least recently active that carries no flow; null when none.
      Connection* oldestWithoutFlow() const;
      // Inbound connections silent for at least `idleMs` at `now`.
      std::vector<Connection*> idleInbound(std::uint64_t now, std::uint64_t idleMs) const;
      std::vector<Connection*> all() const;

   private:
      std::size_t mMax;
      std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> mByFlow;
};

} // namespace resip
