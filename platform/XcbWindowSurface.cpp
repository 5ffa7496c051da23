#include "XcbWindowSurface.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace Orvane {

namespace {
constexpr int kBadWindow = 3;
constexpr int kBadDrawable = 9;
constexpr std::uint32_t kPutImageHeader = 24;

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;
} // namespace

XcbWindowSurface::~XcbWindowSurface()
{
    if (!connection_)
        return;
    if (gc_)
        xcb_free_gc(connection_, gc_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
}

void XcbWindowSurface::setWindow(std::uint32_t window)
{
    if (window == window_)
        return;
    if (connection_ && gc_) {
        xcb_free_gc(connection_, gc_);
        xcb_flush(connection_);
    }
    gc_ = 0;
    window_ = window;
    dead_ = false;
    visualChecked_ = false;
    visualOk_ = false;
}

XcbWindowSurface::Status XcbWindowSurface::connect()
{
    if (connection_ && xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        gc_ = 0;
        visualChecked_ = false;
    }
    if (connection_)
        return Status::Ok;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return Status::NoDisplay;
    xcb_connection_t* c = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return Status::NoDisplay;
    }
    connection_ = c;
    maxRequestBytes_ = xcb_get_maximum_request_length(c) * 4;
    return Status::Ok;
}

void XcbWindowSurface::noteError(int code, std::uint32_t resource)
{
    // Errors about a window given up earlier may still be on their way.
    if ((code == kBadWindow || code == kBadDrawable) && resource == window_)
        dead_ = true;
}

// Errors of unchecked requests come back as events on our own connection.
void XcbWindowSurface::drainErrors()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        if (event->response_type == 0) {
            const auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
            noteError(error->error_code, error->resource_id);
        }
        std::free(event);
    }
}

XcbWindowSurface::Status XcbWindowSurface::clientSize(Size& size)
{
    if (window_ == 0 || dead_)
        return Status::DeadWindow;
    if (const Status s = connect(); s != Status::Ok)
        return s;
    drainErrors();
    if (dead_)
        return Status::DeadWindow;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), &error));
    if (error) {
        noteError(error->error_code, error->resource_id);
        std::free(error);
        return dead_ ? Status::DeadWindow : Status::Unreadable;
    }
    if (!reply)
        return Status::Unreadable;
    size.width = reply->width;
    size.height = reply->height;
    depth_ = reply->depth;
    return Status::Ok;
}

XcbWindowSurface::Status XcbWindowSurface::prepareWindow()
{
    if (window_ == 0 || dead_)
        return Status::DeadWindow;
    if (const Status s = connect(); s != Status::Ok)
        return s;
    if (!visualChecked_) {
        if (depth_ == 0) {
            Size ignored;
            if (const Status s = clientSize(ignored); s != Status::Ok)
                return s;
        }
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window_), &error));
        if (error) {
            noteError(error->error_code, error->resource_id);
            std::free(error);
            return dead_ ? Status::DeadWindow : Status::Unreadable;
        }
        if (!attributes)
            return Status::Unreadable;
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        bool found = false;
        for (auto screens = xcb_setup_roots_iterator(setup); screens.rem && !found; xcb_screen_next(&screens)) {
            for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem && !found;
                 xcb_depth_next(&depths)) {
                for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                     xcb_visualtype_next(&visuals)) {
                    const xcb_visualtype_t* v = visuals.data;
                    if (v->visual_id != attributes->visual)
                        continue;
                    found = true;
                    visualOk_ = v->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v->red_mask == 0xFF0000 &&
                                v->green_mask == 0xFF00 && v->blue_mask == 0xFF &&
                                (depths.data->depth == 24 || depths.data->depth == 32);
                    break;
                }
            }
        }
        // The depth's pixmap format must keep 32 bits per pixel for the picture to go as it is.
        bool bits32 = false;
        for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
            if (formats.data->depth == depth_)
                bits32 = formats.data->bits_per_pixel == 32;
        }
        visualOk_ = found && visualOk_ && bits32;
        swapBytes_ = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
        visualChecked_ = true;
    }
    if (!visualOk_)
        return Status::BadVisual;
    if (!gc_) {
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, window_, 0, nullptr);
    }
    return Status::Ok;
}

XcbWindowSurface::Status XcbWindowSurface::put(const std::uint8_t* bgra, int width, int height)
{
    if (!bgra || width <= 0 || height <= 0)
        return Status::Ok;
    if (const Status s = prepareWindow(); s != Status::Ok)
        return s;
    const std::uint32_t rowBytes = static_cast<std::uint32_t>(width) * 4;
    const std::uint32_t room = maxRequestBytes_ > kPutImageHeader ? maxRequestBytes_ - kPutImageHeader : 0;
    const int rowsPerStrip = std::max(1, static_cast<int>(room / rowBytes));
    std::vector<std::uint8_t> swapped;
    for (int y = 0; y < height; y += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, height - y);
        const std::uint8_t* strip = bgra + static_cast<std::size_t>(y) * rowBytes;
        const std::uint32_t bytes = rowBytes * static_cast<std::uint32_t>(rows);
        if (swapBytes_) {
            swapped.assign(strip, strip + bytes);
            for (std::size_t i = 0; i + 3 < swapped.size(); i += 4) {
                std::swap(swapped[i], swapped[i + 3]);
                std::swap(swapped[i + 1], swapped[i + 2]);
            }
            strip = swapped.data();
        }
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, depth_, bytes, strip);
    }
    xcb_flush(connection_);
    drainErrors();
    return dead_ ? Status::DeadWindow : Status::Ok;
}

XcbWindowSurface::Status XcbWindowSurface::fill(std::uint32_t rgb, int width, int height)
{
    if (width <= 0 || height <= 0)
        return Status::Ok;
    if (const Status s = prepareWindow(); s != Status::Ok)
        return s;
    const std::uint32_t value = rgb & 0xFFFFFF;
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &value);
    const xcb_rectangle_t rect{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &rect);
    // A round trip: the fill is done before the caller goes on (and may disconnect).
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    drainErrors();
    return dead_ ? Status::DeadWindow : Status::Ok;
}

} // namespace Orvane
