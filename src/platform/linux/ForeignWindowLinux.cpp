#include "platform/ForeignWindow.h"
#include "platform/linux/PlatformLinux.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform {
namespace {

class ForeignWindowLinux final : public ForeignWindow
{
public:
    bool canEmbed() const override { return connection() != nullptr; }

    bool passKeysOn(WId window) override
    {
        xcb_connection_t *c = connection();
        if (!c || !window)
            return false;
        // X gives a key press to the window under the pointer when that lies
        // inside the focused window; a window that does not ask for key
        // events passes them on to its parent.
        const bool done = passKeysOn(c, static_cast<xcb_window_t>(window));
        xcb_flush(c);
        return done;
    }

private:
    // The window and every window inside it.
    static bool passKeysOn(xcb_connection_t *c, xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        if (!attributes)
            return false;
        const uint32_t mask =
            attributes->your_event_mask & ~uint32_t(XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
        std::free(attributes);
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree)
            return true;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            passKeysOn(c, children[i]);
        std::free(tree);
        return true;
    }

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
