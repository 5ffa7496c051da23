#pragma once

#include "resip/rutil/Data.hxx"

namespace resip
{

// Outcome of one lookup.
enum class DnsStatus
{
   Success,       // records of the asked type
   NoData,        // the name exists without such records (or SRV is switched off)
   NotFound,      // NXDOMAIN
   Timeout,       // no server answered in time
   ServerFailure, // SERVFAIL, REFUSED, NOTIMP, FORMERR
   BadResponse,   // an answer we could not read
   BadName,       // a name that cannot be asked for
   Failed,        // anything else: no server reachable, no resolver, out of memory
};

// "success", "no data", ...
Data toData(DnsStatus status);

} // namespace resip
