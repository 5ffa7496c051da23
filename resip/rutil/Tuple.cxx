/*
 * Builds transport endpoints from text or a ready address and prints them for logs. A port that
 * arrives as an int passes checkedPort, and address text goes through GenericIPAddress::fromText,
 * so a constructor given bad input throws and leaves no half-made Tuple.
 */
#include "resip/rutil/Tuple.hxx"

#include "resip/rutil/Log.hxx"

#include <ostream>

namespace resip
{

namespace
{
std::uint16_t checkedPort(int port)
{
   // Checked before the cast, which would otherwise wrap: 65536 would become port 0.
   if (port < 0 || port > 65535) throw Tuple::Exception("port out of range: " + Data(port), __FILE__, __LINE__);
   return static_cast<std::uint16_t>(port);
}
} // namespace

Tuple::Tuple() : mAddress(GenericIPAddress::any(V4))
{
}

Tuple::Tuple(const Data& printableAddress, int port, IpVersion version, TransportType type,
             const Data& targetDomain)
   : mType(type), mTargetDomain(targetDomain)
{
   // Comes before the empty-address branch, so a bad port throws there as well.
   const std::uint16_t p = checkedPort(port);
   if (printableAddress.empty())
   {
      mAddress = GenericIPAddress::any(version, p);
      return;
   }
   const auto addr = GenericIPAddress::fromText(printableAddress, p);
   // IPv6 text with V4 asked for, or the reverse, fails just like text that is no address.
   if (!addr || (version == V6) != addr->isVersion6())
   {
      // Escaped, since a line break in the text would split a log line.
      throw Exception("not a numeric IP" + Data(version == V6 ? "v6" : "v4") + " address: \"" +
                         Log::escapeCrLf(printableAddress) + "\"",
                      __FILE__, __LINE__);
   }
   mAddress = *addr;
}

Tuple::Tuple(const Data& printableAddress, int port, TransportType type, const Data& targetDomain)
   : mType(type), mTargetDomain(targetDomain)
{
   const auto addr = GenericIPAddress::fromText(printableAddress, checkedPort(port));
   if (!addr)
   {
      throw Exception("not a numeric IP address: \"" + Log::escapeCrLf(printableAddress) + "\"", __FILE__,
                      __LINE__);
   }
   mAddress = *addr;
}

Tuple::Tuple(const GenericIPAddress& address, TransportType type, const Data& targetDomain)
   : mAddress(address), mType(type), mTargetDomain(targetDomain)
{
}

void Tuple::setPort(int port)
{
   mAddress.setPort(checkedPort(port));
}

std::ostream& operator<<(std::ostream& os, const Tuple& tuple)
{
   return os << '[' << toData(tuple.getType()) << ' ' << tuple.toGenericIPAddress()
             << " key=" << tuple.getTransportKey() << " flow=" << tuple.getFlowKey() << ']';
}

} // namespace resip
