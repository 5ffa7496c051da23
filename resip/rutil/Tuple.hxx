#pragma once

#include "resip/rutil/BaseException.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/rutil/TransportType.hxx"

#include <cstdint>
#include <iosfwd>

namespace resip
{

// A transport endpoint: address and port, transport type, plus routing
// metadata (the transport key of our transport, the flow key of a stream
// connection, the domain a TLS peer must prove). Identity (== and <) is
// type, address and port; the metadata does not take part.
class Tuple
{
   public:
      class Exception : public BaseException
      {
         public:
            using BaseException::BaseException;
            const char* name() const noexcept override { return "Tuple::Exception"; }
      };

      // UNKNOWN_TRANSPORT on the IPv4 any address, port 0.
      Tuple();
      // An empty address means the any address of `version`. Throws
      // Tuple::Exception for text that is not a numeric address of that
      // version, or a port outside 0..65535.
      Tuple(const Data& printableAddress, int port, IpVersion version, TransportType type,
            const Data& targetDomain = Data::Empty);
      // Version taken from the text.
      Tuple(const Data& printableAddress, int port, TransportType type, const Data& targetDomain = Data::Empty);
      Tuple(const GenericIPAddress& address, TransportType type, const Data& targetDomain = Data::Empty);

      IpVersion ipVersion() const { return mAddress.isVersion6() ? V6 : V4; }
      bool isV4() const { return !mAddress.isVersion6(); }
      bool isAnyInterface() const { return mAddress.isAnyAddress(); }
      bool isLoopback() const { return mAddress.isLoopback(); }

      int getPort() const { return mAddress.port(); }
      // Throws Tuple::Exception outside 0..65535.
      void setPort(int port);
      TransportType getType() const { return mType; }
      void setType(TransportType type) { mType = type; }

      const GenericIPAddress& toGenericIPAddress() const { return mAddress; }
      const sockaddr& getSockaddr() const { return mAddress.address(); }
      socklen_t length() const { return mAddress.length(); }

      // The address alone: no port, no brackets.
      Data presentationFormat() const { return mAddress.addressText(); }

      unsigned int getTransportKey() const { return mTransportKey; }
      void setTransportKey(unsigned int key) { mTransportKey = key; }
      // A connection counter, never a descriptor (those are reused); 0 is none.
      std::uint64_t getFlowKey() const { return mFlowKey; }
      void setFlowKey(std::uint64_t key) { mFlowKey = key; }
      const Data& getTargetDomain() const { return mTargetDomain; }
      void setTargetDomain(const Data& domain) { mTargetDomain = domain; }

      friend bool operator==(const Tuple& a, const Tuple& b)
      {
         return a.mType == b.mType && a.mAddress == b.mAddress;
      }
      friend bool operator<(const Tuple& a, const Tuple& b)
      {
         if (a.mType != b.mType) return a.mType < b.mType;
         return a.mAddress < b.mAddress;
      }

   private:
      GenericIPAddress mAddress;
      TransportType mType = UNKNOWN_TRANSPORT;
      unsigned int mTransportKey = 0;
      std::uint64_t mFlowKey = 0;
      Data mTargetDomain;
};

// "[UDP 127.0.0.1:5060 key=51 flow=0]", "[TCP [::1]:5061 key=0 flow=3]".
std::ostream& operator<<(std::ostream& os, const Tuple& tuple);

} // namespace resip
