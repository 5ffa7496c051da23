/*
 * Compresses I420 pictures to VP8 with libvpx, tuned for live sending. encode() opens the codec on
 * the first picture and again whenever the size changes, applies a new bitrate, copies the planes
 * into libvpx's image and gathers the output packets. Key frame requests and bitrates arrive
 * through atomics, so other threads never touch the codec itself. A failed encode puts a pending
 * key frame request back for the next picture.
 */
#include "vp8/Vp8Encoder.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstring>

#include "runtime/Log.h"
#include "../video/I420Buffer.h"

namespace libwebrtc::vp8 {

struct Vp8Encoder::Codec {
  vpx_codec_ctx_t ctx{};
  vpx_codec_enc_cfg_t cfg{};
  vpx_image_t image{};
  bool ctxOpen = false;
  bool imageOpen = false;

  ~Codec() {
    if (ctxOpen) vpx_codec_destroy(&ctx);
    if (imageOpen) vpx_img_free(&image);
  }
};

Vp8Encoder::Vp8Encoder(const Settings& settings) : settings_(settings), bitrateKbps_(settings.bitrateKbps) {}

// Defined here because the unique_ptr needs the complete Codec type to delete it.
Vp8Encoder::~Vp8Encoder() = default;

// The new codec is built in a local and moved into codec_ only when every step has worked. After a
// failure codec_ stays null, so the next encode() tries again, and Codec's flags free just what
// was opened.
bool Vp8Encoder::open(int width, int height) {
  codec_.reset();
  auto c = std::make_unique<Codec>();
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &c->cfg, 0) != VPX_CODEC_OK) return false;
  c->cfg.g_w = static_cast<unsigned>(width);
  c->cfg.g_h = static_cast<unsigned>(height);
  c->cfg.g_timebase.num = 1;
  // Timestamps count in the 90 kHz clock that RTP uses for video.
  c->cfg.g_timebase.den = 90000;
  c->cfg.g_threads = width * height >= 1280 * 720 ? 2 : 1;
  // No look-ahead: a picture's output is ready in the same encode() call instead of some frames
  // later.
  c->cfg.g_lag_in_frames = 0;
  c->cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  c->cfg.rc_end_usage = VPX_CBR;
  c->cfg.rc_target_bitrate = static_cast<unsigned>(std::max(bitrateKbps_.load(), 30));
  c->cfg.rc_dropframe_thresh = 0;
  c->cfg.rc_min_quantizer = 2;
  c->cfg.rc_max_quantizer = 56;
  c->cfg.rc_buf_initial_sz = 500;
  c->cfg.rc_buf_optimal_sz = 600;
  c->cfg.rc_buf_sz = 1000;
  c->cfg.kf_mode = VPX_KF_AUTO;
  c->cfg.kf_max_dist = static_cast<unsigned>(std::max(settings_.keyFrameInterval, 1));
  if (vpx_codec_enc_init(&c->ctx, vpx_codec_vp8_cx(), &c->cfg, 0) != VPX_CODEC_OK) {
    runtime::log(kWarning, "VP8 encoder refused " + std::to_string(width) + "x" + std::to_string(height));
    return false;
  }
  c->ctxOpen = true;
  // Fast real-time speed: the capture thread must keep up with the frame rate.
  vpx_codec_control(&c->ctx, VP8E_SET_CPUUSED, -6);
  vpx_codec_control(&c->ctx, VP8E_SET_STATIC_THRESHOLD, 1u);
  if (!vpx_img_alloc(&c->image, VPX_IMG_FMT_I420, static_cast<unsigned>(width), static_cast<unsigned>(height), 16)) {
    return false;
  }
  c->imageOpen = true;
  appliedKbps_ = static_cast<int>(c->cfg.rc_target_bitrate);
  codec_ = std::move(c);
  return true;
}

namespace {
// Goes row by row because the two strides can differ; only the visible width is copied, not the
// padding.
void copyEncoderPlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width, int height) {
  for (int row = 0; row < height; ++row) {
    std::memcpy(dst + static_cast<std::ptrdiff_t>(row) * dstStride, src + static_cast<std::ptrdiff_t>(row) * srcStride,
                static_cast<std::size_t>(width));
  }
}
} // namespace

std::optional<EncodedFrame> Vp8Encoder::encode(const video::I420Buffer& picture) {
  const int width = picture.width();
  const int height = picture.height();
  // Taken before encoding, so a request that arrives meanwhile stays set for the next picture.
  bool key = keyRequested_.exchange(false);
  if (!codec_ || static_cast<int>(codec_->cfg.g_w) != width || static_cast<int>(codec_->cfg.g_h) != height) {
    if (!open(width, height)) return std::nullopt;
    key = true;
  }
  Codec& c = *codec_;
  // Rates below 30 kbps are raised to 30. If libvpx refuses the change, appliedKbps_ keeps its old
  // value and the next picture tries again.
  if (const int kbps = std::max(bitrateKbps_.load(), 30); kbps != appliedKbps_) {
    c.cfg.rc_target_bitrate = static_cast<unsigned>(kbps);
    if (vpx_codec_enc_config_set(&c.ctx, &c.cfg) == VPX_CODEC_OK) appliedKbps_ = kbps;
  }
  copyEncoderPlane(c.image.planes[VPX_PLANE_Y], c.image.stride[VPX_PLANE_Y], picture.dataY(), picture.strideY(), width,
            height);
  copyEncoderPlane(c.image.planes[VPX_PLANE_U], c.image.stride[VPX_PLANE_U], picture.dataU(), picture.strideUV(),
            picture.chromaWidth(), picture.chromaHeight());
  copyEncoderPlane(c.image.planes[VPX_PLANE_V], c.image.stride[VPX_PLANE_V], picture.dataV(), picture.strideUV(),
            picture.chromaWidth(), picture.chromaHeight());
  // At 30 fps each picture lasts 90000 / 30 = 3000 ticks. pts_ moves on only after a successful
  // encode and keeps counting when the codec is reopened.
  const unsigned long duration = 90000 / static_cast<unsigned>(std::max(settings_.fps, 1));
  const vpx_enc_frame_flags_t flags = key ? VPX_EFLAG_FORCE_KF : 0;
  if (vpx_codec_encode(&c.ctx, &c.image, pts_, duration, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
    // The exchange above cleared the request, so it must be set again or the key frame would be
    // forgotten.
    if (key) keyRequested_.store(true);
    return std::nullopt;
  }
  pts_ += static_cast<int64_t>(duration);
  std::optional<EncodedFrame> out;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&c.ctx, &iter)) {
    // Packets of other kinds, such as statistics, carry no frame octets.
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    if (!out) out.emplace();
    const auto* bytes = static_cast<const uint8_t*>(pkt->data.frame.buf);
    out->data.insert(out->data.end(), bytes, bytes + pkt->data.frame.sz);
    out->key = out->key || (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
  }
  if (!out || out->data.empty()) {
    if (key) keyRequested_.store(true);
    return std::nullopt;
  }
  out->width = width;
  out->height = height;
  return out;
}

} // namespace libwebrtc::vp8
