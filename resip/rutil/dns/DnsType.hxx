#pragma once

#include "resip/rutil/Data.hxx"

#include <cstdint>

namespace resip
{

// Record types the stub looks up or reads from answers (RFC 1035 numbers).
enum class DnsType : std::uint16_t
{
   A = 1,
   CNAME = 5,
   SOA = 6,
   AAAA = 28,
   SRV = 33,
   NAPTR = 35,
};

// "A", "AAAA", ...
Data toData(DnsType type);

} // namespace resip
