// SRTP cost of G.711 calls: protect then unprotect of 20 ms PCMU packets
// (12-octet header, 160-octet payload), packets per second on one core (the
// calling thread; pin it with taskset), and what 200 calls (400 legs, each
// sending and receiving 50 packets per second) take of one core. Also the
// time to set up one line's pair of contexts.
//   media_srtp_bench [seconds per case, default 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "srtp/CryptoAttribute.h"
#include "srtp/SrtpLibrary.h"
#include "srtp/SrtpSession.h"

namespace srtp = libwebrtc::srtp;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeader = 12;
constexpr std::size_t kPayload = 160;
constexpr double kCalls = 200;
constexpr double kPacketsPerLegPerSecond = 50;

void writeHeader(std::vector<uint8_t>& b, uint16_t seq) {
  const uint32_t ts = 160u * seq;
  const uint8_t header[kHeader] = {0x80, 0x00, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                                   static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                                   static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
                                   0x12, 0x34, 0x56, 0x78};
  std::copy(header, header + kHeader, b.begin());
}

void runCase(srtp::CryptoSuite suite, double seconds) {
  const auto aKey = srtp::CryptoAttribute::withFreshKey(1, suite).value();
  const auto bKey = srtp::CryptoAttribute::withFreshKey(1, suite).value();
  srtp::SrtpSession sender("bench a"), receiver("bench b");
  if (!sender.update(aKey, bKey).empty() || !receiver.update(bKey, aKey).empty()) std::abort();

  std::vector<uint8_t> buffer(kHeader + kPayload + srtp::SrtpSession::kMaxRtpOverhead);
  for (std::size_t i = kHeader; i < kHeader + kPayload; ++i) buffer[i] = static_cast<uint8_t>(0xFF - i);
  uint16_t seq = 0;
  auto one = [&] {
    writeHeader(buffer, seq++);
    std::size_t length = kHeader + kPayload;
    if (sender.protectRtp(buffer, length) != srtp::SrtpStatus::kOk ||
        receiver.unprotectRtp(buffer, length) != srtp::SrtpStatus::kOk || length != kHeader + kPayload)
      std::abort();
  };
  for (int i = 0; i < 1000; ++i) one();  // warm up

  long packets = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  auto now = start;
  while (now < end) {
    for (int i = 0; i < 1000; ++i) one();
    packets += 1000;
    now = Clock::now();
  }
  const double elapsed = std::chrono::duration<double>(now - start).count();
  const double rate = packets / elapsed;
  // Each leg protects what it sends and unprotects what it receives.
  const double needed = 2 * kCalls * kPacketsPerLegPerSecond;
  std::printf("%s  %10.0f packets/s protected+unprotected  %6.2f us/packet  200 calls: %5.1f %% of a core\n",
              std::string(srtp::cryptoSuiteName(suite)).c_str(), rate, 1e6 / rate, 100.0 * needed / rate);
}

void setupCost(int lines) {
  const auto aKey = srtp::CryptoAttribute::withFreshKey(1, srtp::CryptoSuite::kAesCm128HmacSha1_80).value();
  const auto bKey = srtp::CryptoAttribute::withFreshKey(1, srtp::CryptoSuite::kAesCm128HmacSha1_80).value();
  const auto start = Clock::now();
  for (int i = 0; i < lines; ++i) {
    srtp::SrtpSession s("bench setup");
    if (!s.update(aKey, bKey).empty()) std::abort();
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / lines;
  std::printf("one line's send and receive contexts: %.2f ms to set up\n", ms);
}

} // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const auto start = Clock::now();
  srtp::SrtpLibrary::Ref library;  // held, as an engine holds it
  if (!library.ok()) return 1;
  std::printf("libsrtp2 initialisation: %.1f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  runCase(srtp::CryptoSuite::kAesCm128HmacSha1_80, seconds);
  runCase(srtp::CryptoSuite::kAesCm128HmacSha1_32, seconds);
  setupCost(20);
  return 0;
}
