/*
 * Runs both directions of one VP8 video line. OnFrame takes a picture from the local track,
 * encodes it, splits it into payloads and passes RTP packets to the send callback. onRtp collects
 * packets into frames and queues them, and the render thread decodes each one and hands it to the
 * remote track. Loss or a decode failure travels back as a PLI through sendPictureLoss. mutex_
 * covers configuration and tracks, sendMutex_ the encoding side, receiveMutex_ the packet side and
 * queueMutex_ the queue between the network and render threads.
 */
#include "VideoChannel.h"

#include <chrono>
#include <map>
#include <random>
#include <set>

#include "pc/StatsReportBuilder.h"
#include "rtp/RtcpCompound.h"
#include "rtp/RtpPacket.h"
#include "runtime/Log.h"
#include "KeyFrameFeedback.h"
#include "VideoFrame.h"
#include "VideoTrack.h"
#include "vp8/Vp8Decoder.h"
#include "vp8/Vp8Encoder.h"
#include "vp8/Vp8FrameAssembler.h"
#include "vp8/Vp8Payload.h"

namespace libwebrtc::video {

namespace {

// A steady clock, so that a change of the wall clock cannot stretch or cut short the interval
// between PLIs.
int64_t channelNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint32_t channelRandom32() {
  // One generator serves all channels, and mt19937 is not safe for concurrent use, hence the lock.
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  return generator();
}

// A null track and a track of another class both come out as null, so callers treat a foreign
// track as no track.
scoped_refptr<VideoTrack> channelVideoTrack(const scoped_refptr<RTCMediaTrack>& track) {
  return scoped_refptr<VideoTrack>(track ? dynamic_cast<VideoTrack*>(track.get()) : nullptr);
}

// The channels per call handle, for the test hook.
struct ChannelRegistry {
  std::mutex mutex;
  // Several channels may share a handle, hence a multimap. The pointers are not owned: an entry is
  // valid because close(), which the destructor also calls, removes it.
  std::multimap<uint32_t, VideoChannel*> channels;
  static ChannelRegistry& get() {
    static ChannelRegistry r;
    return r;
  }
};

} // namespace

// Written on the capture, network and render threads and read by stats() without a lock, so each
// value is atomic. Values read together may still come from slightly different moments.
struct VideoChannel::Counters {
  std::atomic<uint64_t> packetsSent{0}, bytesSent{0}, headerBytesSent{0};
  std::atomic<uint64_t> framesEncoded{0}, keyFramesEncoded{0}, framesSent{0}, encodeFailures{0};
  std::atomic<uint64_t> encodeUs{0};
  std::atomic<int> sentWidth{0}, sentHeight{0};
  std::atomic<uint64_t> pliReceived{0}, firReceived{0}, pliSent{0};
  std::atomic<uint64_t> packetsReceived{0}, bytesReceived{0}, headerBytesReceived{0}, packetsDiscarded{0};
  std::atomic<uint64_t> framesDecoded{0}, keyFramesDecoded{0}, decodeFailures{0}, framesDropped{0};
  std::atomic<uint64_t> assemblerDropped{0};
  std::atomic<int> receivedWidth{0}, receivedHeight{0};
  std::atomic<uint32_t> remoteSsrc{0};
  std::atomic<bool> remoteSsrcKnown{false};
};

VideoChannel::VideoChannel(uint32_t handle, Send rtp, Send rtcp, std::string cname)
    : handle_(handle),
      sendRtp_(std::move(rtp)),
      sendRtcp_(std::move(rtcp)),
      cname_(std::move(cname)),
      ssrc_(channelRandom32()),
      encoder_(std::make_unique<vp8::Vp8Encoder>(vp8::Vp8Encoder::Settings{})),
      sequence_(static_cast<uint16_t>(channelRandom32())),
      pictureId_(static_cast<uint16_t>(channelRandom32() & 0x7fff)),
      timestampBase_(channelRandom32()),
      assembler_(std::make_unique<vp8::Vp8FrameAssembler>()),
      decoder_(std::make_unique<vp8::Vp8Decoder>()),
      counters_(std::make_unique<Counters>()) {
  // Registration comes last: once the lock is released, requestFromPeer may call into this channel
  // from another thread, so the members must already be built.
  auto& r = ChannelRegistry::get();
  std::lock_guard lock(r.mutex);
  r.channels.emplace(handle_, this);
}

VideoChannel::~VideoChannel() { close(); }

// Shuts down in order: out of the registry, off the tracks, then the render thread. A repeated
// call, such as the destructor's after an explicit close, finds no registry entry and no thread to
// join.
void VideoChannel::close() {
  {
    auto& r = ChannelRegistry::get();
    std::lock_guard lock(r.mutex);
    // Compares the pointer rather than the handle, since other channels may be registered under
    // the same handle.
    for (auto it = r.channels.begin(); it != r.channels.end(); ++it) {
      if (it->second == this) {
        r.channels.erase(it);
        break;
      }
    }
  }
  scoped_refptr<VideoTrack> send;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Moved out so that RemoveRenderer runs without mutex_. It waits for a running OnFrame, which
    // itself takes mutex_, so waiting with the lock held could deadlock.
    send = std::move(sendTrack_);
    receiveTrack_ = nullptr;
  }
  // Waits for the frame being encoded.
  if (send) send->RemoveRenderer(this);
  // No packet is being put together after this, so no thread starts anew.
  { std::lock_guard lock(receiveMutex_); }
  std::jthread render;
  {
    std::lock_guard lock(queueMutex_);
    // The thread is joined outside queueMutex_, because render() has to retake that lock to leave
    // its wait.
    render = std::move(renderThread_);
    // Needed for a prompt stop: with frames left in the queue, render() would go on decoding them
    // before it noticed the stop request.
    queue_.clear();
  }
  // Waits for the frame being delivered.
  if (render.joinable()) {
    render.request_stop();
    render.join();
  }
}

