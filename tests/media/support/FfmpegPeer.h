// ffmpeg (Debian package ffmpeg) as the far end of an audio line on
// loopback: a sender of a PCMU sine over RTP or SDES-SRTP, or a receiver that
// reads a stream described by an SDP file and records it to a WAV file.
// Each object runs one ffmpeg in its own process group; it ends by itself
// after its duration, and the destructor kills it if it has not, so a hung
// ffmpeg never hangs the suite.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace orvane::mediatest {

class FfmpegPeer {
 public:
  static std::optional<std::filesystem::path> binary();
  static constexpr const char* kMissing = "ffmpeg not found on PATH (Debian package ffmpeg)";

  struct Srtp {
    std::string suite = "AES_CM_128_HMAC_SHA1_80";
    std::string key;  // base64 of the 30 octets of key and salt, no "inline:"
  };

  struct SendOptions {
    std::string host = "127.0.0.1";
    uint16_t rtpPort = 0;
    uint16_t rtcpPort = 0;  // 0: the RTP port + 1
    double toneHz = 600;
    std::chrono::milliseconds duration{1000};
    std::optional<Srtp> srtp;
  };
  // Sends `duration` of the sine in 20 ms packets at the pace of real time,
  // from a port pair of its own (sourcePort(), sourcePort() + 1).
  static std::unique_ptr<FfmpegPeer> send(const SendOptions& options, const orvane::testsupport::TempDir& dir);

  struct ReceiveOptions {
    std::chrono::milliseconds duration{1000};  // of audio to record
    std::optional<Srtp> srtp;                  // the key of the stream it receives
    int payloadType = 0;                       // PCMU
  };
  // Listens on a free port pair (rtpPort(), rtpPort() + 1) and records
  // `duration` of audio from the first packet on.
  static std::unique_ptr<FfmpegPeer> receive(const ReceiveOptions& options, const orvane::testsupport::TempDir& dir);

  ~FfmpegPeer();
  FfmpegPeer(const FfmpegPeer&) = delete;
  FfmpegPeer& operator=(const FfmpegPeer&) = delete;

  // The receiver's listening RTP port; the sender's source RTP port.
  uint16_t rtpPort() const { return rtpPort_; }
  // Whether ffmpeg has bound its RTP port in time.
  bool waitListening(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits for ffmpeg to end, killing it after `timeout`; true when it ended
  // by itself with success.
  bool finish(std::chrono::milliseconds timeout);
  bool running();

  // The receiver's recording: 8 kHz mono samples, empty when there is none.
  std::vector<int16_t> recording() const;
  std::string log() const;  // ffmpeg's stderr and the command line
  std::string sdp() const { return sdp_; }  // the file the receiver reads

  // Base64 of 30 random octets: an SDES key for either side.
  static std::string randomKey();

 private:
  FfmpegPeer() = default;
  void start(std::vector<std::string> args, const orvane::testsupport::TempDir& dir, const char* name);

  std::unique_ptr<orvane::testsupport::ChildProcess> process_;
  uint16_t rtpPort_ = 0;
  std::filesystem::path wav_;
  std::string sdp_;
};

// Two consecutive free UDP ports on 127.0.0.1, for an RTP and RTCP pair.
uint16_t freeUdpPortPair();

// 16-bit PCM of a WAV file, channels interleaved. A file whose length fields
// were never written (a killed writer) is read to its end.
struct WavAudio {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;
};
std::optional<WavAudio> readWav(const std::filesystem::path& path);

// The strongest power of `hz` over windows of `windowMs` (a tone that is
// there only part of the time still counts), 0 for no samples.
double peakTonePower(const std::vector<int16_t>& samples, int rate, double hz, int windowMs = 200);

} // namespace orvane::mediatest
