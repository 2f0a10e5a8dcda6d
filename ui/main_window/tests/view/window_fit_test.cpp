// The main window's first size and place on screens from a laptop's to a large one.
#include "window_fit.h"

#include <gtest/gtest.h>

#include <optional>

namespace kl::ui::test {
namespace {

const QSize wanted(1480, 940);
const QSize minimum(1120, 720);

struct FitCase {
    const char* name;
    QRect available;
    QMargins frame;
    QSize size;
    std::optional<QPoint> frame_position;
};

TEST(WindowFit, FirstSizeStaysWithinTheScreen)
{
    const FitCase cases[] = {
        // Room to spare: the window opens at its own size where the platform puts it.
        {"large screen", {0, 0, 1920, 1040}, {}, {1480, 940}, std::nullopt},
        {"exactly the window", {0, 0, 1480, 940}, {}, {1480, 940}, std::nullopt},
        // A laptop's screen: the free area, the window at its top-left.
        {"1366 x 768", {0, 0, 1366, 768}, {}, {1366, 768}, QPoint(0, 0)},
        {"1366 x 768 less a task bar", {0, 0, 1366, 728}, {}, {1366, 728}, QPoint(0, 0)},
        // The frame counts: its title bar must stay on screen above the client area.
        {"1366 x 768 with a frame", {0, 0, 1366, 728}, {8, 31, 8, 8}, {1350, 720}, QPoint(0, 0)},
        // Too short only: full height, centred across.
        {"wide but short", {0, 0, 1920, 800}, {}, {1480, 800}, QPoint(220, 0)},
        // Smaller than the minimum: the minimum holds, the top-left stays on screen.
        {"1280 x 720 less a task bar", {0, 0, 1280, 680}, {}, {1280, 720}, QPoint(0, 0)},
        {"below the minimum both ways", {0, 0, 1024, 600}, {}, {1120, 720}, QPoint(0, 0)},
        // A second screen whose free area starts away from the origin.
        {"second screen, below a bar", {1920, 30, 1280, 770}, {}, {1280, 770}, QPoint(1920, 30)},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowFit fit = fit_window(wanted, minimum, c.available, c.frame);
        EXPECT_EQ(fit.size, c.size);
        EXPECT_EQ(fit.frame_position, c.frame_position);
    }
}

} // namespace
} // namespace kl::ui::test
