#include "resip/rutil/Random.hxx"

#include "resip/rutil/BaseException.hxx"
#include "resip/rutil/Crypto.hxx"

#include <openssl/rand.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace resip
{

namespace
{
class RandomException : public BaseException
{
   public:
      using BaseException::BaseException;
      const char* name() const noexcept override { return "RandomException"; }
};

void fill(void* out, std::size_t n)
{
   auto* p = static_cast<unsigned char*>(out);
   while (n > 0)
   {
      const int chunk = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
      if (RAND_bytes(p, chunk) != 1) throw RandomException("RAND_bytes failed", __FILE__, __LINE__);
      p += chunk;
      n -= static_cast<std::size_t>(chunk);
   }
}
} // namespace

int Random::getRandom()
{
   std::uint32_t v = 0;
   fill(&v, sizeof v);
   return static_cast<int>(v & 0x7fffffffU);
}

Data Random::getCryptoRandom(std::size_t numBytes)
{
   std::string bytes(numBytes, '\0');
   if (numBytes > 0) fill(bytes.data(), numBytes);
   return Data(std::move(bytes));
}

Data Random::getRandomHex(std::size_t numBytes)
{
   return Crypto::toHex(getCryptoRandom(numBytes));
}

Data Random::getRandomBase64(std::size_t numBytes)
{
   return Crypto::base64Encode(getCryptoRandom(numBytes));
}

} // namespace resip
