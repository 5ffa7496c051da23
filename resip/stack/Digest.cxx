#include "resip/stack/Digest.hxx"

#include "resip/rutil/Crypto.hxx"

namespace resip
{

namespace
{
using Hash = Data (*)(const Data&);

Data response(Hash h, const Data& ha1, const Data& method, const Data& uri, const Data& nonce, const Data& qop,
              const Data& cnonce, const Data& nc)
{
   const Data ha2 = h(method + ":" + uri);
   if (qop.empty()) return h(ha1 + ":" + nonce + ":" + ha2);
   return h(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}
} // namespace

Data Digest::md5HA1(const Data& username, const Data& realm, const Data& password)
{
   return Crypto::md5Hex(username + ":" + realm + ":" + password);
}

Data Digest::sha256HA1(const Data& username, const Data& realm, const Data& password)
{
   return Crypto::sha256Hex(username + ":" + realm + ":" + password);
}

Data Digest::md5Response(const Data& username, const Data& realm, const Data& password, const Data& method,
                         const Data& uri, const Data& nonce, const Data& qop, const Data& cnonce, const Data& nc)
{
   return response(&Crypto::md5Hex, md5HA1(username, realm, password), method, uri, nonce, qop, cnonce, nc);
}

Data Digest::sha256Response(const Data& username, const Data& realm, const Data& password, const Data& method,
                            const Data& uri, const Data& nonce, const Data& qop, const Data& cnonce, const Data& nc)
{
   return response(&Crypto::sha256Hex, sha256HA1(username, realm, password), method, uri, nonce, qop, cnonce, nc);
}

Data Digest::md5ResponseFromHA1(const Data& ha1, const Data& method, const Data& uri, const Data& nonce,
                                const Data& qop, const Data& cnonce, const Data& nc)
{
   return response(&Crypto::md5Hex, ha1, method, uri, nonce, qop, cnonce, nc);
}

Data Digest::sha256ResponseFromHA1(const Data& ha1, const Data& method, const Data& uri, const Data& nonce,
                                   const Data& qop, const Data& cnonce, const Data& nc)
{
   return response(&Crypto::sha256Hex, ha1, method, uri, nonce, qop, cnonce, nc);
}

} // namespace resip
