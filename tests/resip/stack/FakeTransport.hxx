#pragma once

#include "resip/stack/SipMessage.hxx"
#include "resip/stack/Transport.hxx"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace resip::test
{

// A transport without a socket: records what the stack sends (with the
// time of the injected clock) and injects datagrams as if received.
class FakeTransport : public Transport
{
   public:
      struct Sent
      {
            Tuple destination;
            Data bytes;
            std::uint64_t at;

            std::unique_ptr<SipMessage> message() const { return SipMessage::make(bytes, false); }
      };

      FakeTransport(Fifo<Message>& fifo, std::function<std::uint64_t()> clock, TransportType type = UDP,
                    int port = 5060, unsigned int key = 1, const Data& address = "127.0.0.1",
                    IpVersion version = V4)
         : Transport(fifo, type, version, address, port, key, 0), mClock(std::move(clock))
      {
      }

      void registerWithPollGrp(FdPollGrp&) override {}
      void unregisterFromPollGrp() override {}
      void send(const Tuple& destination, const Data& bytes, std::uint64_t serial) override
      {
         sent.push_back(Sent{destination, bytes, mClock()});
         if (failSends || deadPorts.count(destination.getPort())) transportFailure(serial, TransportFailure::Failure);
      }

      // As if `bytes` came from `source`.
      void receive(const Data& bytes, const Tuple& source, std::uint64_t receivedAt = 0)
      {
         deliverReceived(bytes.view(), source, receivedAt);
      }

      std::vector<Sent> sent;
      bool failSends = false;
      // Sends to these ports fail as if the peer were unreachable.
      std::set<int> deadPorts;

   private:
      std::function<std::uint64_t()> mClock;
};

} // namespace resip::test
