// Where the time and the memory of opening a large artwork file go, stage by
// stage, in one process without the window: the import, the open worker's
// drawing of the page and its design, then the UI thread's part (the design put
// in place, the view refresh and the output scene landing through the result
// pumps). After each stage: its time, the resident memory and the peak so far.
//
//     bench_artwork_open_stages import <file>    the import alone: one line, "import <ms> ms <peak MB> MB"
//     bench_artwork_open_stages draw <file> [rounds]
//                                                the page's drawing alone, again and
//                                                again on one import: its scene, the
//                                                drawing's build, the preview's bands,
//                                                the thumbnail, the two as the opening
//                                                draws them (the thumbnail reduced as
//                                                the bands land) and the whole of it
//     bench_artwork_open_stages stages <file> [cut.svg]
//                                                every stage; the cut outline written
//                                                at full precision when asked, so that
//                                                two builds' cuts can be laid over each
//                                                other (compare_cut_outlines.py); the
//                                                page's preview and thumbnail as digests
//                                                of their bytes
//
// large_eps_open.py runs the first beside the real program.
#include "document/apply_open.h"
#include "document/preview_render.h"
#include "document/scene_drawing.h"
#include "document/scene_rebuild.h"
#include "document/view_refresh.h"
#include "document/wizard_flow.h"

#include "mosaic_document.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/file_source.h"
#include "tracer/import/pdf_import.h"
#include "tracer/svg_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// A "VmRSS:" or "VmHWM:" figure of this process, in MB.
double memory_mb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
    return 0;
}

struct Stages {
    Clock::time_point start = Clock::now(), last = start;
    void mark(const char* what)
    {
        std::printf("%-40s %9.0f ms  (%9.0f ms in all)  rss %6.0f MB  peak %6.0f MB\n", what, ms_since(last),
                    ms_since(start), memory_mb("VmRSS:"), memory_mb("VmHWM:"));
        last = Clock::now();
    }
};

// The path data of an outline as one number, so that two builds' cuts of one
// file can be compared line for line.
std::uint64_t outline_digest(const kl::ShapeOutline& outline)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const auto* rings : {&outline.outers, &outline.holes}) {
        for (const char c : tracer::svg_path_data(*rings, true))
            h = (h ^ std::uint8_t(c)) * 1099511628211ull;
        h = (h ^ 0xff) * 1099511628211ull;
    }
    return h;
}

// A drawn picture's bytes as one number, so that two builds' pictures of one
// file can be compared.
std::uint64_t bytes_digest(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const std::uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// The outline as one nonzero SVG path, every number as it round-trips.
bool write_outline_svg(const kl::ShapeOutline& outline, tracer::PageSize page, const char* path)
{
    std::ofstream out(path, std::ios::binary);
    const auto num = [&](double v) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, v).ptr;
        out.write(text, end - text);
    };
    const auto point = [&](tracer::Point p) {
        num(p.x);
        out << ' ';
        num(p.y);
        out << ' ';
    };
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    num(page.width);
    out << "\" height=\"";
    num(page.height);
    out << "\"><path fill-rule=\"nonzero\" d=\"";
    for (const auto* rings : {&outline.outers, &outline.holes})
        for (const tracer::ScenePath& ring : *rings) {
            out << 'M';
            point(ring.start);
            for (const tracer::PathSegment& s : ring.segments) {
                if (s.is_line()) {
                    out << 'L';
                    point(s.end());
                } else {
                    const tracer::CubicSegment& c = s.as_cubic();
                    out << 'C';
                    point(c.control1);
                    point(c.control2);
                    point(c.end);
                }
            }
            out << "Z\n";
        }
    out << "\"/></svg>\n";
    return bool(out.flush());
}

tracer::Result<tracer::import::ImportedArtwork> import_file(const char* path)
{
    tracer::import::PosixFileSource files;
    return tracer::import::import_vector_file(path, std::nullopt, true, files, {});
}

// The CPU time of the whole process, all its threads, in ms.
double cpu_ms()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(use.ru_utime) + ms(use.ru_stime);
}

