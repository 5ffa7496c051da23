#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "RendererAdapter.h"

namespace Orvane {

class XcbWindowSurface;

// Draws every frame into the host's window (an X11 window id), scaled to the window's inner size. The
// 32-bit picture buffer is made once per window size and reused; each frame costs one conversion and
// one put. A window the host destroys while frames still arrive is left alone from then on.
class HwndRendererAdapter final : public RendererAdapter {
public:
    // Windows narrower or lower than this show nothing.
    static constexpr int kMinSide = 20;
    // What the window is painted with when the adapter goes.
    static constexpr std::uint32_t kClearColour = 0xF0F0F0;

    explicit HwndRendererAdapter(std::uint32_t callId);
    ~HwndRendererAdapter() override;

    void onFrame(const libwebrtc::scoped_refptr<libwebrtc::RTCVideoFrame>& frame) override;
    // target is the window, (void*)(uintptr_t)xid, or null.
    void setTarget(void* target) override;
    void* target() const override;

private:
    // The picture header of the buffer: top-down rows of 32-bit pixels.
    struct BitmapHeader {
        std::uint32_t size = 40;
        std::int32_t width = 0;
        std::int32_t height = 0;  // negative: top-down
        std::uint16_t planes = 1;
        std::uint16_t bitCount = 32;
        std::uint32_t compression = 0;  // BI_RGB
        std::uint32_t imageSize = 0;
    };

    struct DrawingState {
        std::uintptr_t window = 0;
        BitmapHeader header;
        bool haveBuffer = false;      // the DIB section
        std::vector<std::uint8_t> pixels;
        std::uint32_t imageSize = 0;
        int dibWidth = 0;
        int dibHeight = 0;
        std::uint32_t callId = 0;
        int lastWidth = 0;
        int lastHeight = 0;
        int lastRotation = 0;
        std::unique_ptr<XcbWindowSurface> surface;
        bool noDisplayLogged = false;
        bool badVisualLogged = false;
    };

    void drawFrame(const libwebrtc::RTCVideoFrame& frame);
    void logFrameChanges(int width, int height, int rotation);
    void logProblem(int status);

    // Frames arrive on engine threads while the destructor runs on the module's thread.
    mutable std::mutex mutex_;
    std::unique_ptr<DrawingState> state_;
};

} // namespace Orvane
