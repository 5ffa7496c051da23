#pragma once

namespace resip::SecurityTypes
{

// The protocol choice a TLS transport is created with. Every value means the
// same here: negotiate the highest version both sides speak, TLS 1.2 at
// least (older versions are unsafe and refused by the system's OpenSSL).
// The enum keeps the caller's number so that it can be logged.
enum SSLType : int
{
   NegotiateTls = 0,
   SSLv23 = 1,
   TLSv1 = 2  // what the module passes; negotiates like the others
};

// Whether a TLS server asks its clients for a certificate. Values other than
// these three are read as None.
enum TlsClientVerificationMode : int
{
   None = 0,      // no certificate requested
   Optional = 1,  // requested; a certificate that is sent must verify
   Mandatory = 2  // required, and must verify
};

} // namespace resip::SecurityTypes
