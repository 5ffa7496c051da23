#pragma once

#include "resip/rutil/Data.hxx"

#include <optional>

namespace resip
{

// HTTP digest responses (RFC 2617 with MD5, RFC 7616 with SHA-256) for
// qop "auth" or no qop, and with the algorithm as a value also "auth-int".
// All results are lower-case hex.
class Digest
{
   public:
      enum class Algorithm
      {
         MD5,
         SHA256
      };
      // "MD5" or "SHA-256", case ignored; empty means MD5. Anything else
      // (the -sess forms included) is not supported: nullopt.
      static std::optional<Algorithm> algorithmFromName(const Data& name);
      static const Data& algorithmName(Algorithm algorithm);
      // Length of a hex hash (HA1) of the algorithm.
      static std::size_t hexLength(Algorithm algorithm);

      static Data ha1(Algorithm algorithm, const Data& username, const Data& realm, const Data& password);
      // qop "auth-int" takes HA2 = H(method:uri:H(body)); "auth" and no qop
      // ignore the body.
      static Data responseFromHA1(Algorithm algorithm, const Data& ha1, const Data& method, const Data& uri,
                                  const Data& nonce, const Data& qop, const Data& cnonce, const Data& nc,
                                  const Data& body);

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
