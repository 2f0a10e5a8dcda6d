// What the document benchmarks share: a document on the recording window with
// fixed settings, and a large trace to load into it: a 1200 x 1200 mosaic of
// 40 000 cells in four colours, about 20 000 paths once equal neighbours merge.
#pragma once

#include "document/document_state.h"

#include "main_window/recording_main_window.h"
#include "platform/environment.h"
#include "tracer/trace.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kl::bench {

inline tracer::RgbRaster mosaic()
{
    const std::uint32_t size = 1200, cell = 6; // 200 x 200 cells
    tracer::RgbRaster image{size, size, tracer::FreshBytes(std::size_t(size) * size * 3, 0)};
    const std::array<std::array<std::uint8_t, 3>, 4> colours{{{230, 40, 40}, {40, 160, 60}, {40, 60, 210}, {250, 250, 250}}};
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            const std::uint32_t cx = x / cell, cy = y / cell;
            const auto& c = colours[(cx * 7 + cy * 13 + (cx * cy) % 5) % 4];
            for (int k = 0; k < 3; ++k)
                image.data[(std::size_t(y) * size + x) * 3 + k] = c[k];
        }
    return image;
}

struct BenchDocument {
    platform::FixedEnvironment env;
    std::shared_ptr<kl::RecordingMainWindow> window = std::make_shared<kl::RecordingMainWindow>();
    kl::DocumentContext ctx;

    BenchDocument()
    {
        ctx = kl::make_document_context(kl::make_app_context(window, kl::default_settings(env)));
        ctx.env = &env;
    }

    // Traces the mosaic into the document; the number of paths it gave.
    std::uint64_t load_traced_mosaic()
    {
        tracer::TraceOptions options;
        options.colours = 4;
        options.noise = 1;
        auto output = tracer::trace_image_uncancellable(mosaic(), options);
        if (!output)
            std::abort();
        ctx.document->borrow_mut()->trace_result = std::make_shared<const tracer::TraceResult>(output->result);
        return output->path_count;
    }
};

} // namespace kl::bench
