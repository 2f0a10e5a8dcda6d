// A pane's pictures drawn on its worker: the frame gets the newest landed picture at
// once, the asked one lands later in the order asked, and what went with a clear
// never shows.
#include "document/pane_painter.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kl {
namespace {

// Bounds every wait here only to end a hung run: the drawings take milliseconds.
constexpr auto kHang = std::chrono::seconds(60);

// A solid page whose drawing can be held at a gate, so that a test knows what is
// under way while it asks.
class GatedPage final : public PreviewDrawing {
public:
    GatedPage(std::array<double, 3> rgb, bool fails = false) : rgb_(rgb), fails_(fails) {}

    double width() const override { return 40; }
    double height() const override { return 30; }
    void render(cairo_t* cr, double sx, double sy, double tx, double ty) const override
    {
        {
            std::unique_lock lock(mutex_);
            ++started_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
        }
        if (fails_)
            throw std::runtime_error("no memory for the picture");
        cairo_save(cr);
        cairo_translate(cr, tx, ty);
        cairo_scale(cr, sx, sy);
        cairo_rectangle(cr, 0, 0, 40, 30);
        cairo_set_source_rgb(cr, rgb_[0], rgb_[1], rgb_[2]);
        cairo_fill(cr);
        cairo_restore(cr);
    }

    void open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait_started() const
    {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, kHang, [&] { return started_ > 0; })) << "the drawing never started";
    }
    int started() const
    {
        const std::lock_guard lock(mutex_);
        return started_;
    }

private:
    std::array<double, 3> rgb_;
    bool fails_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int started_ = 0;
    bool open_ = false;
};

std::shared_ptr<GatedPage> page(std::array<double, 3> rgb, bool open = true)
{
    auto p = std::make_shared<GatedPage>(rgb);
    if (open)
        p->open();
    return p;
}

const PreviewView view{200, 100, 1, 1, 0, 0, 1};

std::array<int, 3> centre(const Image& image)
{
    const auto* r = image.raster();
    if (!r || r->pixel_count() == 0)
        return {-1, -1, -1};
    const std::size_t at = (std::size_t(r->height / 2) * r->width + r->width / 2) * 4;
    return {r->data[at], r->data[at + 1], r->data[at + 2]};
}

// Asks again (as the window's result pump does) until `done`; false only after kHang.
template <class Done>
bool polled_until(Done done)
{
    const auto give_up = std::chrono::steady_clock::now() + kHang;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void wait_landed(PanePainter& painter)
{
    if (!polled_until([&] { return painter.take_ready(); }))
        FAIL() << "no picture landed";
}

const std::array<int, 3> red{255, 0, 0}, blue{0, 0, 255}, green{0, 255, 0};

TEST(PanePainter, APictureIsAskedAtOnceAndShownOnceItLands)
{
    PanePainter painter;
    painter.paint_on_worker(true);
    const auto first = page({1, 0, 0}, false);
    EXPECT_TRUE(painter.paint({first, nullptr, view}).empty()) << "nothing to show before the first picture";
    first->wait_started();
    // Asked again while it is drawn: the same request is not drawn twice.
    EXPECT_TRUE(painter.paint({first, nullptr, view}).empty());
    first->open();
    wait_landed(painter);
    EXPECT_EQ(centre(painter.paint({first, nullptr, view})), red);
    EXPECT_FALSE(painter.take_ready()) << "the shown picture is not drawn again";
    EXPECT_EQ(first->started(), 1);

    // A new drawing (an option change): the last picture stays until its own lands.
    const auto next = page({0, 0, 1}, false);
    EXPECT_EQ(centre(painter.paint({next, nullptr, view})), red);
    next->open();
    wait_landed(painter);
    EXPECT_EQ(centre(painter.paint({next, nullptr, view})), blue);
}

TEST(PanePainter, RequestsAskedWhileOneIsDrawnLandInOrderAndOnlyTheNewest)
{
    PanePainter painter;
    painter.paint_on_worker(true);
    const auto held = page({1, 0, 0}, false);
    const auto skipped = page({0, 1, 0});
    const auto newest = page({0, 0, 1});
    painter.paint({held, nullptr, view});
    held->wait_started();
    painter.paint({skipped, nullptr, view});
    painter.paint({newest, nullptr, view});
    held->open();
    polled_until([&] { return centre(painter.paint({newest, nullptr, view})) == blue; });
    EXPECT_EQ(centre(painter.paint({newest, nullptr, view})), blue);
    EXPECT_EQ(skipped->started(), 0) << "a request overtaken before it was drawn is not drawn";
    EXPECT_EQ(held->started(), 1);
}

TEST(PanePainter, APictureUnderWayWhenThePaneIsClearedNeverShows)
{
    PanePainter painter;
    painter.paint_on_worker(true);
    const auto before = page({1, 0, 0}, false);
    painter.paint({before, nullptr, view});
    before->wait_started();
    painter.clear();
    before->open();
    painter.settled_cache();
    EXPECT_TRUE(painter.paint({nullptr, nullptr, view}).empty());
    EXPECT_EQ(painter.bytes(), 0u);

    const auto after = page({0, 1, 0});
    painter.paint({after, nullptr, view});
    painter.settled_cache();
    EXPECT_EQ(centre(painter.paint({after, nullptr, view})), green);
}

TEST(PanePainter, ADrawingThatFailsOnTheWorkerFailsTheNextRequestOnce)
{
    PanePainter painter;
    painter.paint_on_worker(true);
    const auto failing = std::make_shared<GatedPage>(std::array<double, 3>{1, 0, 0}, true);
    failing->open();
    painter.paint({failing, nullptr, view});
    wait_landed(painter);
    EXPECT_THROW(painter.paint({failing, nullptr, view}), std::runtime_error);
    const auto good = page({0, 0, 1});
    EXPECT_TRUE(painter.paint({good, nullptr, view}).empty());
    wait_landed(painter);
    EXPECT_EQ(centre(painter.paint({good, nullptr, view})), blue);
}

// Quitting while a picture is held: the painter lets go of it at once.
TEST(PanePainter, AHeldDrawingDoesNotHoldThePainterBack)
{
    const auto hold = std::filesystem::temp_directory_path()
                      / ("kl-pane-hold-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::ofstream(hold).put('x');
    {
        PanePainter painter;
        painter.paint_on_worker(true);
        painter.hold_while(hold);
        painter.paint({page({1, 0, 0}), nullptr, view});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(painter.take_ready()) << "held, nothing lands";
    } // the destructor returns rather than waiting for the file to go
    std::filesystem::remove(hold);
}

TEST(PanePainter, WithoutTheWorkerAPictureIsDrawnBeforeItReturns)
{
    PanePainter painter;
    EXPECT_EQ(centre(painter.paint({page({0, 1, 0}), nullptr, view})), green);
    EXPECT_FALSE(painter.take_ready());
}

} // namespace
} // namespace kl
