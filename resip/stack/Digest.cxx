/*
 * Computes digest authentication hashes for MD5 and SHA-256. Every response ends in one file-local
 * function that takes the hash as a pointer, so both algorithms share the same joining rules. The
 * public methods differ in where HA1 comes from, a password or a stored value, and in whether the
 * algorithm is fixed by the name or passed in. The class keeps no state, so the calls need no
 * order.
 */
#include "resip/stack/Digest.hxx"

#include "resip/rutil/Crypto.hxx"

namespace resip
{

namespace
{
using Hash = Data (*)(const Data&);

// ha1 is joined in as text, not as bytes, so a stored HA1 in upper-case hex would give a different
// response from the same one in lower case.
Data response(Hash h, const Data& ha1, const Data& method, const Data& uri, const Data& nonce, const Data& qop,
              const Data& cnonce, const Data& nc)
{
   const Data ha2 = h(method + ":" + uri);
   // Without qop, nc and cnonce are left out of the hash even if the caller passes them.
   if (qop.empty()) return h(ha1 + ":" + nonce + ":" + ha2);
   return h(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}
Hash hashOf(Digest::Algorithm algorithm)
{
   return algorithm == Digest::Algorithm::SHA256 ? &Crypto::sha256Hex : &Crypto::md5Hex;
}
} // namespace

std::optional<Digest::Algorithm> Digest::algorithmFromName(const Data& name)
{
   if (name.empty() || name.isEqualNoCase("MD5")) return Algorithm::MD5;
   if (name.isEqualNoCase("SHA-256")) return Algorithm::SHA256;
   return std::nullopt;
}

const Data& Digest::algorithmName(Algorithm algorithm)
{
   // Function-local statics, so the returned reference stays valid after the call.
   static const Data md5("MD5");
   static const Data sha256("SHA-256");
   return algorithm == Algorithm::SHA256 ? sha256 : md5;
}

std::size_t Digest::hexLength(Algorithm algorithm)
{
   // Two hex digits a byte: SHA-256 has 32 bytes, giving 64, and MD5 has 16, giving 32.
   return algorithm == Algorithm::SHA256 ? 64 : 32;
}

Data Digest::ha1(Algorithm algorithm, const Data& username, const Data& realm, const Data& password)
{
   // The realm is part of the hash, so a stored HA1 matches only the realm it was made for.
   return hashOf(algorithm)(username + ":" + realm + ":" + password);
}

Data Digest::responseFromHA1(Algorithm algorithm, const Data& ha1, const Data& method, const Data& uri,
                             const Data& nonce, const Data& qop, const Data& cnonce, const Data& nc,
                             const Data& body)
{
   const Hash h = hashOf(algorithm);
   // auth-int extends A2 with the body hash: H(method ":" uri ":" H(body)).
   const Data a2Uri = qop == "auth-int" ? uri + ":" + h(body) : uri;
   // response() puts method and ":" in front of a2Uri, so for auth-int the text hashed becomes
   // method:uri:H(body) with no special case there.
   return response(h, ha1, method, a2Uri, nonce, qop, cnonce, nc);
}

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

// There is no body argument here, so HA2 covers just method and URI whatever qop says; auth-int
// has to go through responseFromHA1.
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
