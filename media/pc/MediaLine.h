// One media line of a peer connection as the signalling side sees it: the
// transport, SRTP and RTP streams behind an m= line. The peer connection
// creates one per active line, asks it for its default addresses, starts its
// gathering, hands it every applied description pair and forwards remote
// candidates. Events come back through MediaLineEvents from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc_media_track.h"
#include "rtc_types.h"
#include "scoped_refptr.h"
#include "../sdp/SessionDescription.h"

namespace libwebrtc::dtls {
class DtlsIdentity;
}

namespace libwebrtc::pc {

// DTLS-SRTP keying of a line (RFC 5763): our certificate, our role from the
// a=setup pair, and the fingerprint the peer's certificate must have.
struct DtlsParams {
  std::shared_ptr<const dtls::DtlsIdentity> identity;
  bool client = false;            // our a=setup is active, or actpass answered with passive
  std::string remoteFingerprint;  // "sha-256 4A:AD:..."

  bool operator==(const DtlsParams&) const = default;
};

// The default local candidate of a line: what m=, c= and a=rtcp carry.
struct LineAddresses {
  std::string addrType = "IP4";  // IP4 or IP6
  std::string rtpAddress;
  uint16_t rtpPort = 0;
  std::string rtcpAddress;
  uint16_t rtcpPort = 0;

  bool known() const { return !rtpAddress.empty() && rtpPort != 0; }
};

struct IceCredentials {
  std::string ufrag;
  std::string pwd;  // never logged

  bool operator==(const IceCredentials&) const = default;
};

// How the line reaches its peer, decided from the remote description.
enum class TransportMode {
  kForcedPair,  // ice-ufrag without ice-pwd: the system forces the pair with synthetic candidates
  kPlain,       // no ICE attributes: c=, m= port and a=rtcp are the destination
  kIce,         // full credentials
};

struct Endpoint {
  std::string address;
  uint16_t port = 0;

  bool operator==(const Endpoint&) const = default;
};

struct Codec {
  int payloadType = 0;
  std::string name;  // as in the rtpmap: PCMU, PCMA, opus, telephone-event, VP8
  uint32_t clockRate = 0;
  uint32_t channels = 0;  // 0 when the rtpmap gives none

  bool operator==(const Codec&) const = default;
};

// An SDES key as written in a=crypto; `keyParams` holds the key (never log it).
struct SdesKey {
  uint32_t tag = 0;
  std::string suite;
  std::string keyParams;

  bool operator==(const SdesKey&) const = default;
};

// Everything a line needs from one applied local and remote description pair.
struct AppliedLine {
  std::size_t index = 0;
  std::string mid;
  std::string kind;  // audio or video
  bool localIsOffer = false;
  sdp::MediaSection local;   // the applied local section
  sdp::MediaSection remote;  // the applied remote section
  // Followed as applied locally, also when the remote one does not match.
  sdp::Direction direction = sdp::Direction::kSendRecv;
  TransportMode mode = TransportMode::kPlain;
  IceCredentials localIce;
  std::optional<IceCredentials> remoteIce;  // pwd empty in forced-pair mode
  Endpoint remoteRtp;   // remote c= and m= port
  Endpoint remoteRtcp;  // a=rtcp, else the RTP port + 1, else the RTP endpoint when muxed
  bool rtcpMux = false;  // both descriptions carry a=rtcp-mux
  std::vector<std::string> remoteCandidates;  // a=candidate values of the remote section
  // Send codecs in order, the first one is used; telephone-event among them.
  std::vector<Codec> codecs;
  // The telephone-event at the clock rate of the first audio codec, if any.
  std::optional<int> telephoneEventPayloadType;
  // Both present, or both absent: plain RTP is never sent on a crypto line.
  std::optional<SdesKey> sendKey;     // from the local text
  std::optional<SdesKey> receiveKey;  // from the remote text
  // Set when both descriptions carry a=fingerprint and no crypto: the keys
  // come from the DTLS handshake, and nothing is sent before it is done.
  std::optional<DtlsParams> dtls;
  std::optional<uint32_t> sendCeilingKbps;  // b=AS of the remote section
  scoped_refptr<RTCMediaTrack> sendTrack;   // a disabled track sends nothing
  scoped_refptr<RTCMediaTrack> receiveTrack;
};

// A counters report of one stream, as MediaRTCStats carries it.
struct StatsValue {
  std::string name;
  std::optional<std::string> value;  // none: undefined
  bool isString = false;
};
struct StatsReport {
  std::string type;  // inbound-rtp, outbound-rtp ...
  std::string id;
  std::vector<StatsValue> members;
};

// Called from any engine thread; the peer connection moves each to its
// signalling thread.
class MediaLineEvents {
 public:
  virtual ~MediaLineEvents() = default;
  // A local candidate in the text of OnIceCandidate ("candidate:...").
  virtual void onLocalCandidate(const std::string& text) = 0;
  // The end of the gathering that startGathering began.
  virtual void onGatheringComplete() = 0;
  virtual void onCandidatePairChanged(const std::string& local, const std::string& remote, int component) = 0;
  // The RTCIceConnectionState values 1 checking, 2 connected, 3 completed.
  virtual void onConnectionState(int state) = 0;
  virtual void onFirstPacket() = 0;
  virtual void onDtmf(int event) = 0;
  // The line's media stopped for good (a DTLS handshake that failed, a
  // certificate that does not match its fingerprint); `reason` says why.
  virtual void onMediaFailed(const std::string& reason) { (void)reason; }
};

// A configured STUN or TURN server as the configuration record gives it.
struct IceServerSetting {
  std::string uri;
  std::string username;
  std::string password;  // never logged
};

struct MediaLineSetup {
  std::size_t index = 0;
  std::string kind;
  uint32_t participantHandle = 0;  // for log lines only
  std::vector<IceServerSetting> iceServers;
};

class MediaLine {
 public:
  virtual ~MediaLine() = default;

  // The current default local candidate; not known before gathering.
  virtual LineAddresses defaultAddresses() const = 0;
  // Gathers (again, for an ICE restart) with these credentials: every local
  // candidate, then gathering complete, later and from another thread.
  virtual void startGathering(const IceCredentials& local) = 0;
  // The current local candidates ("candidate:..."), for descriptions after the first.
  virtual std::vector<std::string> localCandidates() const = 0;
  // Takes the applied pair; an empty text on success, else the reason the
  // line cannot work with it (for example an SRTP context that cannot be made).
  virtual std::string apply(const AppliedLine& line) = 0;
  // A synthetic or trickled remote candidate; duplicates and port 0 ignored.
  virtual void addRemoteCandidate(const std::string& text) = 0;
  // RFC 4733 tones on the negotiated telephone-event payload type.
  virtual bool insertDtmf(const std::string& tones, int durationMs, int gapMs) = 0;
  virtual std::vector<StatsReport> stats() const = 0;
  // The next frame the line sends is a key frame; nothing on audio lines.
  virtual void requestKeyFrame() {}
  // Stops media; when it returns no event of this line is in flight or follows.
  virtual void close() = 0;
};

class MediaLineFactory {
 public:
  virtual ~MediaLineFactory() = default;
  // `events` outlives the line.
  virtual std::unique_ptr<MediaLine> create(const MediaLineSetup& setup, std::shared_ptr<MediaLineEvents> events) = 0;
};

} // namespace libwebrtc::pc
