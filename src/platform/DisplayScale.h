#pragma once

#include <memory>

class QWidget;

namespace platform {

// The scale factor of the display that shows a window, as Windows reports it
// for a monitor: a percentage such as 100, 125 or 200.
class DisplayScale
{
public:
    virtual ~DisplayScale() = default;

    // The window's screen (the primary screen when window is null):
    // device pixel ratio × logical dots per inch / 96, in percent.
    virtual int percent(const QWidget *window) const = 0;

    static std::unique_ptr<DisplayScale> create();
};

} // namespace platform
