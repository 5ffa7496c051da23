/*
 * Builds the two halves of one media line and guards what may change afterwards. Setters only
 * store a value and start no negotiation. The mid and codec letters are strings, so they are
 * copied out under the mutex.
 */
#include "pc/RtpTransceiver.h"

#include "pc/AudioTrack.h"
#include "runtime/Log.h"
#include "../video/VideoTrack.h"

namespace libwebrtc::pc {
namespace {

scoped_refptr<RTCMediaTrack> remoteTrack(const std::string& kind) {
  if (kind == "audio") return AudioTrack::createRemote();
  // Every kind but "audio" ends up with a video track.
  return video::VideoTrack::createRemote("remote-video");
}

} // namespace

RtpTransceiver::RtpTransceiver(std::string kind, int32_t direction, scoped_refptr<RTCMediaTrack> track,
                               int64_t maxBitrateBps)
    : kind_(std::move(kind)),
      sender_(make_ref_counted<RtpSender>(kind_ == "audio")),
      receiver_(make_ref_counted<RtpReceiver>(remoteTrack(kind_))),
      maxBitrateBps_(maxBitrateBps),
      direction_(direction) {
  sender_->setTrack(std::move(track));
}

portable::string RtpTransceiver::Mid() const {
  std::lock_guard lock(mutex_);
  return mid_;
}

portable::string RtpTransceiver::SetDirection(int32_t direction) {
  // The check needs kSendRecv and kInactive to be the lowest and highest directions. A refused
  // value leaves the old one in place; an empty return means success.
  if (direction < kSendRecv || direction > kInactive) return "invalid direction";
  direction_.store(direction);
  return {};
}

void RtpTransceiver::ApplyCodecLetters(scoped_refptr<RTCPeerConnectionFactory>, const portable::string& letters,
                                       int32_t kind) {
  // Any other media kind becomes an empty text, which matches neither audio nor video, so the
  // letters are dropped with a warning.
  const char* expected = kind == kMediaKindAudio ? "audio" : kind == kMediaKindVideo ? "video" : "";
  if (kind_ != expected) {
    runtime::log(kWarning, "codec letters of media kind " + std::to_string(kind) + " given to a " + kind_ +
                               " transceiver; ignored");
    return;
  }
  std::lock_guard lock(mutex_);
  letters_ = letters.std_string();
}

void RtpTransceiver::setMid(const std::string& mid) {
  std::lock_guard lock(mutex_);
  mid_ = mid;
}

std::string RtpTransceiver::codecLetters() const {
  std::lock_guard lock(mutex_);
  return letters_;
}

} // namespace libwebrtc::pc
