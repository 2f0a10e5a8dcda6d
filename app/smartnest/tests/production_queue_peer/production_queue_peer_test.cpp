// The in-memory PDF kept with a queued design is a sound one-page file, for a
// traced image and for imported artwork, as a real PDF reader sees it.
#include "../support/intake_fixture.h"
#include "../../../../tracer/tests/support/peer_kit.h"

#include <gtest/gtest.h>

namespace kl {
namespace {

class QueuedPdf : public test::IntakeFixture, public ::testing::TestWithParam<bool> {};

TEST_P(QueuedPdf, PassesQpdfCheckWithOnePage)
{
    KL_NEED_TOOLS("qpdf");
    const bool artwork = GetParam();
    if (artwork)
        open_pdf_artwork();
    else
        open_traced();
    ASSERT_TRUE(add()) << queue_message();
    ASSERT_EQ(state.designs.size(), 1u);

    peer::Scratch scratch("kl-queued-pdf");
    scratch.write("queued.pdf", state.designs[0].source_pdf);
    const peer::RunResult check = peer::run({"qpdf", "--check", scratch.path("queued.pdf")}, scratch);
    EXPECT_EQ(check.status, 0) << check.output;
    const peer::RunResult pages = peer::run({"qpdf", "--show-npages", scratch.path("queued.pdf")}, scratch);
    EXPECT_EQ(pages.output, "1\n");
}

INSTANTIATE_TEST_SUITE_P(Sources, QueuedPdf, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ImportedArtwork" : "TracedImage"; });

} // namespace
} // namespace kl
