#pragma once

#include "resip/rutil/Data.hxx"

#include <cstdint>

namespace recon
{

// One SIP transport as the module describes it and the user agent keeps it.
// Numbers use the stack's values (transport type 1 TLS, 2 TCP, 3 UDP; IP
// version 0 IPv4, 1 IPv6).
struct TransportSpec
{
      std::uint32_t transportType = 0;
      std::int32_t port = 0;       // -1: listen on boundPort
      std::int32_t boundPort = 0;  // the port the stack actually bound
      std::uint32_t ipVersion = 0;
      resip::Data ipInterface;     // empty: any
      resip::Data sipDomainName;
      resip::Data privateKeyPassPhrase;
      std::uint32_t sslType = 0;
      std::uint32_t transportFlags = 0;
      resip::Data tlsCaFile;
      resip::Data certificateFile;
      resip::Data privateKeyFile;
      std::uint32_t clientVerification = 0;
      bool useEmailAsSip = false;
      std::int32_t rcvBufLen = 0;
      bool preferIPv6 = false;
      bool recreate = false;
      std::uint32_t nextIpVersion = 0;
};

} // namespace recon
