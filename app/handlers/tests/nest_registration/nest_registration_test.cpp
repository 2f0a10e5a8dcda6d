// Every callback the Varov Azar group serves is installed over a stand-in and
// reached through the main window; with the window out of the handlers' reach
// they write no property and change no state.
#include "handlers/nest_test_bench.h"
#include "../support/callback_stand_in.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kl {
namespace {

using testing::Callback;
using testing::NestBench;

// Both tests walk this list, so a callback added to the group is covered only once it is entered
// here. The values after a name are the arguments it is raised with.
std::vector<Callback> served_callbacks()
{
    return {
        KL_CALLBACK(nest_queue_add),
        KL_CALLBACK(nest_queue_change),
        KL_CALLBACK(nest_add_current_design),
        KL_CALLBACK(nest_queue_remove),
        KL_CALLBACK(nest_selection_changed),
        KL_CALLBACK(nest_apply_copies),
        KL_CALLBACK(nest_stop_editing),
        KL_CALLBACK(nest_new_job),
        KL_CALLBACK(nest_media_changed, 1),
        KL_CALLBACK(nest_cost_changed),
        KL_CALLBACK(optimise_nest),
        KL_CALLBACK(optimise),
        KL_CALLBACK(stop_optimise),
        KL_CALLBACK(load_nest_samples),
        KL_CALLBACK(export_nest_pdf),
        KL_CALLBACK(send_nest_to_hot_folder),
        KL_CALLBACK(nest_move_instance, 1.0f, 0.0f, false),
        KL_CALLBACK(nest_layout_choice),
        KL_CALLBACK(nest_redraw),
        KL_CALLBACK(reopen_nest_design),
    };
}

TEST(NestRegistration, EveryServedCallbackReachesItsHandler)
{
    NestBench bench;
    std::vector<std::string> reached;
    for (const Callback& c : served_callbacks())
        c.stand_in(*bench.window, [&reached, name = c.name] { reached.push_back(name); });
    install_nest_handlers(*bench.window, bench.ctx, bench.nest, bench.options);
    for (const Callback& c : served_callbacks()) {
        SCOPED_TRACE(c.name);
        c.raise(*bench.window);
    }
    EXPECT_TRUE(reached.empty()) << ::testing::PrintToString(reached);
    for (const auto& line : bench.log())
        EXPECT_FALSE(line.starts_with("[app] ")) << line;
}

TEST(NestRegistration, OutOfTheWindowsReachTheHandlersDoNothing)
{
    NestBench bench;
    {
        auto state = bench.nest->borrow_mut();
        tracer::NestDesign design;
        design.name = "kept";
        state->designs = {design};
        state->design_sources = {nullptr};
    }
    // Keeps the window alive so that its callbacks can still be raised after the bench and the
    // context have let go of it.
    auto window = bench.window;
    bench.ctx.doc.app.window.reset();
    bench.window.reset();
    // The handlers are installed with a context that has already lost its window, so each has to
    // cope without one.
    install_nest_handlers(*window, bench.ctx, bench.nest, bench.options);
    // Drops what was recorded up to here, so a write found below comes from a raised callback.
    window->clear();
    for (const Callback& c : served_callbacks()) {
        SCOPED_TRACE(c.name);
        c.raise(*window);
    }
    for (const auto& event : window->events())
        EXPECT_NE(event.kind, RecordedEvent::Kind::write) << event.name.toStdString();
    const auto state = bench.nest->borrow();
    ASSERT_EQ(state->designs.size(), 1u);
    EXPECT_EQ(state->designs[0].name, "kept");
    // No receiver and no launch means that neither optimise callback started a run, although a
    // design is queued.
    EXPECT_FALSE(state->optimiser_receiver);
    EXPECT_EQ(bench.launches, 0);
    EXPECT_TRUE(bench.dialogs->shown().empty());
}

} // namespace
} // namespace kl
