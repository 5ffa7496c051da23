#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/GenericIPAddress.hxx"

#include <cstdint>

namespace resip
{

// An A or AAAA record. The address carries port 0; the user sets the port
// it resolved (from SRV or the transport's default).
struct DnsHostRecord
{
      Data name;
      GenericIPAddress address;
      std::uint32_t ttl = 0;
};

} // namespace resip
