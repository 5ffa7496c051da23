#pragma once

#include "resip/rutil/Data.hxx"

#include <optional>

namespace resip
{

// Hashes, HMAC and base64 over OpenSSL. Results are raw bytes unless the name
// says Hex (lower-case hex).
class Crypto
{
   public:
      static Data md5(const Data& input);
      static Data md5Hex(const Data& input);
      static Data sha256(const Data& input);
      static Data sha256Hex(const Data& input);
      static Data hmacSha1(const Data& key, const Data& input);
      static Data hmacSha256(const Data& key, const Data& input);

      static Data toHex(const Data& bytes);
      // Standard alphabet, padded, no line breaks.
      static Data base64Encode(const Data& bytes);
      // Accepts input with or without padding; nullopt for anything else
      // (bytes outside the alphabet, misplaced '=', impossible length).
      static std::optional<Data> base64Decode(const Data& text);
};

} // namespace resip
