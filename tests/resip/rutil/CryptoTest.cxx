/*
 * Checks digests, HMACs, hex and Base64 against fixed vectors, and checks random output by its
 * length, alphabet and lack of repeats, since its value cannot be predicted. Base64 is decoded in
 * two ways: one returns an optional that is empty for malformed text, the other gives an empty
 * Data. The last cases draw from a generator that works in batches, from two threads and across a
 * fork, where a shared or copied batch would show up as a repeated value.
 */
#include "resip/rutil/Crypto.hxx"
#include "resip/rutil/Random.hxx"

#include <gtest/gtest.h>

#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using resip::Crypto;
using resip::Data;
using resip::Random;

namespace
{

TEST(Crypto, Md5Rfc1321Vectors)
{
   // The last input is 80 bytes, more than one 64-byte MD5 block, so carrying state from block to
   // block is covered as well as the padding.
   const std::pair<Data, Data> rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
   };
   for (const auto& [input, hex] : rows) EXPECT_EQ(input.md5(), hex) << input;
}

TEST(Crypto, Sha256AndHmacKnownVectors)
{
   EXPECT_EQ(Crypto::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
   // RFC 2202 test case 2 and RFC 4231 test case 2.
   EXPECT_EQ(Crypto::toHex(Crypto::hmacSha1("Jefe", "what do ya want for nothing?")),
             "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
   EXPECT_EQ(Crypto::toHex(Crypto::hmacSha256("Jefe", "what do ya want for nothing?")),
             "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
   EXPECT_EQ(Data("\x01\xab", 2).hex(), "01ab");
}

TEST(Crypto, Base64Rfc4648VectorsBothWays)
{
   // One to six bytes go through the padding cases: one byte left over gives "==", two give "=",
   // none gives no padding. The last row has an embedded NUL, hence its explicit length, and its
   // bits yield both '/' and '+'.
   const std::pair<Data, Data> rows[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {Data("\0\xff\xfe", 3), "AP/+"},
   };
   for (const auto& [plain, encoded] : rows)
   {
      EXPECT_EQ(plain.base64encode(), encoded) << plain;
      EXPECT_EQ(encoded.base64decode(), plain) << encoded;
   }
   // A 30-byte key (SDES) encodes to 40 characters without padding or line breaks.
   const Data key = Random::getCryptoRandom(30);
   const Data text = key.base64encode();
   EXPECT_EQ(text.size(), 40u);
   EXPECT_EQ(text.base64decode(), key);
   // 200 bytes encode to 67 groups of four, 268 characters, well past the 64 or 76 columns at
   // which some encoders break lines.
   const Data longText = Random::getCryptoRandom(200).base64encode();
   EXPECT_EQ(longText.find("\n"), Data::npos);
}

TEST(Crypto, Base64DecodeRefusesMalformedInput)
{
   EXPECT_EQ(*Crypto::base64Decode("Zg"), "f"); // padding is optional
   EXPECT_EQ(*Crypto::base64Decode("Zm8"), "fo");
   // A lone leftover character carries six bits, too few for a byte, so "Z" is refused. Padding
   // may be left out, but when present it must fill up the group of four and end the text.
   const Data bad[] = {"Z", "Zg=", "Zg===", "Z===", "Zm9v!A==", "Zm 9v", "Zg==Zg==", "=Zg=", "Zm9v\n"};
   for (const Data& b : bad)
   {
      EXPECT_FALSE(Crypto::base64Decode(b).has_value()) << b;
      EXPECT_EQ(b.base64decode(), "") << b;
   }
}

TEST(Random, ShapesAndDistinctValues)
{
   std::set<Data> seen;
   for (int i = 0; i < 50; ++i)
   {
      const Data hex = Random::getRandomHex(8);
      ASSERT_EQ(hex.size(), 16u);
      EXPECT_EQ(hex.view().find_first_not_of("0123456789abcdef"), std::string_view::npos) << hex;
      seen.insert(hex);
      EXPECT_GE(Random::getRandom(), 0);
   }
   EXPECT_EQ(seen.size(), 50u);
   EXPECT_EQ(Random::getRandomBase64(12).size(), 16u);
   EXPECT_EQ(Random::getCryptoRandom(0), "");
}

TEST(Random, ValuesStayDistinctAcrossBatchesAndThreads)
{
   // More than one batch of generator output, taken in sizes that do not
   // divide it, and the same from another thread at once.
   const auto draw = [] {
      std::vector<Data> v;
      // A pair of draws takes 11 bytes, so the requests land at shifting offsets in a batch.
      for (int i = 0; i < 200; ++i) v.push_back(Random::getRandomHex(i % 2 ? 8 : 3));
      return v;
   };
   std::vector<Data> other;
   std::thread t([&] { other = draw(); });
   std::vector<Data> mine = draw();
   // The thread writes other, so it must be joined before other is read.
   t.join();
   std::set<Data> seen(mine.begin(), mine.end());
   seen.insert(other.begin(), other.end());
   EXPECT_EQ(seen.size(), 400u);
   // Beyond what is batched: straight from the generator.
   EXPECT_EQ(Random::getCryptoRandom(33).size(), 33u);
}

TEST(Random, ForkedChildDoesNotRepeatItsParent)
{
   (void)Random::getRandomHex(4); // a batch is held now
   int fds[2];
   ASSERT_EQ(::pipe(fds), 0);
   const pid_t pid = ::fork();
   ASSERT_GE(pid, 0);
   if (pid == 0)
   {
      // The child starts with a copy of the parent's memory, held batch included, and must not
      // serve from it. It leaves through _exit so that the parent's test run is not finished a
      // second time.
      const Data child = Random::getRandomHex(8);
      const ssize_t n = ::write(fds[1], child.data(), child.size());
      ::_exit(n == static_cast<ssize_t>(child.size()) ? 0 : 1);
   }
   ::close(fds[1]);
   const Data parent = Random::getRandomHex(8);
   char buf[16] = {};
   // The parent has closed its own write end, so a child that dies without writing gives end of
   // file here and not an endless wait.
   const ssize_t n = ::read(fds[0], buf, sizeof buf);
   ::close(fds[0]);
   int status = 0;
   ::waitpid(pid, &status, 0);
   ASSERT_EQ(n, 16);
   EXPECT_NE(Data(buf, 16), parent);
}

} // namespace
