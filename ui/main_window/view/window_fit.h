// Where a new main window opens: its first size kept within the free area of its
// screen, so that the bottom controls of a workspace are never out of reach.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWindow;

namespace kl::ui {

struct WindowFit {
    QSize size;                           // the client area
    std::optional<QPoint> frame_position; // unset: the platform places the window
};

// The first size and place of a window that would open at `wanted`, may not be
// smaller than `minimum` and whose frame adds `frame` around its client area on a
// screen whose free area (without task bars and docks) is `available`. The size is
// `wanted` made no larger than the free area less the frame and no smaller than
// `minimum`. A window that fits as it is keeps the platform's placement; one that
// had to be made smaller, or cannot fit at all, is placed by its frame: centred
// along a side with room to spare, else at the free area's top or left edge, so
// that its title bar and menu stay on screen.
WindowFit fit_window(QSize wanted, QSize minimum, QRect available, QMargins frame);

// Applies fit_window to `window` on its screen, with its current size as the wanted
// one and its frame margins as far as the platform knows them before showing.
void fit_window_to_screen(QWindow& window);

} // namespace kl::ui
