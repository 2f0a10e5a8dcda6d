// The UI thread's share of the cut-preview refresh on large designs: a design
// arriving (the rebuild's end and its refresh) and a cut-offset change, on an
// EPS of 20 000 boxes under one clip and on a traced photo-like picture of
// 4000 x 2650 (smooth colour fields with fine ripples). For each step it prints the time the calling thread spent
// in the calls and the result pumps after them (min / median of the rounds) and
// the time until the new output scene was in place. The document is in the
// Wizard's Prepare step, as the program shows it after opening.
//
//     bench_large_design_refresh [rounds] [boxes of a further EPS without a clip]
#include "document/document_state.h"
#include "document/scene_rebuild.h"
#include "document/tracing.h"
#include "document/view_refresh.h"
#include "document/wizard_flow.h"

#include "mosaic_document.h"
#include "tracer/import/file_source.h"
#include "tracer/import/pdf_import.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Filled boxes, under one clip of 400 segments (as a drawing program exports a
// clip group) or without.
std::string boxes_eps(int boxes, bool clipped)
{
    std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 600 600\n%%EndComments\n";
    char line[200];
    if (clipped) {
        eps += "newpath 580 300 moveto\n";
        for (int i = 1; i < 400; ++i) {
            const double a = 2 * M_PI * i / 400, r = 280 + 10 * std::sin(7 * a);
            std::snprintf(line, sizeof line, "%.4f %.4f lineto\n", 300 + r * std::cos(a), 300 + r * std::sin(a));
            eps += line;
        }
        eps += "closepath clip newpath\n";
    }
    for (int i = 0; i < boxes; ++i) {
        std::snprintf(line, sizeof line,
                      "%.2f 0.4 0.6 setrgbcolor %d %d moveto 15 0 rlineto 0 12 rlineto -15 0 rlineto closepath fill\n",
                      (i % 7) / 7.0, (i * 37) % 580, (i * 91) % 580);
        eps += line;
    }
    return eps + "showpage\n%%EOF\n";
}

