#pragma once

#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace Orvane {

// Drawing into a host's X11 window through its own XCB connection to $DISPLAY, in place of a window's
// device contexts: the client size (GetClientRect), a top-down 32-bit picture put at (0, 0) (a DIB
// section blitted with SRCCOPY) and a filled rectangle (FillRect). XCB reports errors per request and
// never ends the process, so a window the host destroys while frames still arrive only marks it dead:
// no request goes to it until setWindow names another. Not thread-safe: the caller serialises.
class XcbWindowSurface {
public:
    enum class Status {
        Ok,
        NoDisplay,     // no $DISPLAY, or the connection failed
        DeadWindow,    // BadWindow or BadDrawable
        Unreadable,    // the geometry could not be read (other errors)
        BadVisual,     // not a 24/32-bit TrueColor visual with 8-bit masks
    };
    struct Size {
        int width = 0;
        int height = 0;
    };

    XcbWindowSurface() = default;
    ~XcbWindowSurface();
    XcbWindowSurface(const XcbWindowSurface&) = delete;
    XcbWindowSurface& operator=(const XcbWindowSurface&) = delete;

    // The X11 window id to draw into; 0 for none.
    void setWindow(std::uint32_t window);
    std::uint32_t window() const { return window_; }

    // The window's inner size; connects on first use.
    Status clientSize(Size& size);
    // Puts width x height pixels whose memory bytes are B, G, R, A at (0, 0), then flushes.
    Status put(const std::uint8_t* bgra, int width, int height);
    // Fills (0, 0, width, height) with the colour 0xRRGGBB.
    Status fill(std::uint32_t rgb, int width, int height);

private:
    Status connect();
    Status prepareWindow();
    void drainErrors();
    void noteError(int code, std::uint32_t resource);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t window_ = 0;
    std::uint32_t gc_ = 0;          // made for window_, 0 when not yet
    bool dead_ = false;
    bool visualChecked_ = false;
    bool visualOk_ = false;
    bool swapBytes_ = false;        // an MSBFirst server
    std::uint8_t depth_ = 0;
    std::uint32_t maxRequestBytes_ = 0;
};

} // namespace Orvane