// Swaps configuration and tracks under mutex_, then does the renderer calls outside it for the
// same reason as close(). When the send track is unchanged it stays attached and no key frame is
// requested.
void VideoChannel::apply(const VideoChannelConfig& config, scoped_refptr<RTCMediaTrack> sendTrack,
                         scoped_refptr<RTCMediaTrack> receiveTrack) {
  auto send = channelVideoTrack(sendTrack);
  auto receive = channelVideoTrack(receiveTrack);
  scoped_refptr<VideoTrack> previous;
  bool attach = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    config_ = config;
    receiveTrack_ = receive;
    if (sendTrack_ != send) {
      previous = std::move(sendTrack_);
      sendTrack_ = send;
      attach = static_cast<bool>(send);
    }
  }
  // In kbps: a ceiling of 300 gives 300, one of 20000 is cut to 10000, and no ceiling gives 800.
  // Taking the minimum before the cast keeps a huge unsigned value from turning negative.
  encoder_->setBitrate(config.ceilingKbps ? static_cast<int>(std::min<uint32_t>(*config.ceilingKbps, 10000))
                                          : kDefaultKbps);
  if (previous) previous->RemoveRenderer(this);
  if (attach) {
    send->AddRenderer(this);
    requestKeyFrame();
  }
}

void VideoChannel::requestKeyFrame() { encoder_->requestKeyFrame(); }

