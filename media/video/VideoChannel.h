// The VP8 streams of one video line. Sending: a renderer on the local track
// that encodes each captured frame (on the capture thread) and sends it as
// RTP. Receiving: RTP from the network thread put back into frames there;
// the channel's render thread decodes them and hands them to the remote
// track's renderers, so drawing never holds up the network. Key frames are
// asked for with RTCP PLI when the stream cannot be decoded, and a PLI or
// FIR from the far end makes the next encoded frame a key frame.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "pc/MediaLine.h"
#include "rtc_types.h"
#include "rtc_video_track.h"

namespace libwebrtc::vp8 {
class Vp8Decoder;
class Vp8Encoder;
class Vp8FrameAssembler;
}

namespace libwebrtc::video {

class I420Buffer;
class VideoTrack;

struct VideoChannelConfig {
  int payloadType = -1;  // VP8's; -1 when the line has no VP8
  bool sending = false;
  bool receiving = false;
  std::optional<uint32_t> ceilingKbps;  // the far end's b=AS
};

class ORVANE_MEDIA_API VideoChannel : public RTCVideoTrack::Renderer {
 public:
  using Send = std::function<void(std::span<const uint8_t>)>;
  static constexpr std::size_t kMaxRtpPayload = 1200;
  static constexpr int kDefaultKbps = 800;

  // `handle` names the call for the test hook that sends a key-frame request.
  VideoChannel(uint32_t handle, Send rtp, Send rtcp, std::string cname);
  ~VideoChannel() override;
  VideoChannel(const VideoChannel&) = delete;
  VideoChannel& operator=(const VideoChannel&) = delete;

  // Moves the sender to `sendTrack` (null: none) and frames to `receiveTrack`.
  void apply(const VideoChannelConfig& config, scoped_refptr<RTCMediaTrack> sendTrack,
             scoped_refptr<RTCMediaTrack> receiveTrack);

  struct Received {
    bool accepted = false;
    bool firstPacket = false;
  };
  // Network thread.
  Received onRtp(std::span<const uint8_t> packet);
  bool onRtcp(std::span<const uint8_t> packet);

  // Capture thread: the local track's frame.
  void OnFrame(scoped_refptr<RTCVideoFrame> frame) override;

  // The next encoded frame is a key frame.
  void requestKeyFrame();
  // Asks the far end for a key frame now (a PLI), unless one went out
  // within the last kPliIntervalMs.
  void sendPictureLoss(bool force = false);

  std::vector<pc::StatsReport> stats(const std::string& id, uint64_t srtpDiscarded) const;

  // Frames waiting for the render thread beyond this are dropped, and a key
  // frame is asked for.
  static constexpr std::size_t kMaxQueuedFrames = 8;

  // Leaves the tracks and stops the render thread; when it returns no frame
  // is being encoded or delivered.
  void close();

  // The test hook: every channel of the call sends a PLI; false when none.
  static bool requestFromPeer(uint32_t handle);

  static constexpr int64_t kPliIntervalMs = 250;

 private:
  struct Counters;

  void deliver(std::shared_ptr<const I420Buffer> picture);
  void render(std::stop_token stop);

  const uint32_t handle_;
  const Send sendRtp_;
  const Send sendRtcp_;
  const std::string cname_;
  const uint32_t ssrc_;

  mutable std::mutex mutex_;  // the configuration and tracks
  VideoChannelConfig config_;
  scoped_refptr<VideoTrack> sendTrack_;
  scoped_refptr<VideoTrack> receiveTrack_;
  bool closed_ = false;

  std::mutex sendMutex_;  // the encoder side, on the capture thread
  std::unique_ptr<vp8::Vp8Encoder> encoder_;
  uint16_t sequence_;
  uint16_t pictureId_;
  uint32_t timestampBase_;
  std::optional<uint32_t> lastTimestamp_;

  std::mutex receiveMutex_;  // the network thread's side
  std::unique_ptr<vp8::Vp8FrameAssembler> assembler_;
  std::optional<uint32_t> remoteSsrc_;
  int lastFirSequence_ = -1;
  uint64_t droppedBefore_ = 0;  // by assemblers of earlier senders
  uint64_t framesQueued_ = 0;   // numbers the queued frames from 1
  uint64_t lastKeyQueued_ = 0;
  // The number of a frame the render thread could not decode; 0 for none.
  std::atomic<uint64_t> failedFrame_{0};

  struct QueuedFrame {
    std::vector<uint8_t> data;
    bool key = false;
    uint64_t number = 0;
  };
  std::mutex queueMutex_;  // between the network and render threads
  std::condition_variable_any queued_;
  std::deque<QueuedFrame> queue_;
  std::unique_ptr<vp8::Vp8Decoder> decoder_;  // render thread only
  std::jthread renderThread_;  // started with the first frame

  std::atomic<int64_t> lastPliMs_{-1000000};
  std::atomic<bool> firstPacketSeen_{false};
  const std::unique_ptr<Counters> counters_;
};

} // namespace libwebrtc::video
