#pragma once

#include "resip/rutil/Data.hxx"

namespace resip
{

// Values are fixed: the call layer stores them. The fixed underlying type
// keeps any stored number a valid value, named or not.
enum TransportType : int
{
   UNKNOWN_TRANSPORT = 0,
   TLS = 1,
   TCP = 2,
   UDP = 3,
   MAX_TRANSPORT
};

enum IpVersion
{
   V4 = 0,
   V6 = 1
};

// "TLS", "TCP", "UDP"; anything else "UNKNOWN_TRANSPORT".
const Data& toData(TransportType type);
// "tls", "tcp", "udp" as written in Via headers and transport parameters;
// empty for an unknown type.
const Data& toDataLower(TransportType type);
// Any case; unknown names give UNKNOWN_TRANSPORT.
TransportType toTransportType(const Data& name);
bool isReliable(TransportType type);
bool isSecure(TransportType type);

} // namespace resip