// Checks the state under mutex_ and releases it before encoding, so apply() and onRtp() are not
// held up by the encoder. Frames are dropped without being counted while sending is off, the track
// is disabled or the line has no VP8.
void VideoChannel::OnFrame(scoped_refptr<RTCVideoFrame> frame) {
  int payloadType = -1;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || !config_.sending || !sendTrack_ || !sendTrack_->Enabled()) return;
    payloadType = config_.payloadType;
  }
  if (payloadType < 0) return;
  // Only the engine's own frame class gives access to its I420 buffer; other implementations of
  // the interface are ignored.
  const auto* ours = dynamic_cast<const VideoFrame*>(frame.get());
  if (!ours || !ours->buffer()) return;

  // Held until the last packet is out, so the packets of a frame get neighbouring sequence numbers
  // and frames do not interleave.
  std::lock_guard lock(sendMutex_);
  // Taken after the lock, so waiting for it does not count as encode time. Failed attempts do
  // count.
  const auto started = std::chrono::steady_clock::now();
  const auto encoded = encoder_->encode(*ours->buffer());
  counters_->encodeUs += static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
  if (!encoded) {
    ++counters_->encodeFailures;
    return;
  }
  ++counters_->framesEncoded;
  if (encoded->key) ++counters_->keyFramesEncoded;
  counters_->sentWidth = encoded->width;
  counters_->sentHeight = encoded->height;

  rtp::RtpPacket packet;
  packet.payloadType = static_cast<uint8_t>(payloadType);
  packet.ssrc = ssrc_;
  // The 90 kHz media clock from the capture time.
  packet.timestamp = timestampBase_ + static_cast<uint32_t>(ours->TimestampUs() * 9 / 100);
  // Frames of one capture time (injected ones) still need their own timestamp.
  if (lastTimestamp_ && static_cast<int32_t>(packet.timestamp - *lastTimestamp_) <= 0) {
    packet.timestamp = *lastTimestamp_ + 1;
  }
  lastTimestamp_ = packet.timestamp;
  auto payloads = vp8::Vp8Payload::packetize(encoded->data, pictureId_, kMaxRtpPayload);
  // Stays within 15 bits: 0x7fff is followed by 0.
  pictureId_ = static_cast<uint16_t>((pictureId_ + 1) & 0x7fff);
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    packet.sequenceNumber = sequence_++;
    // The marker is set on the last packet of the frame only.
    packet.marker = i + 1 == payloads.size();
    packet.payload = std::move(payloads[i]);
    const auto bytes = packet.serialize();
    if (bytes.empty()) continue;
    sendRtp_(bytes);
    ++counters_->packetsSent;
    counters_->bytesSent += packet.payload.size();
    counters_->headerBytesSent += bytes.size() - packet.payload.size();
  }
  ++counters_->framesSent;
}

// Filters by payload type and direction, feeds the assembler, and queues a completed frame for
// render(). Packets arriving after close are dropped uncounted; other refused ones raise
// packetsDiscarded.
VideoChannel::Received VideoChannel::onRtp(std::span<const uint8_t> bytes) {
  Received out;
  int payloadType = -1;
  bool receiving = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return out;
    payloadType = config_.payloadType;
    receiving = config_.receiving;
  }
  rtp::RtpPacket packet;
  if (rtp::RtpPacket::parse(bytes, packet) != rtp::PacketError::kNone || payloadType < 0 ||
      packet.payloadType != payloadType || !receiving) {
    ++counters_->packetsDiscarded;
    return out;
  }
  std::unique_lock lock(receiveMutex_);
  // An empty remoteSsrc_ differs from any value, so the very first packet also passes through
  // here.
  if (remoteSsrc_ != packet.ssrc) {
    // A new sender starts over: its first frame must be a key frame.
    remoteSsrc_ = packet.ssrc;
    // Saves the old assembler's count before it is replaced, so the reported total never falls
    // back: 4 from an earlier sender and 1 from this one give 5.
    droppedBefore_ += assembler_->framesDropped();
    assembler_ = std::make_unique<vp8::Vp8FrameAssembler>();
    // Stored before remoteSsrcKnown, so a reader that sees the flag set also finds an SSRC.
    counters_->remoteSsrc = packet.ssrc;
    counters_->remoteSsrcKnown = true;
  }
  auto result = assembler_->insert(packet.sequenceNumber, packet.timestamp, packet.marker, packet.payload);
  if (result.malformed) {
    ++counters_->packetsDiscarded;
    return out;
  }
  out.accepted = true;
  // True once in the channel's life; a change of sender does not set it again.
  out.firstPacket = !firstPacketSeen_.exchange(true);
  ++counters_->packetsReceived;
  counters_->bytesReceived += packet.payload.size();
  counters_->headerBytesReceived += bytes.size() - packet.payload.size();

  // A failure before the last key frame queued is mended by that key frame.
  if (const uint64_t failed = failedFrame_.exchange(0); failed > lastKeyQueued_) {
    assembler_->decoderLost();
    result.needKeyFrame = true;
  }
  if (result.frame) {
    std::lock_guard queueLock(queueMutex_);
    // With 8 frames waiting, a ninth that is a delta frame makes 9 dropped, since it depends on
    // pictures that will not be decoded. A key frame is kept instead, and only the 8 are counted.
    if (queue_.size() >= kMaxQueuedFrames) {
      // The renderers cannot keep up: start over from a key frame, this one
      // when it is one.
      counters_->framesDropped += queue_.size();
      queue_.clear();
      if (!result.frame->key) {
        ++counters_->framesDropped;
        assembler_->decoderLost();
        result.needKeyFrame = true;
        result.frame.reset();
      }
    }
    if (result.frame) {
      // Incremented before use, so numbering starts at 1 and 0 is left to mean no failure in
      // failedFrame_.
      ++framesQueued_;
      if (result.frame->key) lastKeyQueued_ = framesQueued_;
      queue_.push_back({std::move(result.frame->data), result.frame->key, framesQueued_});
      // Started under queueMutex_, the lock close() holds when it takes the thread over.
      if (!renderThread_.joinable()) {
        renderThread_ = std::jthread([this](std::stop_token stop) { render(stop); });
      }
      queued_.notify_one();
    }
  }
  counters_->assemblerDropped = droppedBefore_ + assembler_->framesDropped();
  if (result.needKeyFrame) sendPictureLoss();
  return out;
}

