/*
 * Turns one compressed VP8 frame at a time into an I420 picture through libvpx. decode() first
 * screens the frame with isKeyFrame(): a key frame must have an allowed size, and an inter frame
 * needs an earlier key frame, which haveKey_ remembers. A libvpx error clears that flag, so inter
 * frames are refused until the next key frame.
 */
#include "vp8/Vp8Decoder.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "../video/I420Buffer.h"

namespace libwebrtc::vp8 {

struct Vp8Decoder::Codec {
  vpx_codec_ctx_t ctx{};
  bool open = false;
  // A context whose init failed must not be destroyed; with open false, decode() returns null
  // every time.
  ~Codec() {
    if (open) vpx_codec_destroy(&ctx);
  }
};

Vp8Decoder::Vp8Decoder() : codec_(std::make_unique<Codec>()) {
  vpx_codec_dec_cfg_t cfg{};
  cfg.threads = 1;
  codec_->open = vpx_codec_dec_init(&codec_->ctx, vpx_codec_vp8_dx(), &cfg, 0) == VPX_CODEC_OK;
}

Vp8Decoder::~Vp8Decoder() = default;

bool Vp8Decoder::isKeyFrame(std::span<const uint8_t> frame, int* width, int* height) {
  // 3 octets of frame tag, the start code 9d 01 2a, then 14-bit sizes.
  if (frame.size() < 10 || (frame[0] & 0x01) != 0) return false;
  if (frame[3] != 0x9d || frame[4] != 0x01 || frame[5] != 0x2a) return false;
  // Little-endian, with the two scaling bits on top masked off: octets 80 02 give 0x0280, a width
  // of 640.
  const int w = (frame[6] | (frame[7] << 8)) & 0x3fff;
  const int h = (frame[8] | (frame[9] << 8)) & 0x3fff;
  if (w == 0 || h == 0) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

std::shared_ptr<video::I420Buffer> Vp8Decoder::decode(std::span<const uint8_t> frame) {
  if (!codec_->open || frame.empty() || frame.size() > (1u << 24)) return nullptr;
  int width = 0;
  int height = 0;
  const bool key = isKeyFrame(frame, &width, &height);
  if (key) {
    if (width > video::I420Buffer::kMaxSide || height > video::I420Buffer::kMaxSide ||
        static_cast<int64_t>(width) * height > kMaxArea) {
      return nullptr;
    }
    haveKey_ = true;
  } else if (!haveKey_ || (frame[0] & 0x01) == 0) {
    // An inter frame before any key frame, or a key frame without its start code.
    return nullptr;
  }
  if (vpx_codec_decode(&codec_->ctx, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 0) !=
      VPX_CODEC_OK) {
    haveKey_ = false;
    return nullptr;
  }
  vpx_codec_iter_t iter = nullptr;
  std::shared_ptr<video::I420Buffer> out;
  // libvpx lends the image only until the next decode call, so its planes are taken out at once.
  // If several I420 pictures come out, the last one is returned.
  while (vpx_image_t* img = vpx_codec_get_frame(&codec_->ctx, &iter)) {
    if (img->fmt != VPX_IMG_FMT_I420) continue;
    out = video::I420Buffer::copy(static_cast<int>(img->d_w), static_cast<int>(img->d_h), img->planes[VPX_PLANE_Y],
                                  img->stride[VPX_PLANE_Y], img->planes[VPX_PLANE_U], img->stride[VPX_PLANE_U],
                                  img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V]);
  }
  return out;
}

} // namespace libwebrtc::vp8
