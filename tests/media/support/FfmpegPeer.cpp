/*
 * Runs ffmpeg as a child process that either sends a sine over RTP or SRTP, or records a received
 * stream to a WAV file. send() and receive() pick a local port pair, build the command line and
 * hand it to start(). The test then waits with waitListening() or finish(), and for a receiver
 * reads the result through recording(), which parses the WAV with readWav(). peakTonePower()
 * measures a tone in such samples.
 */
#include "support/FfmpegPeer.h"

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "support/AudioHelpers.h"
#include "support/FreePort.h"

namespace orvane::mediatest {

using namespace orvane::testsupport;

namespace {

std::string base64(const uint8_t* data, std::size_t size) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each turn packs up to three octets into 24 bits and writes four digits. A lone 0xFF becomes
  // 0xFF0000, which gives digits 63 and 48 and then padding: "/w==". The 30 octets of a key divide
  // evenly into 40 digits without padding.
  for (std::size_t i = 0; i < size; i += 3) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (i + 1 < size) v |= uint32_t{data[i + 1]} << 8;
    if (i + 2 < size) v |= data[i + 2];
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < size ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < size ? digits[v & 63] : '=';
  }
  return out;
}

// Starts at the last octet, so 01 02 00 00 reads as 0x0201 = 513. The cast keeps a char above 0x7F
// from being sign-extended over the higher bits.
uint32_t le32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

} // namespace

std::optional<std::filesystem::path> FfmpegPeer::binary() { return findProgram("ffmpeg"); }

std::string FfmpegPeer::randomKey() {
  std::random_device random;
  uint8_t key[30];
  for (auto& k : key) k = static_cast<uint8_t>(random());
  return base64(key, sizeof key);
}

uint16_t freeUdpPortPair() {
  // Ports come in turn, so two calls in a row are usually neighbours.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const uint16_t first = freePort(Protocol::Udp);
    const uint16_t second = freePort(Protocol::Udp);
    // The sum is computed as int, so 65535 has no neighbour and cannot wrap round to match port 0.
    if (second == first + 1) return first;
  }
  throw std::runtime_error("no free UDP port pair on 127.0.0.1");
}

void FfmpegPeer::start(std::vector<std::string> args, const TempDir& dir, const char* name) {
  ChildProcess::Options options;
  options.args = std::move(args);
  options.logDir = dir.path();
  options.name = name;
  process_ = std::make_unique<ChildProcess>(std::move(options));
}

std::unique_ptr<FfmpegPeer> FfmpegPeer::send(const SendOptions& o, const TempDir& dir) {
  std::unique_ptr<FfmpegPeer> peer(new FfmpegPeer);
  peer->rtpPort_ = freeUdpPortPair();
  // With no RTCP port given, RTP port 5000 is paired with 5001.
  const uint16_t rtcpPort = o.rtcpPort != 0 ? o.rtcpPort : static_cast<uint16_t>(o.rtpPort + 1);
  // samples_per_frame and pkt_size make 20 ms packets (160 octets of PCMU;
  // the SRTP protocol keeps 14 octets of the packet size for its trailer).
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "warning", "-re", "-f", "lavfi", "-i",
      "sine=frequency=" + std::to_string(o.toneHz) + ":sample_rate=8000:samples_per_frame=160:duration=" +
          std::to_string(o.duration.count() / 1000.0),
      "-ac", "1", "-c:a", "pcm_mulaw", "-payload_type", "0", "-f", "rtp"};
  std::string scheme = "rtp";
  // 12 octets of RTP header and 160 of audio make 172; the SRTP case below adds the 14 for the
  // trailer, which makes 186.
  int packetSize = 172;
  if (o.srtp) {
    // ffmpeg applies output options to the file name that follows them, so these have to go in
    // before the URL is appended.
    args.insert(args.end(), {"-srtp_out_suite", o.srtp->suite, "-srtp_out_params", o.srtp->key});
    scheme = "srtp";
    packetSize = 186;
  }
  args.push_back(scheme + "://" + o.host + ":" + std::to_string(o.rtpPort) + "?rtcpport=" +
                 std::to_string(rtcpPort) + "&localrtpport=" + std::to_string(peer->rtpPort_) +
                 "&localrtcpport=" + std::to_string(peer->rtpPort_ + 1) + "&pkt_size=" + std::to_string(packetSize));
  peer->start(std::move(args), dir, "ffmpeg-send");
  return peer;
}

