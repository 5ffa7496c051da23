// The signalling of one peer connection: states, transceivers, the offers and
// answers it writes, the descriptions it applies and the media lines behind
// them. Work runs on the caller's thread under one lock; every result and
// notification is posted to the factory's signalling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pc/MediaLine.h"
#include "pc/RtpTransceiver.h"
#include "rtc_peerconnection.h"
#include "rtc_peerconnection_config.h"
#include "runtime/CallbackSlot.h"
#include "runtime/TaskQueue.h"
#include "../sdp/SessionDescription.h"

namespace libwebrtc::dtls {
class DtlsIdentity;
}

namespace libwebrtc::pc {

class ORVANE_MEDIA_API PeerConnectionCore : public std::enable_shared_from_this<PeerConnectionCore> {
 public:
  PeerConnectionCore(const PeerConnectionConfig& config, std::shared_ptr<runtime::TaskQueue> signalling,
                     std::shared_ptr<MediaLineFactory> lines);
  ~PeerConnectionCore();
  PeerConnectionCore(const PeerConnectionCore&) = delete;
  PeerConnectionCore& operator=(const PeerConnectionCore&) = delete;

  void registerObserver(RTCPeerConnectionObserver* observer);
  // Runs from the destructor, once closed.
  void onDestroyed(std::function<void()> fn);
  bool initialized() const;
  void createOffer(OnSdpCreateSuccess success, OnSdpCreateFailure failure,
                   const scoped_refptr<RTCMediaConstraints>& constraints);
  void createAnswer(OnSdpCreateSuccess success, OnSdpCreateFailure failure);
  void setLocalDescription(const std::string& sdp, const std::string& type, OnSetSdpSuccess success,
                           OnSetSdpFailure failure);
  void setRemoteDescription(const std::string& sdp, const std::string& type, OnSetSdpSuccess success,
                            OnSetSdpFailure failure);
  void getStats(OnStatsCollectorSuccess success, OnStatsCollectorFailure failure);
  int32_t signalingState() const;
  void close();
  scoped_refptr<RtpTransceiver> addTransceiver(const scoped_refptr<RTCMediaTrack>& track,
                                               const scoped_refptr<RTCRtpTransceiverInit>& init);
  scoped_refptr<RTCRtpSender> addTrack(const scoped_refptr<RTCMediaTrack>& track);
  std::vector<scoped_refptr<RtpTransceiver>> transceivers() const;
  bool addCandidate(const std::string& mid, int32_t mlineIndex, const std::string& candidate);

  // The applied descriptions as text, empty when there is none (test hooks).
  std::string appliedLocal() const;
  std::string appliedRemote() const;

 private:
  struct Entry;
  class LineEvents;
  using Failure = std::function<void(const std::string&)>;
  struct Pending;
  class Locked;

  // Exactly one of `success` or the pending failure runs, on the signalling thread.
  void settle(const std::shared_ptr<Pending>& pending, std::function<void()> success);
  void fail(Failure failure, const std::string& reason);
  void notify(std::function<void(RTCPeerConnectionObserver*)> fn);

  // All below with mutex_ held.
  std::string buildOffer(const scoped_refptr<RTCMediaConstraints>& constraints, std::string& sdpOut);
  std::string buildAnswer(std::string& sdpOut);
  std::string applyLocal(const sdp::SessionDescription& d, const std::string& type, std::vector<Entry*>& gather);
  std::string applyRemote(const sdp::SessionDescription& d, const std::string& type);
  std::string applyPairs(const sdp::SessionDescription& local, const sdp::SessionDescription& remote,
                         bool localIsOffer);
  void commitStable(const sdp::SessionDescription& local, const sdp::SessionDescription& remote);
  void unplaceUncommitted();
  void rollback();
  void setState(int32_t state);
  Entry* entryAt(std::size_t mline) const;
  Entry* entryById(uint64_t id) const;
  std::size_t placedCount() const;
  std::string nextMid() const;
  Entry& newEntry(const std::string& kind, scoped_refptr<RtpTransceiver> transceiver);
  // A line of `kind` that both applied descriptions removed, free for reuse.
  Entry* removedLine(const std::string& kind) const;
  // `e` takes `removed`'s line and mid; `removed` is retired.
  void takeOverLine(Entry& e, Entry& removed);
  void ensureLine(Entry& e);
  void closeLine(Entry& e);
  sdp::MediaSection offerSection(Entry& e, bool restart);
  void writeTransport(sdp::MediaSection& m, Entry& e, bool placeholder);
  std::string protocol() const;
  uint64_t nextVersion();
  void logLater(LogSeverityType severity, std::string text);

  // Line events, on the signalling thread.
  void onCandidate(uint64_t id, const std::string& text);
  void onGatheringComplete(uint64_t id);
  void onPairChanged(const std::string& local, const std::string& remote, int component);
  void onConnectionState(uint64_t id, int state);
  void onFirstPacket(uint64_t id);
  void onDtmf(uint64_t id, int event);
  void onMediaFailed(uint64_t id, const std::string& reason);
  // The certificate for DTLS-SRTP, made on first use; an empty text or the reason.
  std::string ensureIdentity();

  const PeerConnectionConfig config_;
  const std::shared_ptr<runtime::TaskQueue> signalling_;
  const std::shared_ptr<MediaLineFactory> lineFactory_;
  runtime::CallbackSlot<RTCPeerConnectionObserver*> observer_;

  mutable std::mutex mutex_;
  bool closed_ = false;
  int32_t state_ = kSignalingStable;
  std::string sessionId_;
  uint64_t version_ = 0;
  uint64_t nextEntryId_ = 1;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::optional<sdp::SessionDescription> currentLocal_;
  std::optional<sdp::SessionDescription> currentRemote_;
  std::optional<sdp::SessionDescription> pendingLocal_;
  std::optional<sdp::SessionDescription> pendingRemote_;
  std::size_t committedLines_ = 0;
  bool restartOffered_ = false;
  int gatheringOutstanding_ = 0;
  int connectionState_ = kIceConnectionNew;
  bool renegotiationWanted_ = false;
  bool mediaFailed_ = false;
  std::shared_ptr<const dtls::DtlsIdentity> identity_;
  mutable std::vector<std::pair<LogSeverityType, std::string>> logs_;
  std::function<void()> destroyed_;
};

} // namespace libwebrtc::pc
