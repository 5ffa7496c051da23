/*
 * Plain data for one CNAME record, the TTL in seconds.
 */
#pragma once

#include "resip/rutil/Data.hxx"

#include <cstdint>

namespace resip
{

struct DnsCnameRecord
{
      Data name;
      Data cname;
      std::uint32_t ttl = 0;
};

} // namespace resip
