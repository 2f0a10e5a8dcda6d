#include "window_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace kl::ui {

namespace {

// The place along one side: centred in the room left over, at the free area's
// start when there is none.
int place_along(int start, int room, int extent)
{
    return start + std::max(0, (room - extent) / 2);
}

} // namespace

WindowFit fit_window(QSize wanted, QSize minimum, QRect available, QMargins frame)
{
    const int frame_width = frame.left() + frame.right();
    const int frame_height = frame.top() + frame.bottom();
    const QSize room(available.width() - frame_width, available.height() - frame_height);
    if (wanted.width() <= room.width() && wanted.height() <= room.height())
        return {wanted.expandedTo(minimum), std::nullopt};
    const QSize size = wanted.boundedTo(room).expandedTo(minimum);
    return {size, QPoint(place_along(available.x(), available.width(), size.width() + frame_width),
                         place_along(available.y(), available.height(), size.height() + frame_height))};
}

void fit_window_to_screen(QWindow& window)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The platform window, so that the frame's margins are known where the
    // platform can tell them before the window is shown.
    window.create();
    const WindowFit fit = fit_window(window.size(), window.minimumSize(), screen->availableGeometry(),
                                     window.frameMargins());
    window.resize(fit.size);
    if (fit.frame_position)
        window.setFramePosition(*fit.frame_position);
}

} // namespace kl::ui
