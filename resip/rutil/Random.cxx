#include "resip/rutil/Random.hxx"

#include "resip/rutil/BaseException.hxx"
#include "resip/rutil/Crypto.hxx"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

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

// Tags, branches and Call-IDs take a few bytes each, several per call: one
// RAND_bytes per batch of them costs a fraction of one per value. Keys
// (getCryptoRandom) and larger requests go straight to the generator and are
// never held here.
constexpr std::size_t kRandomBatch = 256;
constexpr std::size_t kLargestBatchedRandom = 32;

struct RandomBatch
{
      unsigned char bytes[kRandomBatch];
      std::size_t used = kRandomBatch;
};
thread_local RandomBatch tRandomBatch;

// A forked child must not hand out the bytes its parent will: only the
// forking thread lives on in the child, and this runs on it.
void forgetRandomBatch()
{
   OPENSSL_cleanse(tRandomBatch.bytes, sizeof tRandomBatch.bytes);
   tRandomBatch.used = kRandomBatch;
}
[[maybe_unused]] const int gRandomForkHandler = pthread_atfork(nullptr, nullptr, forgetRandomBatch);

void takeRandom(void* out, std::size_t n)
{
   if (n > kLargestBatchedRandom)
   {
      fill(out, n);
      return;
   }
   RandomBatch& b = tRandomBatch;
   if (kRandomBatch - b.used < n)
   {
      fill(b.bytes, kRandomBatch);
      b.used = 0;
   }
   std::memcpy(out, b.bytes + b.used, n);
   // Handed out once only.
   OPENSSL_cleanse(b.bytes + b.used, n);
   b.used += n;
}

// Bytes of a tag, branch or other identifier: unpredictable, not secret.
Data identifierBytes(std::size_t n)
{
   std::string bytes(n, '\0');
   if (n > 0) takeRandom(bytes.data(), n);
   return Data(std::move(bytes));
}
} // namespace

int Random::getRandom()
{
   std::uint32_t v = 0;
   takeRandom(&v, sizeof v);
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
   return Crypto::toHex(identifierBytes(numBytes));
}

Data Random::getRandomBase64(std::size_t numBytes)
{
   return Crypto::base64Encode(identifierBytes(numBytes));
}

} // namespace resip
