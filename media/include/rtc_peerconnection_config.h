// Settings of one peer connection, read only while it is created.
#pragma once

#include <cstdint>

#include "portable_string.h"

namespace libwebrtc {

struct RTCIceServer {
  portable::string uri;
  portable::string username;
  portable::string password;  // never logged
};

struct PeerConnectionConfig {
  static constexpr int kMaxIceServers = 8;

  RTCIceServer iceServers[kMaxIceServers];
  int32_t candidatePolicy = 3;  // 3: all candidates
  int32_t bundlePolicy = 2;     // 2: one transport per media line
  int32_t rtcpMuxPolicy = 0;    // 0: negotiate
  int32_t unused1 = 0;
  int32_t unused2 = 0;
  int32_t unused3 = 0;
  int32_t srtpMode = 0;  // 0 none, 1 SDES, 2 DTLS
  int32_t sdpSemantics = 1;
  bool flag1 = true;
  bool flag2 = true;
  bool flag3 = true;
  int32_t audioBandwidthKbps = 128;
  int32_t videoBandwidthKbps = 512;
  uint32_t participantHandle = 0;  // for log lines only
  bool aes128Sha1_32Allowed = false;
};

} // namespace libwebrtc
