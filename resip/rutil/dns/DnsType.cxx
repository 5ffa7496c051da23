/*
 * Maps a record type to its mnemonic; a value outside the enumerators, such as 16, becomes its
 * decimal text, "16".
 */
#include "resip/rutil/dns/DnsType.hxx"

namespace resip
{

Data toData(DnsType type)
{
   switch (type)
   {
      case DnsType::A: return "A";
      case DnsType::CNAME: return "CNAME";
      case DnsType::SOA: return "SOA";
      case DnsType::AAAA: return "AAAA";
      case DnsType::SRV: return "SRV";
      case DnsType::NAPTR: return "NAPTR";
   }
   return Data(static_cast<unsigned>(type));
}

} // namespace resip
