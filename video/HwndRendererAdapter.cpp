/*
 * Draws engine frames into an X11 window by converting each one, at the window's current size,
 * into a reused 32-bit buffer and putting that buffer on the surface. One mutex guards the window,
 * buffer and log state, so setTarget, target, onFrame and the destructor take turns. The private
 * helpers expect the caller to hold it.
 */
#include "HwndRendererAdapter.h"

#include "logging/Logger.h"
#include "platform/XcbWindowSurface.h"

namespace Orvane {

namespace {
using Status = XcbWindowSurface::Status;
} // namespace

HwndRendererAdapter::HwndRendererAdapter(std::uint32_t callId) : state_(std::make_unique<DrawingState>())
{
    state_->callId = callId;
    state_->surface = std::make_unique<XcbWindowSurface>();
}

HwndRendererAdapter::~HwndRendererAdapter()
{
    std::lock_guard lock(mutex_);
    DrawingState& s = *state_;
    // The window is painted over only if it still reports a size, so the last frame does not stay
    // on show.
    if (s.window != 0) {
        XcbWindowSurface::Size client;
        if (s.surface->clientSize(client) == Status::Ok)
            s.surface->fill(kClearColour, client.width, client.height);
    }
    state_.reset();
}

void HwndRendererAdapter::setTarget(void* target)
{
    std::lock_guard lock(mutex_);
    DrawingState& s = *state_;
    s.window = reinterpret_cast<std::uintptr_t>(target);
    s.surface->setWindow(static_cast<std::uint32_t>(s.window));
    s.header = BitmapHeader{};
}

void* HwndRendererAdapter::target() const
{
    std::lock_guard lock(mutex_);
    return reinterpret_cast<void*>(state_->window);
}

void HwndRendererAdapter::onFrame(const libwebrtc::scoped_refptr<libwebrtc::RTCVideoFrame>& frame)
{
    if (!frame)
        return;
    std::lock_guard lock(mutex_);
    drawFrame(*frame);
}

// Each problem is logged once per adapter, since it would otherwise repeat with every frame. Other
// statuses pass silently, and setTarget does not reset the flags.
void HwndRendererAdapter::logProblem(int status)
{
    DrawingState& s = *state_;
    if (status == static_cast<int>(Status::NoDisplay) && !s.noDisplayLogged) {
        s.noDisplayLogged = true;
        ORVN_LOG(LogLevel::Warning, "Video window callId:" << s.callId << " no X11 display, nothing drawn");
    } else if (status == static_cast<int>(Status::BadVisual) && !s.badVisualLogged) {
        s.badVisualLogged = true;
        ORVN_LOG(LogLevel::Warning, "Video window callId:" << s.callId << " unsupported visual, nothing drawn");
    }
}

void HwndRendererAdapter::drawFrame(const libwebrtc::RTCVideoFrame& frame)
{
    DrawingState& s = *state_;
    if (s.window == 0)
        return;
    XcbWindowSurface::Size client;
    // The size is asked for on every frame, which is how a resize by the host is noticed.
    if (const Status status = s.surface->clientSize(client); status != Status::Ok) {
        logProblem(static_cast<int>(status));
        return;
    }
    if (client.width < kMinSide || client.height < kMinSide)
        return;
    logFrameChanges(frame.Width(), frame.Height(), frame.Rotation());

    if (!s.haveBuffer || client.width != s.dibWidth || client.height != s.dibHeight) {
        s.pixels.clear();
        s.haveBuffer = false;
        s.header.width = client.width;
        s.header.height = -client.height;
        // Rows are rounded up to whole 4-byte units, which at 32 bits per pixel is just width * 4:
        // 641x480 gives 2564 * 480 = 1230720 bytes.
        s.header.imageSize =
            static_cast<std::uint32_t>(((client.width * 32 + 31) / 32) * 4) * static_cast<std::uint32_t>(client.height);
        s.pixels.resize(s.header.imageSize);
        s.haveBuffer = true;
        s.dibWidth = client.width;
        s.dibHeight = client.height;
        s.imageSize = s.header.imageSize;
    }
    if (s.pixels.empty())
        return;
    // The engine scales the frame to the window.
    if (frame.ConvertToARGB(libwebrtc::RTCVideoFrame::kARGB, s.pixels.data(), 0, s.dibWidth, s.dibHeight) != 0)
        return;
    if (const Status status = s.surface->put(s.pixels.data(), s.dibWidth, s.dibHeight); status != Status::Ok)
        logProblem(static_cast<int>(status));
}

// Sizes here are the frame's, not the window's. The remembered values start at 0, so a first frame
// with rotation 0 logs its size only.
void HwndRendererAdapter::logFrameChanges(int width, int height, int rotation)
{
    DrawingState& s = *state_;
    if (rotation != s.lastRotation) {
        ORVN_LOG(LogLevel::Info, "Video frame rotation changed callId:" << s.callId << " rot:" << rotation);
        s.lastRotation = rotation;
    }
    if (width != s.lastWidth || height != s.lastHeight) {
        ORVN_LOG(LogLevel::Info,
                 "Video frame size changed callId:" << s.callId << " WxH:" << width << "x" << height);
        s.lastWidth = width;
        s.lastHeight = height;
    }
}

} // namespace Orvane
