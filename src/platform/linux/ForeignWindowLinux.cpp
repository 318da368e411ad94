#include "platform/ForeignWindow.h"
#include "platform/linux/PlatformLinux.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace platform {
namespace {

class ForeignWindowLinux final : public ForeignWindow
{
public:
    bool canEmbed() const override { return connection() != nullptr; }

    bool focus(WId window) override
    {
        xcb_connection_t *c = connection();
        if (!c || !window)
            return false;
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window), XCB_CURRENT_TIME);
        xcb_flush(c);
        return true;
    }

private:
    // The X11 connection of the running application; null on any other display.
    static xcb_connection_t *connection()
    {
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        return x11 ? x11->connection() : nullptr;
    }
};

} // namespace

std::unique_ptr<ForeignWindow> makeForeignWindowLinux()
{
    return std::make_unique<ForeignWindowLinux>();
}

} // namespace platform
