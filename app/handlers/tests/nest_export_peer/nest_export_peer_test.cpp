// The exported and sent nested sheet as a real PDF reader sees it: a sound file
// of one page as wide as the roll and as long as the consumed length.
#include "handlers/nest_test_bench.h"

#include "../../../../tracer/tests/support/peer_kit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace kl {
namespace {

using testing::NestBench;

// The page size pdfinfo reports, in points.
std::pair<double, double> page_size(const std::string& path, const peer::Scratch& scratch)
{
    const peer::RunResult box = peer::run({"pdfinfo", path}, scratch);
    std::istringstream lines(box.output);
    std::string line;
    while (std::getline(lines, line)) {
        // The report has many lines; those that do not start with this label are passed over.
        if (!line.starts_with("Page size:"))
            continue;
        double w = 0, h = 0;
        // A blank in the format matches any run of blanks, so the padding behind the label does
        // not matter. Both numbers must be read, or the search goes on.
        if (std::sscanf(line.c_str(), "Page size: %lf x %lf", &w, &h) == 2)
            return {w, h};
    }
    // Reached when the tool failed or printed no size. No real sheet is zero wide, so the caller's
    // comparison fails.
    return {0, 0};
}

// The tests put a layout in the nest state, raise the export or send callback, and hand the
// written file to two outside programs. The expected size comes from the same state, so the layout
// must still be there when the file is checked.
class NestSheetPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        KL_NEED_TOOLS("qpdf", "pdfinfo");
    }
    // A sample job laid out the conventional way, as the optimiser's first proposal.
    void lay_out_sample(int choice)
    {
        // The choice goes first because the load callback reads it from the window.
        bench.window->set_nest_sample_choice(choice);
        bench.window->invoke_on_load_nest_samples();
        // Borrowed only after the callback has returned, since the load handler changes the same
        // state. The borrow lasts to the end of this helper.
        auto state = bench.nest->borrow_mut();
        // A fatal check in a helper leaves the helper only; the test goes on and then fails at its
        // own message check.
        ASSERT_FALSE(state->designs.empty());
        const tracer::NestMedia media = testing::media_in_pixels(state->media, 1, bench.window->get_nest_allow_rotation(),
                                                                 bench.window->get_nest_free_rotation());
        auto layout = nest_optimiser_engine()->layout_conventional(state->designs, media);
        ASSERT_TRUE(layout) << layout.error().message;
        ASSERT_TRUE(tracer::validate_layout(state->designs, *layout));
        // The export takes the layout from this field, so the sheet can be tested without running
        // the optimiser.
        state->smart_layout = std::move(*layout);
    }
    void expect_sound(const std::string& path)
    {
        const peer::RunResult check = peer::run({"qpdf", "--check", path}, scratch);
        // qpdf also returns a status other than 0 for mere warnings, so a file it could repair
        // does not pass.
        EXPECT_EQ(check.status, 0) << check.output;
        const peer::RunResult pages = peer::run({"qpdf", "--show-npages", path}, scratch);
        EXPECT_EQ(pages.output, "1\n");
        const auto state = bench.nest->borrow();
        const auto [w, h] = page_size(path, scratch);
        // The layout is in pixels of 1/96 inch and the PDF in points of 1/72 inch, so a pixel is
        // 0.75 point. A 200 mm roll is 755.9 pixels and 566.9 points wide.
        EXPECT_NEAR(w, state->smart_layout->media.width * 0.75, 0.01);
        EXPECT_NEAR(h, state->smart_layout->length * 0.75, 0.01);
    }

    NestBench bench;
    peer::Scratch scratch{"kl-nest-sheet"};
};

TEST_F(NestSheetPeer, TheExportedSheetOfEachSampleJobPassesTheCheck)
{
    for (int choice : {3, 4, 0}) {
        SCOPED_TRACE(choice);
        lay_out_sample(choice);
        const std::string path = scratch.path("sheet-" + std::to_string(choice) + ".pdf");
        // The bench's environment gives the target path, which the handler then names in its
        // message.
        bench.env.set("TESSAVAL_TEST_NEST_EXPORT", path);
        bench.window->invoke_on_export_nest_pdf();
        // Stops before the outside tools are run on a file that was not written.
        ASSERT_EQ(bench.message(), "Exported " + path);
        expect_sound(path);
    }
}

TEST_F(NestSheetPeer, TheSentSheetPassesTheCheck)
{
    lay_out_sample(3);
    const std::filesystem::path folder = scratch.dir / "hot";
    std::filesystem::create_directories(folder);
    // The handler reads the folder from the settings at the time of sending, so it can be set
    // after the bench was built.
    bench.ctx.app().state->borrow_mut()->settings.print_cut_dir = folder;
    bench.window->invoke_on_send_nest_to_hot_folder();
    // Only the fixed start is compared; the part in brackets is left open. The file name comes
    // from the loaded sample job.
    ASSERT_TRUE(bench.message().starts_with("Sent Interlocking-L-nest.pdf (")) << bench.message();
    expect_sound((folder / "Interlocking-L-nest.pdf").string());
}

TEST_F(NestSheetPeer, ALayoutTheOptimiserMadeIsExportedAsASoundSheet)
{
    // The real optimisation, run in place of its thread, for the quick search's
    // budget; the workspace takes its proposals through the progress step.
    bench.window->set_nest_sample_choice(3);
    bench.window->invoke_on_load_nest_samples();
    // With the old layout cleared, a layout found later can only have come from the optimisation.
    bench.nest->borrow_mut()->smart_layout.reset();
    bench.window->invoke_on_optimise_nest();
    // The bench keeps the launched task here instead of starting a thread, so the test decides
    // when it runs.
    ASSERT_TRUE(bench.launched.has_value());
    // Copied now, because the next statement moves the task and its designs away.
    const std::vector<tracer::NestDesign> designs = bench.launched->designs;
    run_optimisation_task(std::move(*bench.launched), nest_optimiser_engine());
    // Moving out of an optional leaves it engaged, so it is emptied by hand.
    bench.launched.reset();
    // Each poll lets the workspace take in finished work. The bound of 100 keeps a run that never
    // reports its end from looping forever.
    for (int i = 0; i < 100 && bench.running(); ++i)
        bench.poll();
    ASSERT_FALSE(bench.running());
    std::size_t copies = 0;
    for (const tracer::NestDesign& d : designs)
        copies += std::size_t(d.copies);
    {
        // This borrow sits in a block of its own so that it has ended before the export callback
        // is raised below.
        const auto state = bench.nest->borrow();
        ASSERT_TRUE(state->smart_layout.has_value()) << bench.status_line();
        const auto valid = tracer::validate_layout(state->designs, *state->smart_layout);
        EXPECT_TRUE(valid) << valid.error().message;
        // Every requested copy has to be placed; a valid layout that left some out would pass the
        // check above.
        EXPECT_EQ(state->smart_layout->instances.size(), copies);
    }

    const std::string path = scratch.path("optimised.pdf");
    bench.env.set("TESSAVAL_TEST_NEST_EXPORT", path);
    bench.window->invoke_on_export_nest_pdf();
    ASSERT_EQ(bench.message(), "Exported " + path);
    expect_sound(path);
}

} // namespace
} // namespace kl
