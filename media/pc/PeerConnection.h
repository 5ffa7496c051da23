// The peer connection object the system holds; its work is done by the core,
// which tasks and media-line events reach without keeping this object alive.
#pragma once

#include <memory>

#include "pc/MediaLine.h"
#include "pc/PeerConnectionCore.h"
#include "rtc_peerconnection.h"

namespace libwebrtc::pc {

class ORVANE_MEDIA_API PeerConnection : public RTCPeerConnection {
 public:
  static scoped_refptr<PeerConnection> create(const PeerConnectionConfig& config,
                                              std::shared_ptr<runtime::TaskQueue> signalling,
                                              std::shared_ptr<MediaLineFactory> lines);

  void RegisterObserver(RTCPeerConnectionObserver* observer) override { core_->registerObserver(observer); }
  bool IsInitialized() const override { return core_->initialized(); }
  // The outcome reaches the caller through one of the two callables, not from this call; the core
  // posts it to the signalling queue.
  void CreateOffer(OnSdpCreateSuccess success, OnSdpCreateFailure failure,
                   scoped_refptr<RTCMediaConstraints> constraints) override {
    core_->createOffer(std::move(success), std::move(failure), constraints);
  }
  // The constraints are not passed on: the core shapes an answer from the pending remote offer,
  // its configuration and its transceivers.
  void CreateAnswer(OnSdpCreateSuccess success, OnSdpCreateFailure failure,
                    scoped_refptr<RTCMediaConstraints>) override {
    core_->createAnswer(std::move(success), std::move(failure));
  }
  void SetLocalDescription(const portable::string& sdp, const portable::string& type, OnSetSdpSuccess success,
                           OnSetSdpFailure failure) override {
    core_->setLocalDescription(sdp.std_string(), type.std_string(), std::move(success), std::move(failure));
  }
  void SetRemoteDescription(const portable::string& sdp, const portable::string& type, OnSetSdpSuccess success,
                            OnSetSdpFailure failure) override {
    core_->setRemoteDescription(sdp.std_string(), type.std_string(), std::move(success), std::move(failure));
  }
  void GetStats(OnStatsCollectorSuccess success, OnStatsCollectorFailure failure) override {
    core_->getStats(std::move(success), std::move(failure));
  }
  int32_t SignalingState() const override { return core_->signalingState(); }
  void Close() override { core_->close(); }
  scoped_refptr<RTCRtpTransceiver> AddTransceiver(scoped_refptr<RTCMediaTrack> track,
                                                  scoped_refptr<RTCRtpTransceiverInit> init) override {
    return core_->addTransceiver(track, init);
  }
  // The list of strings is ignored; only the track reaches the core.
  scoped_refptr<RTCRtpSender> AddTrack(scoped_refptr<RTCMediaTrack> track,
                                       const portable::vector<portable::string>&) override {
    return core_->addTrack(track);
  }
  portable::vector<scoped_refptr<RTCRtpTransceiver>> Transceivers() const override;
  // A non-empty mid alone decides the line, and the index counts only when mid is empty. False
  // means that the candidate was not used.
  bool AddCandidate(const portable::string& mid, int32_t mlineIndex, const portable::string& candidate) override {
    return core_->addCandidate(mid.std_string(), mlineIndex, candidate.std_string());
  }

  // A copy of this pointer may outlive the object, but the core it leads to is closed by then.
  const std::shared_ptr<PeerConnectionCore>& core() const { return core_; }

 private:
  explicit PeerConnection(std::shared_ptr<PeerConnectionCore> core) : core_(std::move(core)) {}
  // Closes at once instead of leaving it to the core's destructor: a queued task may still hold
  // the core, and its lines would stay open until that task had gone. Closing a second time does
  // nothing.
  ~PeerConnection() override { core_->close(); }

  // Set once and never replaced, so the forwarding methods need no lock to read it.
  const std::shared_ptr<PeerConnectionCore> core_;
};

} // namespace libwebrtc::pc