std::unique_ptr<FfmpegPeer> FfmpegPeer::receive(const ReceiveOptions& o, const TempDir& dir) {
  std::unique_ptr<FfmpegPeer> peer(new FfmpegPeer);
  peer->rtpPort_ = freeUdpPortPair();
  const std::string pt = std::to_string(o.payloadType);
  std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
  sdp += "m=audio " + std::to_string(peer->rtpPort_) + (o.srtp ? " RTP/SAVP " : " RTP/AVP ") + pt + "\r\n";
  // Payload type 8 is described as PCMA; any other number is announced as PCMU.
  sdp += "a=rtpmap:" + pt + (o.payloadType == 8 ? " PCMA/8000\r\n" : " PCMU/8000\r\n");
  if (o.srtp) sdp += "a=crypto:1 " + o.srtp->suite + " inline:" + o.srtp->key + "\r\n";
  peer->sdp_ = sdp;
  const std::string sdpFile = dir.write("ffmpeg-in.sdp", sdp);
  peer->wav_ = dir / "ffmpeg-recording.wav";
  // The SDP file is on disk before ffmpeg starts, since that is its input. The whitelist has to
  // name the protocols the SDP leads to as well as file itself, and stands before -i because it is
  // an input option.
  peer->start({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "warning", "-protocol_whitelist",
               "file,udp,rtp,srtp", "-i", sdpFile, "-t", std::to_string(o.duration.count() / 1000.0), "-ac", "1",
               "-c:a", "pcm_s16le", "-y", peer->wav_.string()},
              dir, "ffmpeg-receive");
  return peer;
}

FfmpegPeer::~FfmpegPeer() {
  if (process_ && process_->running()) process_->terminate(std::chrono::milliseconds(500));
}

bool FfmpegPeer::waitListening(std::chrono::milliseconds timeout) {
  return process_->waitListening(Protocol::Udp, rtpPort_, timeout);
}

bool FfmpegPeer::finish(std::chrono::milliseconds timeout) {
  auto status = process_->wait(timeout);
  // No status means the timeout passed with ffmpeg still running; it is ended here and the result
  // is false, whatever it recorded so far.
  if (!status) {
    process_->terminate(std::chrono::milliseconds(500));
    return false;
  }
  return status->success();
}

bool FfmpegPeer::running() { return process_->running(); }

std::vector<int16_t> FfmpegPeer::recording() const {
  if (wav_.empty()) return {};
  auto wav = readWav(wav_);
  // Any other format counts as no recording, so callers can take 8000 samples as one second
  // without checking.
  if (!wav || wav->rate != 8000 || wav->channels != 1) return {};
  return std::move(wav->samples);
}

std::string FfmpegPeer::log() const { return process_->commandLine() + "\n" + process_->stderrText(); }

std::optional<WavAudio> readWav(const std::filesystem::path& path) {
  const std::string bytes = readFile(path);
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
  WavAudio out;
  bool format = false;
  // Walks the RIFF chunks, which start after the 12-octet file header; each has a 4-octet id and a
  // 4-octet length. Unknown chunks are skipped.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    std::size_t size = le32(bytes.data() + at + 4);
    const std::size_t body = at + 8;
    // Offsets within the body: 0 is the format tag, 2 the channels, 4 the sample rate and 14 the
    // bits per sample.
    if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
      const auto u16 = [&](std::size_t o) {
        return static_cast<uint16_t>(static_cast<uint8_t>(bytes[body + o]) |
                                     (static_cast<uint8_t>(bytes[body + o + 1]) << 8));
      };
      if (u16(0) != 1 || u16(14) != 16) return std::nullopt;  // 16-bit PCM only
      out.channels = u16(2);
      out.rate = static_cast<int>(le32(bytes.data() + body + 4));
      format = true;
    } else if (id == "data") {
      // Samples mean nothing without a rate and channel count, so the format chunk has to come
      // first.
      if (!format) return std::nullopt;
      // A length of zero or one beyond the end of the file is replaced by what is really there;
      // half a sample at the end is dropped by the division below.
      if (size == 0 || size > bytes.size() - body) size = bytes.size() - body;
      out.samples.resize(size / 2);
      std::memcpy(out.samples.data(), bytes.data() + body, out.samples.size() * 2);
      return out;
    }
    // Chunks are padded to an even length: a 5-octet body at 20 is followed by the next chunk at
    // 26.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

double peakTonePower(const std::vector<int16_t>& samples, int rate, double hz, int windowMs) {
  const std::size_t window = static_cast<std::size_t>(rate) * windowMs / 1000;
  // Fewer samples than one window are measured as a whole.
  if (samples.size() < window || window == 0) return samples.empty() ? 0 : tonePower(samples, rate, hz);
  double best = 0;
  // Windows overlap by half, so a short tone that straddles one boundary lies well inside a
  // neighbour. At 8000 Hz and 200 ms a window is 1600 samples and the step 800.
  for (std::size_t at = 0; at + window <= samples.size(); at += window / 2) {
    best = std::max(best, tonePower(samples.data() + at, window, rate, hz));
  }
  return best;
}

} // namespace orvane::mediatest
