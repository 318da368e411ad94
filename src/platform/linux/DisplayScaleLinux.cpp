/*
 * Reports a window's display scale as a percentage, combining its screen's device pixel ratio with
 * the screen's logical DPI relative to 96.
 */
#include "platform/DisplayScale.h"
#include "platform/linux/PlatformLinux.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace platform {
namespace {

class DisplayScaleLinux final : public DisplayScale
{
public:
    int percent(const QWidget *window) const override
    {
        const QScreen *screen = window ? window->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return 100;
        // A ratio of 2 at 96 DPI gives 200; a ratio of 1 at 120 DPI gives 125.
        return qRound(screen->devicePixelRatio() * screen->logicalDotsPerInch() / 96.0 * 100.0);
    }
};

} // namespace

std::unique_ptr<DisplayScale> makeDisplayScaleLinux()
{
    return std::make_unique<DisplayScaleLinux>();
}

} // namespace platform