std::uint32_t canvas_side(double v) { return std::uint32_t(std::clamp(std::ceil(v), 1.0, 4294967295.0)); }

// The page's drawing taken apart, as draw_opened_artwork runs it, `rounds` times:
// each part's time, then the whole function's, with the pictures' digests.
int draw_rounds(const tracer::import::ImportedArtwork& artwork, int rounds)
{
    const double w = artwork.page_size.width, h = artwork.page_size.height;
    const double m = std::isnan(w) ? h : std::isnan(h) ? w : std::max(w, h);
    const double preview_scale = std::min(4096 / m, 4.0), thumb_scale = std::min(640 / m, 4.0);
    for (int round = 1; round <= rounds; ++round) {
        auto t = Clock::now();
        double c = cpu_ms();
        auto scene = tracer::import::artwork_to_scene(artwork, {}, false);
        if (!scene)
            return 1;
        const double scene_ms = ms_since(t), scene_cpu = cpu_ms() - c;
        t = Clock::now();
        c = cpu_ms();
        auto page = std::make_shared<const tracer::Scene>(std::move(*scene));
        t = Clock::now();
        c = cpu_ms();
        auto drawing = kl::SceneDrawing::make(page);
        if (!drawing)
            return 1;
        const double make_ms = ms_since(t), make_cpu = cpu_ms() - c;
        t = Clock::now();
        c = cpu_ms();
        auto preview = kl::render_tree_pixmap_in_bands(**drawing, preview_scale, canvas_side(w * preview_scale),
                                                       canvas_side(h * preview_scale), {});
        if (!preview)
            return 1;
        const double bands_ms = ms_since(t), bands_cpu = cpu_ms() - c;
        t = Clock::now();
        c = cpu_ms();
        auto thumb = kl::render_pixmap_drawing(*preview, preview->width / preview_scale,
                                               preview->height / preview_scale, thumb_scale,
                                               canvas_side(w * thumb_scale), canvas_side(h * thumb_scale));
        if (!thumb)
            return 1;
        const double thumb_ms = ms_since(t), thumb_cpu = cpu_ms() - c;
        preview.reset();
        thumb.reset();
        t = Clock::now();
        c = cpu_ms();
        auto both = kl::render_preview_and_thumbnail(**drawing, preview_scale, canvas_side(w * preview_scale),
                                                     canvas_side(h * preview_scale), thumb_scale,
                                                     canvas_side(w * thumb_scale), canvas_side(h * thumb_scale));
        if (!both)
            return 1;
        const double both_ms = ms_since(t), both_cpu = cpu_ms() - c;
        both.reset();
        drawing->reset();
        page.reset();
        preview.reset();
        scene = tracer::import::artwork_to_scene(artwork, {}, false);
        t = Clock::now();
        c = cpu_ms();
        auto display = kl::draw_opened_artwork(artwork, std::move(scene));
        if (!display)
            return 1;
        const double whole_ms = ms_since(t), whole_cpu = cpu_ms() - c;
        std::printf("round %d (wall / CPU ms): scene %.0f / %.0f, make %.0f / %.0f, preview bands %.0f / %.0f, "
                    "thumbnail %.0f / %.0f, both as opening draws them %.0f / %.0f; draw_opened_artwork %.0f / %.0f; "
                    "preview %016llx thumbnail %016llx\n",
                    round, scene_ms, scene_cpu, make_ms, make_cpu, bands_ms, bands_cpu, thumb_ms, thumb_cpu, both_ms,
                    both_cpu, whole_ms, whole_cpu,
                    static_cast<unsigned long long>(bytes_digest(display->preview->data)),
                    static_cast<unsigned long long>(bytes_digest(display->thumb.data)));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool known = argc >= 2 && (std::strcmp(argv[1], "import") == 0 || std::strcmp(argv[1], "stages") == 0
                       || std::strcmp(argv[1], "draw") == 0);
    if (argc < 3 || argc > 4 || !known || (argc == 4 && std::strcmp(argv[1], "import") == 0)) {
        std::fprintf(stderr, "usage: bench_artwork_open_stages import <file> | draw <file> [rounds] | stages <file> [cut.svg]\n");
        return 2;
    }
    const auto start = Clock::now();
    auto artwork = import_file(argv[2]);
    if (!artwork) {
        std::fprintf(stderr, "not opened: %s\n", artwork.error().message.c_str());
        return 1;
    }
    if (std::strcmp(argv[1], "import") == 0) {
        std::printf("import %.0f ms %.0f MB %zu objects\n", ms_since(start), memory_mb("VmHWM:"),
                    artwork->objects.size());
        return 0;
    }
    if (std::strcmp(argv[1], "draw") == 0)
        return draw_rounds(*artwork, argc == 4 ? std::max(1, std::atoi(argv[3])) : 3);
    Stages stages;
    stages.start = stages.last = start;
    stages.mark("import");

    // The open worker's part, as the program runs it.
    const auto scene = tracer::import::artwork_to_scene(*artwork, {}, false);
    stages.mark("worker: page scene");
    std::shared_ptr<const kl::SceneDrawing> page_drawing;
    auto display = kl::draw_opened_artwork(*artwork, scene, &page_drawing);
    if (!display) {
        std::fprintf(stderr, "not drawn: %s\n", display.error().message.c_str());
        return 1;
    }
    stages.mark("worker: page drawn (preview, thumbnail)");
    for (const auto& [name, pixels] : {std::pair{"preview", display->preview.get()}, std::pair{"thumbnail", static_cast<const kl::Pixmap*>(&display->thumb)}})
        std::printf("%s: %u x %u pixels, bytes %016llx\n", name, pixels->width, pixels->height,
                    static_cast<unsigned long long>(bytes_digest(pixels->data)));
    const kl::OpenDesign design{true, true, 0};
    auto prepared = kl::prepare_opened_design(*artwork, design, std::atomic<bool>{false}, scene ? &scene->shapes : nullptr);
    if (!prepared)
        return 1;
    stages.mark("worker: design prepared");
    for (const auto& [name, outline] : {std::pair{"cut", &prepared->prepared.cut_outline},
                                        std::pair{"print", &prepared->prepared.print_outline}})
        std::printf("%s outline: %zu outer and %zu hole rings, path data %016llx\n", name, outline->outers.size(),
                    outline->holes.size(), static_cast<unsigned long long>(outline_digest(*outline)));
    if (argc == 4 && !write_outline_svg(prepared->prepared.cut_outline, artwork->page_size, argv[3])) {
        std::fprintf(stderr, "could not write %s\n", argv[3]);
        return 1;
    }
    kl::draw_prepared_design(*prepared, std::move(page_drawing));
    stages.mark("worker: design drawn");

    // The UI thread's part, on a document in the Wizard's first step.
    kl::bench::BenchDocument d;
    d.window->set_cut_enabled(true);
    d.window->set_bg_remove(true);
    d.ctx.run_task = kl::detached_thread_runner();
    kl::install_wizard_steps(*d.ctx.steps);
    d.window->set_wizard_mode(true);
    double ui_ms = 0;
    auto ui_start = Clock::now();
    kl::apply_artwork_opened(d.ctx, argv[2], kl::DrawnArtwork{std::make_shared<const tracer::import::ImportedArtwork>(std::move(*artwork)), std::move(*display),
                                                              std::move(prepared), design, std::nullopt});
    ui_ms += ms_since(ui_start);
    stages.mark("UI: artwork applied");
    for (;;) {
        ui_start = Clock::now();
        kl::pump_design_preparation(d.ctx);
        kl::pump_cut_preview(d.ctx);
        ui_ms += ms_since(ui_start);
        {
            const auto doc = d.ctx.document->borrow();
            if (doc->output_scene && !kl::design_preparation_pending(*doc))
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stages.mark("output scene landed");
    std::printf("UI thread busy %.0f ms in all\n", ui_ms);
    return 0;
}
