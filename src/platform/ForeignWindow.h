#pragma once

#include <QtGui/qwindowdefs.h>

#include <memory>

namespace platform {

// Windows of other programs placed inside ours: the welcome view's browser
// program puts its page's window into the view, and keeps that window from
// taking the keyboard through this.
class ForeignWindow
{
public:
    virtual ~ForeignWindow() = default;

    // Whether a window of another program can be placed inside ours on this
    // display (X11 can; Wayland cannot).
    virtual bool canEmbed() const = 0;

    // Key presses meant for the native window `window` (ours, placed inside
    // another program's) go on to the window it sits in: the other program
    // keeps the keyboard even while the mouse pointer is over ours. False
    // when the display cannot.
    virtual bool passKeysOn(WId window) = 0;

    static std::unique_ptr<ForeignWindow> create();
};

} // namespace platform
