#pragma once

#include "resip/rutil/Data.hxx"

#include <cstdint>

namespace resip
{

// RFC 2782. A target of "" is the root: the service is not offered there.
struct DnsSrvRecord
{
      Data name;
      std::uint16_t priority = 0;
      std::uint16_t weight = 0;
      std::uint16_t port = 0;
      Data target;
      std::uint32_t ttl = 0;
};

} // namespace resip
