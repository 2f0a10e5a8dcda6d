// Values handed to the releasing thread are let go there, soon and in order, while
// other owners keep them; a rebuild's old scene and drawing go that way.
#include "rasterio/release_later.h"
#include "document/scene_rebuild.h"

#include "main_window/recording_main_window.h"
#include "platform/environment.h"

#include "../support/squares_drawing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace kl {
namespace {

using namespace std::chrono_literals;

// Two tests exercise release_later, one directly and one through rebuild_scene. In the first, each
// object's destructor sends the id of the thread it runs on through a promise, so the futures show
// both when and where it was freed. The second keeps only weak pointers to what a first rebuild
// made, rebuilds with a changed setting and polls until both have expired.
struct Sentinel {
    explicit Sentinel(std::promise<std::thread::id>* freed) : freed(freed) {}
    ~Sentinel() { freed->set_value(std::this_thread::get_id()); }
    std::promise<std::thread::id>* freed;
};

TEST(ReleaseLater, ValuesGoSoonOnAnotherThreadInOrderAndOtherOwnersKeepThem)
{
    std::promise<std::thread::id> first, second;
    auto first_freed = first.get_future(), second_freed = second.get_future();
    const auto kept = std::make_shared<int>(7);
    // A null pointer handed over first must not keep the later values from being released.
    release_later(nullptr);
    release_later(std::make_shared<const Sentinel>(&first));
    release_later(kept);
    // Queued after kept, so once this one is freed the thread's copy of kept is gone too, and the
    // use count of 1 below can be checked without a race.
    release_later(std::make_shared<const Sentinel>(&second));
    ASSERT_EQ(second_freed.wait_for(10s), std::future_status::ready);
    // Waiting zero seconds only asks whether the first is already freed, which turns the check
    // into one of order.
    ASSERT_EQ(first_freed.wait_for(0s), std::future_status::ready) << "released in the order given";
    EXPECT_NE(first_freed.get(), std::this_thread::get_id());
    EXPECT_NE(second_freed.get(), std::this_thread::get_id());
    EXPECT_EQ(kept.use_count(), 1);
    EXPECT_EQ(*kept, 7);
}

TEST(ReleaseLater, ARebuildsOldSceneAndDrawingAreNotKept)
{
    platform::FixedEnvironment env;
    auto window = std::make_shared<RecordingMainWindow>();
    DocumentContext ctx = make_document_context(make_app_context(window, default_settings(env)));
    ctx.env = &env;
    auto result = testing::trace_squares_drawing();
    ASSERT_TRUE(result);
    ctx.document->borrow_mut()->trace_result = std::make_shared<const tracer::TraceResult>(std::move(*result));
    rebuild_scene(ctx);
    // Weak pointers, because a shared one held here would itself keep the scene alive and the test
    // could never pass.
    const std::weak_ptr<const PreparedScene> old_scene = ctx.document->borrow()->prepared;
    const std::weak_ptr<const PreviewDrawing> old_drawing = ctx.drawings->borrow()->preview_tree;
    ASSERT_FALSE(old_scene.expired());
    ASSERT_FALSE(old_drawing.expired());
    window->set_bg_remove(!window->get_bg_remove());
    rebuild_scene(ctx);
    // Up to 1000 naps of 10 ms, about ten seconds, ending as soon as both are gone.
    for (int i = 0; i < 1000 && !(old_scene.expired() && old_drawing.expired()); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(old_scene.expired());
    EXPECT_TRUE(old_drawing.expired());
    // The document must hold a new scene, so the old one expired by being replaced and not by the
    // document being emptied.
    EXPECT_TRUE(ctx.document->borrow()->prepared);
}

} // namespace
} // namespace kl
