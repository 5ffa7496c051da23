/*
 * Maps transport types to their names and back, and tells which are reliable and which are secure.
 */
#include "resip/rutil/TransportType.hxx"

namespace resip
{

const Data& toData(TransportType type)
{
   // Static, so the returned references stay valid after the call.
   static const Data kTls("TLS"), kTcp("TCP"), kUdp("UDP"), kUnknown("UNKNOWN_TRANSPORT");
   switch (type)
   {
      case TLS: return kTls;
      case TCP: return kTcp;
      case UDP: return kUdp;
      default: return kUnknown;
   }
}

const Data& toDataLower(TransportType type)
{
   static const Data kTls("tls"), kTcp("tcp"), kUdp("udp");
   switch (type)
   {
      case TLS: return kTls;
      case TCP: return kTcp;
      case UDP: return kUdp;
      default: return Data::Empty;
   }
}

TransportType toTransportType(const Data& name)
{
   // Compares with the toData names, so there is no second table to keep in step; an empty name
   // matches none.
   for (TransportType t : {TLS, TCP, UDP})
   {
      if (name.isEqualNoCase(toData(t))) return t;
   }
   return UNKNOWN_TRANSPORT;
}

bool isReliable(TransportType type)
{
   return type == TLS || type == TCP;
}

bool isSecure(TransportType type)
{
   return type == TLS;
}

} // namespace resip
