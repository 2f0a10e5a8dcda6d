// Segmentation speed on a 20-megapixel logo (gvim.svg rendered at print size)
// at 2, 16 and 128 colours, on 1 and 8 worker threads. Prints MP/s for every
// run and the speed-up of 8 threads over 1 measured in the same process.
//
// The input is rendered once with rsvg-convert into a folder beside this
// program (segment_bench_data/), read from there on later runs and flattened
// on white.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "peer_kit.h"
#include "test_paths.h"
#include "tracer/segment.h"


namespace {

namespace fs = std::filesystem;

// Times one segmentation call on a single large picture for each pairing of colour count and
// thread count, then sets the two thread counts side by side. The picture is loaded before any
// benchmark is registered and reaches the timed function through a file-level pointer. While the
// runs execute, a console reporter also files each wall time under the run's full name. The
// closing table finds its figures by rebuilding those names, so the registration and the lookup
// strings must change together.
constexpr int kSide = 4472; // 4472 x 4472 = 20.0 MP

std::optional<tracer::RgbRaster> logo_input(const fs::path& folder)
{
    // The side length is part of the file name, so a changed kSide renders a new picture instead
    // of reusing one of the old size.
    const fs::path png = folder / ("gvim-" + std::to_string(kSide) + ".png");
    if (!fs::exists(png)) {
        fs::create_directories(folder);
        const std::string svg = tracer::testing::bench_image("gvim.svg");
        if (peer::run_quiet({"rsvg-convert", "-w", std::to_string(kSide), svg, "-o", png.string()}) != 0)
            return std::nullopt;
    }
    const auto rgba = peer::read_png(png);
    if (!rgba)
        return std::nullopt;
    return peer::on_white(*rgba);
}

const tracer::RgbRaster* g_input = nullptr;

void segment_logo(benchmark::State& state)
{
    const auto colours = std::uint64_t(state.range(0));
    const auto threads = std::uint64_t(state.range(1));
    tracer::CancelFlag cancel{false};
    std::size_t regions = 0;
    for (auto _ : state) {
        auto result = tracer::segment_image(*g_input, 8.0f, colours, std::nullopt, threads, cancel);
        // Both layers of the result are tested before region_sizes is read. SkipWithError does not
        // leave the function, hence the return.
        if (!result || !*result) {
            state.SkipWithError("segmentation failed");
            return;
        }
        regions = (*result)->region_sizes.size();
        benchmark::DoNotOptimize(regions);
    }
    // The rate counter multiplies by the iterations and divides by the measured time: 20 MP at 2 s
    // a pass gives 10 MP/s.
    state.counters["MP/s"] = benchmark::Counter(double(g_input->pixel_count()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["regions"] = double(regions);
}

// Keeps every run's wall time for the speed-up table.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Failed runs and aggregates such as means stay out of the map. The division by 1e3 holds
        // only while the benchmarks are registered in milliseconds.
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                seconds[r.benchmark_name()] = r.GetAdjustedRealTime() / 1e3; // ms -> s
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv)
{
    const fs::path folder = fs::absolute(fs::path(argv[0])).parent_path() / "segment_bench_data";
    const auto input = logo_input(folder);
    if (!input) {
        std::cerr << "could not make the 20 MP input in " << folder
                  << " (needs rsvg-convert and ImageMagick's convert)\n";
        return 1;
    }
    // segment_logo dereferences this unchecked, so it must be set before the runs start; input
    // lives in main and outlasts them.
    g_input = &*input;
    std::cout << "input: gvim.svg at " << input->width << " x " << input->height << " ("
              << double(input->pixel_count()) / 1e6 << " MP)\n";

    for (const int colours : {2, 16, 128})
        for (const int threads : {1, 8})
            benchmark::RegisterBenchmark("segment/gvim20MP", segment_logo)
                ->Args({colours, threads})
                ->ArgNames({"colours", "threads"})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MeasureProcessCPUTime()
                ->Iterations(2);

    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double mp = double(input->pixel_count()) / 1e6;
    std::cout << "\ncolours  1 thread        8 threads       speed-up\n";
    for (const int colours : {2, 16, 128}) {
        const std::string base = "segment/gvim20MP/colours:" + std::to_string(colours) + "/threads:";
        // A full key reads
        // segment/gvim20MP/colours:16/threads:1/iterations:2/process_time/real_time. A run that
        // failed or was filtered out on the command line has no entry, and its row is skipped.
        const auto one = reporter.seconds.find(base + "1/iterations:2/process_time/real_time");
        const auto eight = reporter.seconds.find(base + "8/iterations:2/process_time/real_time");
        if (one == reporter.seconds.end() || eight == reporter.seconds.end())
            continue;
        // With 8 s on one thread and 2 s on eight, the row shows about 2.5 and 10 MP/s and 4.00x.
        std::printf("%7d  %6.2f s %5.1f MP/s  %6.2f s %5.1f MP/s  %5.2fx\n", colours, one->second,
                    mp / one->second, eight->second, mp / eight->second, one->second / eight->second);
    }
    return 0;
}
