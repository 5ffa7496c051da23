// A transceiver: one media line's sender and receiver, its wanted direction
// and codec letters. The peer connection reads them at its next create call.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "pc/RtpReceiver.h"
#include "pc/RtpSender.h"
#include "rtc_rtp_transceiver.h"

namespace libwebrtc::pc {

// The kind, both halves and the bitrate limit are fixed at construction and need no lock. The
// direction and stopped flag are separate atomics, so reading both gives no joint snapshot.
class RtpTransceiver : public RTCRtpTransceiver {
 public:
  RtpTransceiver(std::string kind, int32_t direction, scoped_refptr<RTCMediaTrack> track, int64_t maxBitrateBps);

  scoped_refptr<RTCRtpSender> Sender() const override { return sender_; }
  scoped_refptr<RTCRtpReceiver> Receiver() const override { return receiver_; }
  portable::string Mid() const override;
  portable::string MediaType() const override { return kind_; }
  portable::string SetDirection(int32_t direction) override;
  int32_t Direction() const override { return direction_.load(); }
  // Only raises the flag, which nothing in this class lowers again; sender and receiver are left
  // as they are.
  void Stop() override { stopped_.store(true); }
  bool Stopped() const override { return stopped_.load(); }
  void ApplyCodecLetters(scoped_refptr<RTCPeerConnectionFactory> factory, const portable::string& letters,
                         int32_t kind) override;

  const std::string& kind() const { return kind_; }
  // The concrete type gives access to setTrack and attachLine without a cast.
  const scoped_refptr<RtpSender>& sender() const { return sender_; }
  const scoped_refptr<RtpReceiver>& receiver() const { return receiver_; }
  void setMid(const std::string& mid);
  std::string codecLetters() const;
  int64_t maxBitrateBps() const { return maxBitrateBps_; }

 private:
  // Must stay declared before the sender and receiver: members are initialised in this order, and
  // both are built from it.
  const std::string kind_;
  const scoped_refptr<RtpSender> sender_;
  const scoped_refptr<RtpReceiver> receiver_;
  const int64_t maxBitrateBps_;
  std::atomic<int32_t> direction_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  // Empty until setMid is called.
  std::string mid_;
  std::string letters_;
};

} // namespace libwebrtc::pc
