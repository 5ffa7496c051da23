#pragma once

namespace resip
{

struct SecurityTypes
{
      // Kept for callers that pass a protocol choice: every value negotiates
      // TLS 1.2 or later.
      enum SSLType
      {
         SSLv23 = 1,
         TLSv1 = 2
      };

      // Whether a TLS server asks its peers for certificates.
      enum TlsClientVerificationMode
      {
         None = 0,
         Optional = 1,
         Mandatory = 2
      };
};

} // namespace resip