// Takes one frame at a time and decodes with queueMutex_ released, so the network thread can keep
// queueing meanwhile.
void VideoChannel::render(std::stop_token stop) {
  while (true) {
    QueuedFrame frame;
    {
      std::unique_lock lock(queueMutex_);
      // On a stop request the wait returns the predicate's value, so the loop ends only when the
      // queue is empty too.
      if (!queued_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      frame = std::move(queue_.front());
      queue_.pop_front();
    }
    auto picture = decoder_->decode(frame.data);
    if (!picture) {
      ++counters_->decodeFailures;
      // The network side waits for a key frame from the next packet on.
      failedFrame_ = frame.number;
      continue;
    }
    ++counters_->framesDecoded;
    if (frame.key) ++counters_->keyFramesDecoded;
    counters_->receivedWidth = picture->width();
    counters_->receivedHeight = picture->height();
    deliver(std::move(picture));
  }
}

void VideoChannel::deliver(std::shared_ptr<const I420Buffer> picture) {
  scoped_refptr<VideoTrack> track;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the renderers run without mutex_; the reference keeps the track alive even if
    // apply() replaces it meanwhile.
    track = receiveTrack_;
  }
  // Decoding has already happened by now, so the decoder's reference pictures stay current while
  // there is no track.
  if (!track) return;
  const int64_t us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  // The time is that of delivery on the local steady clock, not the sender's RTP timestamp.
  track->deliver(VideoFrame::create(std::move(picture), 0, us));
}

// False means the bytes did not parse as RTCP; a valid packet without key-frame requests still
// gives true.
bool VideoChannel::onRtcp(std::span<const uint8_t> bytes) {
  rtp::RtcpCompound compound;
  if (rtp::RtcpCompound::parse(bytes, compound) != rtp::PacketError::kNone) return false;
  KeyFrameFeedback::Requests requests;
  {
    // Guards lastFirSequence_, which is kept from one call to the next.
    std::lock_guard lock(receiveMutex_);
    requests = KeyFrameFeedback::scan(bytes, ssrc_, lastFirSequence_);
  }
  counters_->pliReceived += static_cast<uint64_t>(requests.pli);
  counters_->firReceived += static_cast<uint64_t>(requests.fir);
  if (requests.pli > 0 || requests.fir > 0) requestKeyFrame();
  return true;
}

