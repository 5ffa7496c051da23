#pragma once

#include "resip/rutil/dns/DnsCnameRecord.hxx"
#include "resip/rutil/dns/DnsHostRecord.hxx"
#include "resip/rutil/dns/DnsNaptrRecord.hxx"
#include "resip/rutil/dns/DnsQueryResult.hxx"
#include "resip/rutil/dns/DnsSrvRecord.hxx"

namespace resip
{

// Receives lookup results from DnsStub, always from DnsStub::process() on
// the stack thread and never from inside lookup(). A and AAAA results both
// come as host records (see the result's type). A sink that goes away with
// lookups outstanding calls DnsStub::cancel() first.
class DnsResultSink
{
   public:
      virtual ~DnsResultSink() = default;
      virtual void onDnsResult(const DnsQueryResult<DnsHostRecord>&) {}
      virtual void onDnsResult(const DnsQueryResult<DnsSrvRecord>&) {}
      virtual void onDnsResult(const DnsQueryResult<DnsNaptrRecord>&) {}
      virtual void onDnsResult(const DnsQueryResult<DnsCnameRecord>&) {}
};

} // namespace resip
