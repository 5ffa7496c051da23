// A peer connection: offer/answer signalling, transceivers, candidates and
// statistics. Every callable and notification runs on the factory's
// signalling thread, never inside the call that caused it.
#pragma once

#include <cstdint>
#include <functional>

#include "portable_string.h"
#include "portable_vector.h"
#include "rtc_ice_candidate.h"
#include "rtc_media_constraints.h"
#include "rtc_media_stats.h"
#include "rtc_media_stream.h"
#include "rtc_media_track.h"
#include "rtc_ref_counted.h"
#include "rtc_rtp_receiver.h"
#include "rtc_rtp_sender.h"
#include "rtc_rtp_transceiver.h"
#include "rtc_types.h"
#include "scoped_refptr.h"

namespace libwebrtc {

enum RTCSignalingState : int32_t {
  kSignalingStable = 0,
  kSignalingHaveLocalOffer = 1,
  kSignalingHaveRemoteOffer = 2,
  kSignalingHaveLocalPrAnswer = 3,
  kSignalingHaveRemotePrAnswer = 4,
  kSignalingClosed = 5,
};

enum RTCIceGatheringState : int32_t {
  kIceGatheringNew = 0,
  kIceGatheringGathering = 1,
  kIceGatheringComplete = 2,
};

enum RTCIceConnectionState : int32_t {
  kIceConnectionNew = 0,
  kIceConnectionChecking = 1,
  kIceConnectionConnected = 2,
  kIceConnectionCompleted = 3,
  kIceConnectionFailed = 4,
  kIceConnectionDisconnected = 5,
  kIceConnectionClosed = 6,
};

// Slot order is fixed: the system and the engine share this layout.
class ORVANE_MEDIA_API RTCPeerConnectionObserver {
 public:
  virtual void OnSignalingState(int32_t state) = 0;
  virtual void OnPeerConnectionChange() {}
  virtual void OnIceGatheringState(int32_t state) = 0;
  virtual void OnIceConnectionState(int32_t state) = 0;
  virtual void OnIceCandidate(scoped_refptr<IceCandidate> candidate) = 0;
  virtual void OnAddStream(scoped_refptr<RTCMediaStream>) {}
  virtual void OnRemoveStream(scoped_refptr<RTCMediaStream>) {}
  virtual void OnDataChannel(scoped_refptr<RTCDataChannel>) {}
  virtual void OnRenegotiationNeeded() = 0;
  virtual void OnTrack(scoped_refptr<RTCRtpTransceiver>) {}
  virtual void OnAddTrack(portable::vector<scoped_refptr<RTCMediaStream>>, scoped_refptr<RTCRtpReceiver>) {}
  virtual void OnRemoveTrack(scoped_refptr<RTCRtpReceiver>) {}
  // The pair a component now uses, as "<address>:<port>" texts.
  virtual void OnCandidatePairChanged(const portable::string& localAddress, const portable::string& remoteAddress,
                                      int32_t component) = 0;
  virtual ~RTCPeerConnectionObserver() = default;
};

using OnSdpCreateSuccess = std::function<void(const portable::string& sdp, const portable::string& type)>;
using OnSdpCreateFailure = std::function<void(const portable::string& error)>;
using OnSetSdpSuccess = std::function<void()>;
using OnSetSdpFailure = std::function<void(const portable::string& error)>;
using OnStatsCollectorSuccess = std::function<void(const portable::vector<scoped_refptr<MediaRTCStats>>& reports)>;
using OnStatsCollectorFailure = std::function<void(const portable::string& error)>;

class ORVANE_MEDIA_API RTCPeerConnection : public RefCounted {
 public:
  // Null removes the observer; that returns only when no notification to the
  // old one is in flight, and none follows.
  virtual void RegisterObserver(RTCPeerConnectionObserver* observer) = 0;
  virtual bool IsInitialized() const = 0;

  // Exactly one of the two callables runs, once, for each of these.
  virtual void CreateOffer(OnSdpCreateSuccess success, OnSdpCreateFailure failure,
                           scoped_refptr<RTCMediaConstraints> constraints) = 0;
  virtual void CreateAnswer(OnSdpCreateSuccess success, OnSdpCreateFailure failure,
                            scoped_refptr<RTCMediaConstraints> constraints) = 0;
  // The applied text is the truth: directions, keys, credentials, payload types.
  virtual void SetLocalDescription(const portable::string& sdp, const portable::string& type,
                                   OnSetSdpSuccess success, OnSetSdpFailure failure) = 0;
  virtual void SetRemoteDescription(const portable::string& sdp, const portable::string& type,
                                    OnSetSdpSuccess success, OnSetSdpFailure failure) = 0;
  virtual void GetStats(OnStatsCollectorSuccess success, OnStatsCollectorFailure failure) = 0;

  virtual int32_t SignalingState() const = 0;
  // Stops media; the state becomes closed and no notification follows.
  // Operations still pending get their failure callable.
  virtual void Close() = 0;

  virtual scoped_refptr<RTCRtpTransceiver> AddTransceiver(scoped_refptr<RTCMediaTrack> track,
                                                          scoped_refptr<RTCRtpTransceiverInit> init) = 0;
  // Attaches the track to the first line of its kind that a remote offer
  // brings (before or after that offer is set); null when closed.
  virtual scoped_refptr<RTCRtpSender> AddTrack(scoped_refptr<RTCMediaTrack> track,
                                               const portable::vector<portable::string>& streamIds) = 0;
  // In media-line order.
  virtual portable::vector<scoped_refptr<RTCRtpTransceiver>> Transceivers() const = 0;

  // A remote candidate for the line with that mid (or, without one, that
  // index). Duplicates, port 0 and malformed texts are ignored.
  virtual bool AddCandidate(const portable::string& mid, int32_t mlineIndex, const portable::string& candidate) = 0;
};

} // namespace libwebrtc
