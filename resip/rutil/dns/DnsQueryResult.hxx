#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/dns/DnsStatus.hxx"
#include "resip/rutil/dns/DnsType.hxx"

#include <vector>

namespace resip
{

// What one lookup gave. `domain` is the name as it was asked for; records
// reached through a CNAME carry the canonical name as their own.
template <class T>
struct DnsQueryResult
{
      Data domain;
      DnsType type = DnsType::A;
      DnsStatus status = DnsStatus::Failed;
      Data message;
      std::vector<T> records;
};

} // namespace resip
