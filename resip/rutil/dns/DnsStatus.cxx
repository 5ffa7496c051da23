/*
 * Gives each lookup status a short lower-case text, used in log lines.
 */
#include "resip/rutil/dns/DnsStatus.hxx"

namespace resip
{

Data toData(DnsStatus status)
{
   switch (status)
   {
      case DnsStatus::Success: return "success";
      case DnsStatus::NoData: return "no data";
      case DnsStatus::NotFound: return "not found";
      case DnsStatus::Timeout: return "timeout";
      case DnsStatus::ServerFailure: return "server failure";
      case DnsStatus::BadResponse: return "bad response";
      case DnsStatus::BadName: return "bad name";
      case DnsStatus::Failed: return "failed";
   }
   // Reached only by a value outside the enumerators; without a default case compilers can warn
   // when one is missing above.
   return "failed";
}

} // namespace resip
