// A working document to queue: the document controller's export fixture (a
// document context over a recording window, hand-made traced scenes, small PDF
// artwork imported by the engine) with the Varov Azar state beside it.
#pragma once

#include "../../../document/tests/export/export_fixtures.h"
#include "smartnest/production_queue.h"

#include <filesystem>

namespace kl::test {

class IntakeFixture : public kl::testing::DocFixture {
public:
    IntakeFixture() { window->set_cut_type(1); }

    // A traced image of 378 x 189 source pixels at 192 ppi: 50 x 25 mm.
    void open_traced(const std::filesystem::path& path = "/art/logo.png", bool cut = true)
    {
        open_source(path, 192);
        set_output(kl::testing::traced_job(378, 189, cut));
    }

    // Imported PDF artwork (200 x 100 pt) with a cut line around its rectangle.
    void open_pdf_artwork(const std::filesystem::path& path = "/art/badge.pdf")
    {
        // The artwork's own page is in CSS px at 96 per inch: 266.67 x 133.33.
        std::vector<tracer::CutLayer> cut{
            *tracer::new_cut_layer("CutContour", {kl::testing::square(20, 40, 140, 120)})};
        open_artwork(kl::testing::import_artwork({}), path, std::move(cut));
    }

    bool add(bool cut_only_job = false, bool update_if_editing = true)
    {
        return add_design_to_nest_queue(ctx, *window, state, cut_only_job, update_if_editing);
    }

    std::string queue_message() const { return window->get_nest_queue_message().toStdString(); }
    std::string status_message() const { return window->get_nest_message().toStdString(); }

    SmartNestState state;
};

} // namespace kl::test
