// Puts the VP8 RTP packets of one stream back together into whole frames.
// Packets of a frame share a timestamp; the frame is complete when the
// marker packet arrives and every sequence number from the start packet to
// it is there. A frame that cannot be completed, or any loss between
// frames, drops everything up to the next key frame (VP8 inter frames need
// the frames before them), and asks for one.
//
// Threads: one caller at a time (the network thread).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "rtc_types.h"

namespace libwebrtc::vp8 {

struct AssembledFrame {
  std::vector<uint8_t> data;
  bool key = false;
  uint32_t timestamp = 0;
};

class ORVANE_MEDIA_API Vp8FrameAssembler {
 public:
  // Limits that keep forged streams from growing the buffer.
  static constexpr std::size_t kMaxPackets = 1500;
  static constexpr std::size_t kMaxFrameBytes = 2u << 20;

  struct Result {
    std::optional<AssembledFrame> frame;
    bool malformed = false;  // the payload is not VP8
    bool needKeyFrame = false;  // the caller should ask the sender for a key frame
  };

  Result insert(uint16_t sequence, uint32_t timestamp, bool marker, std::span<const uint8_t> payload);

  bool waitingForKeyFrame() const { return waitingForKey_; }
  // Frames dropped: incomplete, lost before a key frame, or over the limits.
  uint64_t framesDropped() const { return framesDropped_; }
  // The decoder failed on a frame: nothing decodes until the next key frame.
  void decoderLost() { waitingForKey_ = true; }

 private:
  struct Piece {
    bool start = false;
    bool key = false;
    bool marker = false;
    std::vector<uint8_t> data;
  };

  void dropCurrent();
  std::optional<AssembledFrame> tryComplete(bool& lostBefore);

  std::map<uint16_t, Piece> pieces_;  // of the frame being assembled, by sequence
  std::optional<uint32_t> timestamp_;  // of that frame
  std::size_t bytes_ = 0;
  std::optional<uint16_t> lastCompleteSequence_;
  std::optional<uint32_t> lastCompleteTimestamp_;
  bool waitingForKey_ = true;
  uint64_t framesDropped_ = 0;
};

} // namespace libwebrtc::vp8
