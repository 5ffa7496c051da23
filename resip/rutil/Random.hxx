#pragma once

#include "resip/rutil/Data.hxx"

#include <cstddef>

namespace resip
{

// Cryptographically strong randomness from OpenSSL's RAND_bytes. A failing
// generator raises an exception rather than hand out weak values.
class Random
{
   public:
      // Non-negative 31-bit value.
      static int getRandom();
      // numBytes random bytes as 2 * numBytes lower-case hex characters.
      static Data getRandomHex(std::size_t numBytes);
      // numBytes random bytes, base64 encoded (padded).
      static Data getRandomBase64(std::size_t numBytes);
      // numBytes raw random bytes.
      static Data getCryptoRandom(std::size_t numBytes);
};

} // namespace resip
