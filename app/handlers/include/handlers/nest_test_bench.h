// A test bench for the Varov Azar handlers: the handler bench with the Varov Azar
// state beside it, the preferences folder in a scratch directory, an optimiser
// engine whose validation and clock the test controls, and a launcher that keeps
// the task instead of starting a thread, so the test holds the optimiser's end of
// the channel. Also small real designs and hand-placed layouts for the layout view.
#pragma once

#include "rect_paths.h"

#include "handlers/nest_handlers.h"
#include "handlers/testing/handler_bench.h"
#include "tracer/layers.h"
#include "tracer/nest/fixtures.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kl::testing {

// Validation by length: a layout whose length is listed fails; the clock moves
// only when told.
class ControlledEngine final : public OptimiserEngine {
public:
    std::set<double> invalid_lengths;
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

    tracer::Result<void> validate_layout(const std::vector<tracer::NestDesign>&,
                                         const tracer::NestLayout& layout) const override
    {
        if (invalid_lengths.contains(layout.length))
            return tracer::fail("Production geometry overlaps or violates spacing");
        return {};
    }
    std::chrono::steady_clock::time_point now() const override { return clock; }
};

// A layout of the given length, told apart by its stage name.
inline tracer::NestLayout named_layout(std::string name, double length, tracer::NestMedia media = {})
{
    tracer::NestLayout layout;
    layout.stages.push_back({std::move(name), length, 0});
    layout.length = length;
    layout.media = media;
    return layout;
}

inline std::string layout_name(const std::optional<tracer::NestLayout>& layout)
{
    return !layout ? "none" : layout->stages.empty() ? "?" : layout->stages.front().name;
}

// The media of the default preferences in pixels, as a run would be given them.
inline tracer::NestMedia media_in_pixels(const Media& m, std::uint64_t quality = 1, bool rotation = true,
                                         bool free = false)
{
    tracer::NestMedia media;
    media.width = m.width * kPixelsPerMillimetre;
    media.left_margin = m.left * kPixelsPerMillimetre;
    media.right_margin = m.right * kPixelsPerMillimetre;
    media.end_margin = m.margin * kPixelsPerMillimetre;
    media.spacing = m.gap * kPixelsPerMillimetre;
    media.quality = quality;
    media.allow_rotation = rotation;
    media.free_angles = free && rotation;
    return media;
}

class NestBench : public HandlerBench {
public:
    NestBench()
    {
        char pattern[] = "/tmp/kl-nest-handlers-XXXXXX";
        scratch = ::mkdtemp(pattern);
        env.set("APPDATA", (scratch / "roaming").string());
        env.set("LOCALAPPDATA", (scratch / "local").string());
        options.engine = engine;
        options.launch = [this](OptimiserTask task, std::shared_ptr<OptimiserEngine>) {
            ++launches;
            if (!thread_starts)
                return false;
            launched.emplace(std::move(task));
            return true;
        };
        install_nest_handlers(*window, ctx, nest, options);
    }
    ~NestBench()
    {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
    NestBench(const NestBench&) = delete;
    NestBench& operator=(const NestBench&) = delete;

    // Sends one message as the optimiser thread would.
    void send(OptimiserMessage::Value value) { post_optimiser_message(launched->sender, OptimiserMessage{std::move(value)}); }
    // The optimiser thread ends without its finished message.
    void optimiser_dies() { launched.reset(); }
    void poll() { poll_optimiser_progress(ctx, nest, options); }

    // A traced document ready to queue: a 200 x 100 px page at 96 ppi with an
    // orange rectangle and a cut line around it.
    void open_traced_document(const std::filesystem::path& path = "/art/badge.png")
    {
        SourceImage source;
        source.path = path;
        source.ppi = 96;
        source.width = 200;
        source.height = 100;
        ctx.doc.drawings->borrow_mut()->source_image = std::move(source);
        tracer::Scene scene;
        scene.page_size = {200, 100};
        tracer::SceneShape shape;
        shape.rings = {rect_path(20, 10, 180, 90)};
        shape.fill = tracer::SceneColour::rgb(255, 128, 0);
        scene.shapes = {shape};
        scene.cut_layers = {*tracer::new_cut_layer("CutContour", {rect_path(10, 5, 190, 95)})};
        ctx.doc.document->borrow_mut()->output_scene = OutputScene{std::move(scene), {}};
        window->set_cut_type(1);
    }

    static tracer::ScenePath rect_path(double x0, double y0, double x1, double y1)
    {
        return tracer::testing::rect_drawn_closed(x0, y0, x1, y1);
    }

    std::string message() const { return window->get_nest_message().toStdString(); }
    std::string status_line() const { return window->get_nest_optimiser_status().toStdString(); }
    bool running() const { return nest->borrow()->optimiser_receiver.has_value(); }

    std::filesystem::path scratch;
    NestCell nest = make_shared_cell<SmartNestState>();
    std::shared_ptr<ControlledEngine> engine = std::make_shared<ControlledEngine>();
    NestHandlerOptions options;
    std::optional<OptimiserTask> launched;
    int launches = 0;
    bool thread_starts = true;
};

// A w x h mm rectangle, or a square when h is left out, as a prepared design.
inline tracer::NestDesign rectangle_design(std::string name, double w, double h, std::uint64_t copies)
{
    return tracer::build_benchmark_fixture(std::move(name), {{2, 2}, {2 + w, 2}, {2 + w, 2 + h}, {2, 2 + h}}, copies,
                                           false);
}

// An instance whose design's footprint box starts at (left, top) px, unturned.
inline tracer::NestInstance instance_at(const tracer::NestDesign& design, std::uint64_t index, double left, double top)
{
    const tracer::OutlineBox box = tracer::outline_bounds(design.footprint);
    return {index, 0.0, left - box.min_x, top - box.min_y};
}

// A layout of hand-placed instances with its consumed length worked out.
inline tracer::NestLayout placed_layout(const std::vector<tracer::NestDesign>& designs,
                                        std::vector<tracer::NestInstance> instances, tracer::NestMedia media)
{
    tracer::NestLayout layout;
    layout.media = media;
    layout.instances = std::move(instances);
    layout.length = *tracer::validate_layout_edit(designs, layout.instances, media.end_margin);
    return layout;
}

} // namespace kl::testing
