/*
 * Wraps OpenSSL's one-shot digest and HMAC calls and its base64 block coder for Data values. The
 * hash and MAC methods pick an algorithm and hand it to digest or hmac, which return raw bytes;
 * the Hex variants pass those on to toHex. A failing digest or HMAC call throws CryptoException,
 * whereas base64Decode reports malformed text as nullopt.
 */
#include "resip/rutil/Crypto.hxx"

#include "resip/rutil/BaseException.hxx"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <memory>

namespace resip
{

namespace
{
class CryptoException : public BaseException
{
   public:
      using BaseException::BaseException;
      const char* name() const noexcept override { return "CryptoException"; }
};

Data digest(const EVP_MD* md, const Data& input)
{
   std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
   unsigned int len = 0;
   if (EVP_Digest(input.data(), input.size(), out.data(), &len, md, nullptr) != 1)
   {
      throw CryptoException("digest failed", __FILE__, __LINE__);
   }
   // The buffer fits the largest digest, and len says how much was written: 16 bytes for MD5, 32
   // for SHA-256. The explicit length matters because a digest may contain NUL bytes.
   return Data(reinterpret_cast<const char*>(out.data()), len);
}

Data hmac(const EVP_MD* md, const Data& key, const Data& input)
{
   std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
   unsigned int len = 0;
   if (!HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
             input.size(), out.data(), &len))
   {
      throw CryptoException("HMAC failed", __FILE__, __LINE__);
   }
   return Data(reinterpret_cast<const char*>(out.data()), len);
}

bool isBase64Char(char c)
{
   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
} // namespace

Data Crypto::md5(const Data& input)
{
   return digest(EVP_md5(), input);
}

Data Crypto::md5Hex(const Data& input)
{
   return toHex(md5(input));
}

Data Crypto::sha256(const Data& input)
{
   return digest(EVP_sha256(), input);
}

Data Crypto::sha256Hex(const Data& input)
{
   return toHex(sha256(input));
}

Data Crypto::hmacSha1(const Data& key, const Data& input)
{
   return hmac(EVP_sha1(), key, input);
}

Data Crypto::hmacSha256(const Data& key, const Data& input)
{
   return hmac(EVP_sha256(), key, input);
}

Data Crypto::toHex(const Data& bytes)
{
   static constexpr char kHex[] = "0123456789abcdef";
   std::string out;
   out.reserve(bytes.size() * 2);
   for (char ch : bytes.view())
   {
      // Without the unsigned step, a byte from 0x80 up could be negative and index before kHex.
      // 0xAF gives 'a', then 'f'.
      const auto c = static_cast<unsigned char>(ch);
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
   }
   return Data(std::move(out));
}

Data Crypto::base64Encode(const Data& bytes)
{
   if (bytes.empty()) return Data();
   // Every started group of three bytes becomes four characters, and EVP_EncodeBlock adds a NUL: 4
   // bytes need 4 * 2 + 1 = 9. It returns 8, so the resize below drops the NUL.
   std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
   const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
   out.resize(static_cast<std::size_t>(n));
   return Data(std::move(out));
}

std::optional<Data> Crypto::base64Decode(const Data& text)
{
   // EVP_DecodeBlock skips blanks and counts padding as zero bytes, so the
   // input is checked here and the padding length subtracted afterwards.
   std::string in = text.str();
   std::size_t body = 0;
   while (body < in.size() && isBase64Char(in[body])) ++body;
   std::size_t padding = in.size() - body;
   if (padding > 2) return std::nullopt;
   for (std::size_t i = body; i < in.size(); ++i)
   {
      if (in[i] != '=') return std::nullopt;
   }
   // Unpadded text is accepted and filled up to a multiple of four: "QUI" becomes "QUI=". A
   // remainder of one is refused, since a single character carries only six bits, less than a
   // byte.
   if (padding == 0)
   {
      if (body % 4 == 1) return std::nullopt;
      padding = (4 - body % 4) % 4;
      in.append(padding, '=');
   }
   // Catches padding that was given but has the wrong length, such as "QQ=".
   if (in.size() % 4 != 0) return std::nullopt;
   if (in.empty()) return Data();
   std::string out(in.size() / 4 * 3, '\0');
   const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
   // For "QQ==" n is 3 and padding 2, which leaves the single byte 'A'.
   if (n < 0 || static_cast<std::size_t>(n) < padding) return std::nullopt;
   out.resize(static_cast<std::size_t>(n) - padding);
   return Data(std::move(out));
}

} // namespace resip
