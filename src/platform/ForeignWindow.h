#pragma once

#include <QtGui/qwindowdefs.h>

#include <memory>

namespace platform {

// Windows of other programs placed inside ours: the welcome view's browser
// program puts its page's window into the view. Qt never gives such a
// window the keyboard (nor takes it back from one), so the view does it
// through this.
class ForeignWindow
{
public:
    virtual ~ForeignWindow() = default;

    // Whether a window of another program can be placed inside ours on this
    // display (X11 can; Wayland cannot).
    virtual bool canEmbed() const = 0;

    // Gives the keyboard focus to the native window `window`, ours or
    // another program's; false when the display cannot.
    virtual bool focus(WId window) = 0;

    static std::unique_ptr<ForeignWindow> create();
};

} // namespace platform
