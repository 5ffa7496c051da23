/*
 * Passes each frame from a source to every renderer of a track, or a black picture while the track
 * is disabled. A local track hooks its sink to a capturer on creation and unhooks it on
 * destruction; a remote one has no source and is fed through deliver(). Track and source share the
 * sink, which holds the enabled flag, the renderers and the cached black picture.
 */
#include "VideoTrack.h"

#include "VideoCapturer.h"

namespace libwebrtc::video {

namespace {
std::atomic<uint64_t> gTrackSerial{0};
}

void TrackSink::deliver(const scoped_refptr<RTCVideoFrame>& frame) {
  if (!frame) return;
  const scoped_refptr<RTCVideoFrame> shown = enabled.load() ? frame : blackLike(*frame);
  if (!shown) return;
  renderers.forEach([&](RTCVideoTrack::Renderer& r) { r.OnFrame(shown); });
}

scoped_refptr<RTCVideoFrame> TrackSink::blackLike(const RTCVideoFrame& frame) {
  // Held to the end, since the cached picture is both replaced and read here. Only a new size or
  // rotation makes a new one.
  std::lock_guard lock(blackMutex_);
  if (!black_ || black_->Width() != frame.Width() || black_->Height() != frame.Height() ||
      black_->Rotation() != frame.Rotation()) {
    auto buffer = I420Buffer::create(frame.Width(), frame.Height());
    if (!buffer) return nullptr;
    // Luma 16 with neutral chroma 128 is black in limited-range YUV.
    buffer->fill(16, 128, 128);
    black_ = VideoFrame::create(std::move(buffer), frame.Rotation(), frame.TimestampUs());
  }
  // The shared black picture with this frame's time.
  return VideoFrame::create(black_->buffer(), frame.Rotation(), frame.TimestampUs());
}

scoped_refptr<VideoTrack> VideoTrack::createLocal(scoped_refptr<VideoCapturer> source, const std::string& label) {
  if (!source) return nullptr;
  scoped_refptr<VideoTrack> track(new VideoTrack(source, label));
  source->addSink(track->sink_);
  return track;
}

scoped_refptr<VideoTrack> VideoTrack::createRemote(const std::string& label) {
  return scoped_refptr<VideoTrack>(new VideoTrack(nullptr, label));
}

// One counter serves all labels, so ids stay distinct: label "cam" on the first track gives
// "cam-1".
VideoTrack::VideoTrack(scoped_refptr<VideoCapturer> source, const std::string& label)
    : id_(label + "-" + std::to_string(++gTrackSerial)), sink_(std::make_shared<TrackSink>()),
      source_(std::move(source)) {}

VideoTrack::~VideoTrack() {
  if (source_) source_->removeSink(sink_.get());
}

bool VideoTrack::SetEnabled(bool enabled) {
  sink_->enabled.store(enabled);
  return true;
}

bool VideoTrack::Enabled() const { return sink_->enabled.load(); }

portable::string VideoTrack::Id() const { return id_; }

void VideoTrack::AddRenderer(Renderer* renderer) {
  if (renderer) sink_->renderers.add(renderer);
}

void VideoTrack::RemoveRenderer(Renderer* renderer) {
  if (renderer) sink_->renderers.remove(renderer);
}

} // namespace libwebrtc::video
