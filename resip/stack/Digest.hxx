#pragma once

#include "resip/rutil/Data.hxx"

namespace resip
{

// HTTP digest responses (RFC 2617 with MD5, RFC 7616 with SHA-256) for
// qop "auth" or no qop. All results are lower-case hex.
class Digest
{
   public:
      // H(username:realm:password)
      static Data md5HA1(const Data& username, const Data& realm, const Data& password);
      static Data sha256HA1(const Data& username, const Data& realm, const Data& password);

      // With qop empty: H(HA1:nonce:HA2); else H(HA1:nonce:nc:cnonce:qop:HA2),
      // HA2 = H(method:uri).
      static Data md5Response(const Data& username, const Data& realm, const Data& password, const Data& method,
                              const Data& uri, const Data& nonce, const Data& qop = Data::Empty,
                              const Data& cnonce = Data::Empty, const Data& nc = Data::Empty);
      static Data sha256Response(const Data& username, const Data& realm, const Data& password, const Data& method,
                                 const Data& uri, const Data& nonce, const Data& qop = Data::Empty,
                                 const Data& cnonce = Data::Empty, const Data& nc = Data::Empty);
      // From a stored HA1 (server side, where no password is kept).
      static Data md5ResponseFromHA1(const Data& ha1, const Data& method, const Data& uri, const Data& nonce,
                                     const Data& qop = Data::Empty, const Data& cnonce = Data::Empty,
                                     const Data& nc = Data::Empty);
      static Data sha256ResponseFromHA1(const Data& ha1, const Data& method, const Data& uri, const Data& nonce,
                                        const Data& qop = Data::Empty, const Data& cnonce = Data::Empty,
                                        const Data& nc = Data::Empty);
};

} // namespace resip