// Smooth colour fields with fine ripples, traced into tens of thousands of shapes.
tracer::RgbRaster photo_like(std::uint32_t w, std::uint32_t h)
{
    tracer::RgbRaster image{w, h, tracer::FreshBytes(std::size_t(w) * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double u = x / 180.0, v = y / 140.0;
            const double f[3] = {std::sin(u) * std::cos(v * 1.3) + 0.3 * std::sin(x / 23.0 + y / 31.0),
                                 std::sin(u * 0.7 + v) + 0.3 * std::cos(x / 17.0 - y / 29.0),
                                 std::cos(u * 1.1 - v * 0.6) + 0.3 * std::sin((x + y) / 19.0)};
            for (int k = 0; k < 3; ++k)
                image.data[(std::size_t(y) * w + x) * 3 + k] = std::uint8_t(std::clamp(127.5 + 90 * f[k], 0.0, 255.0));
        }
    return image;
}

struct Document : kl::bench::BenchDocument {
    Document()
    {
        window->set_cut_enabled(true);
        window->set_cut_type(1);
        window->set_cut_offset_mm(1.0f);
        window->set_bg_remove(true);
        ctx.run_task = kl::detached_thread_runner();
        // As the program runs: the Wizard's Prepare step of a Print & Cut job.
        kl::install_wizard_steps(*ctx.steps);
        window->set_wizard_mode(true);
        window->set_wizard_job_type(1);
        window->set_wizard_step(2);
    }

    // Pumps until the output scene differs from `before`; the pumps' own time is
    // added to `ui_ms`.
    void wait_for_output(const void* before, double& ui_ms)
    {
        for (;;) {
            const auto start = Clock::now();
            kl::pump_design_preparation(ctx);
            kl::pump_cut_preview(ctx);
            ui_ms += ms_since(start);
            {
                const auto doc = ctx.document->borrow();
                if (doc->output_scene && doc->output_scene->scene.shapes.data() != before
                    && !kl::design_preparation_pending(*doc))
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    const void* output_shapes()
    {
        const auto doc = ctx.document->borrow();
        return doc->output_scene ? doc->output_scene->scene.shapes.data() : nullptr;
    }
};

struct Figures {
    std::vector<double> ui, landed;
};

void print(const char* what, Figures& f)
{
    std::sort(f.ui.begin(), f.ui.end());
    std::sort(f.landed.begin(), f.landed.end());
    std::printf("%-44s UI thread %8.1f / %8.1f ms   landed %8.1f / %8.1f ms\n", what, f.ui.front(), f.ui[f.ui.size() / 2],
                f.landed.front(), f.landed[f.landed.size() / 2]);
}

// Each round sets one of two values, so the refresh's caches never answer.
void changes(const char* what, Document& d, int rounds, const std::function<void(bool)>& set)
{
    Figures f;
    for (int i = 0; i < rounds; ++i) {
        const void* before = d.output_shapes();
        set(i % 2 == 1);
        const auto start = Clock::now();
        kl::refresh_cut_preview(d.ctx);
        double ui = ms_since(start);
        d.wait_for_output(before, ui);
        f.ui.push_back(ui);
        f.landed.push_back(ms_since(start));
    }
    print(what, f);
}

void offset_changes(const char* what, Document& d, int rounds)
{
    changes(what, d, rounds, [&](bool odd) { d.window->set_cut_offset_mm(odd ? 1.0f : 1.5f); });
}

void arrivals(const char* what, Document& d, const kl::PreparedDesign& design, int rounds)
{
    Figures f;
    for (int i = 0; i < rounds; ++i) {
        const void* before = d.output_shapes();
        kl::PreparedDesign copy = design;
        kl::draw_prepared_design(copy); // the worker's part
        const auto start = Clock::now();
        kl::finish_prepared_design(d.ctx, std::move(copy));
        double ui = ms_since(start);
        d.wait_for_output(before, ui);
        f.ui.push_back(ui);
        f.landed.push_back(ms_since(start));
    }
    print(what, f);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto artwork = [&](const char* name, int boxes, bool clipped) {
        Document d;
        tracer::import::PosixFileSource files;
        auto art = tracer::import::import_eps_bytes(boxes_eps(boxes, clipped), std::nullopt, true, files);
        if (!art) {
            std::fprintf(stderr, "the EPS did not open: %s\n", art.error().message.c_str());
            std::exit(1);
        }
        d.ctx.document->borrow_mut()->artwork = std::make_shared<const tracer::import::ImportedArtwork>(*art);
        auto design = kl::prepare_opened_design(*art, kl::OpenDesign{true, true, 0}, std::atomic<bool>{false});
        if (!design)
            std::exit(1);
        arrivals((std::string(name) + ": design arrives").c_str(), d, *design, rounds);
        offset_changes((std::string(name) + ": offset change").c_str(), d, rounds);
    };
    artwork("clipped EPS, 20000 boxes", 20000, true);
    if (argc > 2)
        artwork((std::string("EPS, ") + argv[2] + " boxes").c_str(), std::max(1, std::atoi(argv[2])), false);
    {
        Document d;
        const tracer::RgbRaster picture = photo_like(4000, 2650);
        auto output = tracer::trace_image_uncancellable(picture, tracer::TraceOptions{});
        if (!output)
            return 1;
        {
            auto doc = d.ctx.document->borrow_mut();
            doc->trace_result = std::make_shared<const tracer::TraceResult>(output->result);
        }
        std::printf("traced %ux%u: %llu paths\n", picture.width, picture.height,
                    static_cast<unsigned long long>(output->path_count));
        Figures f;
        for (int i = 0; i < rounds; ++i) {
            const void* before = d.output_shapes();
            d.window->set_bg_remove(i % 2 == 0);
            const auto start = Clock::now();
            kl::rebuild_scene(d.ctx);
            double ui = ms_since(start);
            d.wait_for_output(before, ui);
            f.ui.push_back(ui);
            f.landed.push_back(ms_since(start));
        }
        print("traced picture: rebuilt (background option)", f);
        offset_changes("traced picture: offset change", d, rounds);
        changes("traced picture: smoothing change", d, rounds,
                [&](bool odd) { d.window->set_cut_smooth_mm(odd ? 0.5f : 1.0f); });
        d.window->set_cut_smooth_mm(0);
        d.window->set_cut_mode(1);
        changes("traced picture, cut around: join change", d, rounds,
                [&](bool odd) { d.window->set_cut_join_mm(odd ? 2.0f : 3.0f); });
    }
    return 0;
}
