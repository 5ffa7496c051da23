#pragma once

#include "resip/rutil/Data.hxx"

#include <cstdint>

namespace resip
{

// RFC 3403. Texts as received; a replacement of "" is the root.
struct DnsNaptrRecord
{
      Data name;
      std::uint16_t order = 0;
      std::uint16_t preference = 0;
      Data flags;
      Data service;
      Data regexp;
      Data replacement;
      std::uint32_t ttl = 0;
};

} // namespace resip
