// Files dragged onto the window and the writer of rendered pane pictures.
#include "handlers/aux_handlers.h"
#include "handlers/pixmap_file.h"
#include "handlers/testing/handler_bench.h"

#include "rasterio/raster_decode.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kl {
namespace {

using testing::HandlerBench;

// Installs the handlers on the recording window before each test. An opening is recognised by its
// open_job in the document, so no picture has to exist on disk.
class FileDrops : public ::testing::Test {
protected:
    void SetUp() override { install_aux_handlers(*bench.window, bench.ctx); }
    bool opening() const { return bench.ctx.doc.document->borrow()->open_job.has_value(); }
    HandlerBench bench;
};

TEST_F(FileDrops, DraggingOverAndAwayOpensNothing)
{
    on_file_drag_event(bench.ctx, {FileDragKind::entered, {}});
    EXPECT_TRUE(bench.window->get_drop_hover());
    on_file_drag_event(bench.ctx, {FileDragKind::left, {}});
    EXPECT_FALSE(bench.window->get_drop_hover());
    // An opening is posted to the timers and not done inside the event, so time has to pass before
    // its absence proves anything.
    bench.timers->advance(std::chrono::milliseconds(10));
    EXPECT_FALSE(opening());
}

// Goes through the window's own callback, while the other tests call on_file_drag_event directly.
// This also covers the connection made by install_aux_handlers.
TEST_F(FileDrops, ADropOpensTheFileAfterTheEvent)
{
    bench.window->set_drop_hover(true);
    bench.window->invoke_on_file_drag_event(QStringLiteral("/pictures/dropped.png"));
    EXPECT_FALSE(bench.window->get_drop_hover());
    EXPECT_FALSE(opening()); // not inside the event
    // Exactly one call is waiting, with no delay, so advancing by 0 ms is enough to run it.
    EXPECT_EQ(bench.timers->pending(), 1u);
    bench.timers->advance(std::chrono::milliseconds(0));
    EXPECT_TRUE(opening());
    EXPECT_EQ(bench.timers->pending(), 0u);
}

TEST_F(FileDrops, ADropWithNowhereToPostIsIgnored)
{
    // Without an event loop the opening can't be posted, and the drop must then do nothing rather
    // than open the file inside the event.
    bench.timers->has_event_loop = false;
    on_file_drag_event(bench.ctx, {FileDragKind::dropped, "/pictures/dropped.png"});
    bench.timers->advance(std::chrono::milliseconds(10));
    EXPECT_FALSE(opening());
}

// Each colour becomes colour × 255 / alpha, rounded and held at 255. With alpha 128, 64 gives
// 127.5 and so 128; with alpha 100, 200 gives 510 and is cut to 255, while 1 gives 2.55 and so 3.
// Alpha 0 can't be divided by and gives all zeros.
TEST(StraightAlpha, UndoesThePremultiplication)
{
    struct Case {
        std::array<std::uint8_t, 4> in, out;
    };
    const Case cases[] = {
        {{64, 64, 64, 128}, {128, 128, 128, 128}},
        {{10, 20, 30, 255}, {10, 20, 30, 255}},
        {{9, 9, 9, 0}, {0, 0, 0, 0}},
        {{200, 1, 0, 100}, {255, 3, 0, 100}}, // out-of-range colours are clamped
        {{1, 1, 1, 3}, {85, 85, 85, 3}},
    };
    for (const Case& c : cases) {
        const auto out = straight_alpha(c.in);
        EXPECT_EQ(std::vector<std::uint8_t>(c.out.begin(), c.out.end()), out) << int(c.in[0]) << "/" << int(c.in[3]);
    }
}

class PixmapFiles : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder, which TearDown deletes whole.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kl-handlers-pix-" + std::to_string(::getpid()));
    // Two pixels: opaque red and half-transparent grey, premultiplied.
    PixmapImage picture{2, 1, {255, 0, 0, 255, 64, 64, 64, 128}};
};

// Writes the picture and reads it back through the decoder. The opaque red stays as it is, and the
// grey comes back as 128 because PNG stores colours without premultiplied alpha.
TEST_F(PixmapFiles, APngHoldsTheStraightPixels)
{
    ASSERT_TRUE(save_pixmap_image(dir, "pane.png", picture));
    auto image = RasterImage::open(dir / "pane.png");
    ASSERT_TRUE(image) << image.error().message;
    ASSERT_TRUE(image->decode());
    auto rgba = image->to_rgba();
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->width, 2u);
    EXPECT_EQ(rgba->data, (tracer::FreshBytes{255, 0, 0, 255, 128, 128, 128, 128}));
}

// The extension is in capitals, so the format must be chosen without regard to case. The first
// three bytes of a JPEG file are FF D8 FF, which shows that the content matches the name.
TEST_F(PixmapFiles, AJpegIsWrittenForItsExtension)
{
    ASSERT_TRUE(save_pixmap_image(dir, "pane.JPG", picture));
    std::ifstream in(dir / "pane.JPG", std::ios::binary);
    std::string head(3, '\0');
    in.read(head.data(), 3);
    EXPECT_EQ(head, "\xFF\xD8\xFF");
}

// Covers an unknown extension, no extension, a folder that doesn't exist and a picture without
// pixels. Each has to come back as a failed result and not as an exception.
TEST_F(PixmapFiles, FailuresAreReturned)
{
    EXPECT_FALSE(save_pixmap_image(dir, "pane.notaformat", picture));
    EXPECT_FALSE(save_pixmap_image(dir, "pane", picture));
    EXPECT_FALSE(save_pixmap_image(dir / "missing", "pane.png", picture));
    EXPECT_FALSE(save_pixmap_image(dir, "empty.png", PixmapImage{}));
    // A refused format must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "pane.notaformat"));
}

} // namespace
} // namespace kl