// Reads only constants and atomics, so onRtp can call it with receiveMutex_ held. Nothing is sent
// until a remote SSRC is known, as the PLI has to name one.
void VideoChannel::sendPictureLoss(bool force) {
  if (!counters_->remoteSsrcKnown.load()) return;
  const int64_t now = channelNowMs();
  int64_t last = lastPliMs_.load();
  // With the last PLI at 1000 ms, a call at 1200 returns here and one at 1250 goes on.
  if (!force && now - last < kPliIntervalMs) return;
  // When two threads get this far together, the exchange succeeds for one and the other gives up,
  // unless it is forced.
  if (!lastPliMs_.compare_exchange_strong(last, now) && !force) return;
  rtp::RtcpCompound compound;
  rtp::RtcpReport report;
  report.ssrc = ssrc_;
  // The report and CNAME come first because a compound RTCP packet has to begin with a report; the
  // PLI is appended to the serialized bytes.
  compound.reports.push_back(report);
  compound.cnameSsrc = ssrc_;
  compound.cname = cname_;
  auto bytes = compound.serialize();
  if (bytes.empty()) return;
  const auto pli = KeyFrameFeedback::pli(ssrc_, counters_->remoteSsrc.load());
  bytes.insert(bytes.end(), pli.begin(), pli.end());
  ++counters_->pliSent;
  sendRtcp_(bytes);
}

// The registry lock is held across the calls so that no channel can be destroyed during them. The
// RTCP callback must therefore not create or close a channel. True says that a channel exists, not
// that a PLI left: one without a known remote SSRC sends nothing.
bool VideoChannel::requestFromPeer(uint32_t handle) {
  auto& r = ChannelRegistry::get();
  std::lock_guard lock(r.mutex);
  bool any = false;
  auto [from, to] = r.channels.equal_range(handle);
  for (auto it = from; it != to; ++it) {
    it->second->sendPictureLoss(true);
    any = true;
  }
  return any;
}

// Builds one outbound and one inbound report. srtpDiscarded is the caller's own count and is added
// to the packets refused here.
std::vector<pc::StatsReport> VideoChannel::stats(const std::string& id, uint64_t srtpDiscarded) const {
  const Counters& c = *counters_;
  pc::StatsReportBuilder o("outbound-rtp", "outbound-rtp-" + id);
  o.number("ssrc", static_cast<uint64_t>(ssrc_))
      .text("mediaType", "video")
      .number("packetsSent", c.packetsSent.load())
      .number("bytesSent", c.bytesSent.load())
      .number("headerBytesSent", c.headerBytesSent.load())
      .number("framesEncoded", c.framesEncoded.load())
      .number("keyFramesEncoded", c.keyFramesEncoded.load())
      .number("framesSent", c.framesSent.load())
      .number("totalEncodeTime", static_cast<double>(c.encodeUs.load()) / 1e6)
      .number("frameWidth", static_cast<uint64_t>(c.sentWidth.load()))
      .number("frameHeight", static_cast<uint64_t>(c.sentHeight.load()))
      .number("pliCount", c.pliReceived.load())
      .number("firCount", c.firReceived.load());
  pc::StatsReportBuilder i("inbound-rtp", "inbound-rtp-" + id);
  if (c.remoteSsrcKnown.load()) {
    i.number("ssrc", static_cast<uint64_t>(c.remoteSsrc.load()));
  } else {
    i.undefined("ssrc");
  }
  i.text("mediaType", "video")
      .number("packetsReceived", c.packetsReceived.load())
      .number("packetsDiscarded", c.packetsDiscarded.load() + srtpDiscarded)
      .number("bytesReceived", c.bytesReceived.load())
      .number("headerBytesReceived", c.headerBytesReceived.load())
      .number("framesDecoded", c.framesDecoded.load())
      .number("keyFramesDecoded", c.keyFramesDecoded.load())
      .number("framesDropped", c.decodeFailures.load() + c.framesDropped.load() + c.assemblerDropped.load())
      .number("frameWidth", static_cast<uint64_t>(c.receivedWidth.load()))
      .number("frameHeight", static_cast<uint64_t>(c.receivedHeight.load()))
      .number("pliCount", c.pliSent.load());
  return {o.take(), i.take()};
}

} // namespace libwebrtc::video
