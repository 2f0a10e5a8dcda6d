// One zlib stream of 64 MB of output (a 4000 x 4000 RGBA image's filtered
// rows), inflated on one thread and in pieces on several, into fresh memory
// of huge pages as the PNG reader's buffers are. The argument is the share of
// noise in the rows, in per mille: from flat artwork that inflates to over a
// hundred times its size down to photo-like data, to show where the pieces
// stop paying (the scout costs about as much as an inflate into memory already
// present, so the gain is what fresh pages cost the one thread), and in
// sections of the input, which pay the other way round.
//   bench_inflate_parallel [--benchmark_filter=...]
#include "../src/inflate.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kWidth = 4000, kHeight = 4000, kRow = kWidth * 4 + 1;

struct Stream {
    std::vector<std::uint8_t> deflated;
    std::size_t size = 0;
};

// Rows as a filter leaves flat artwork: mostly zeros, runs of a few
// values, and `noise` per mille random bytes.
const Stream& stream(int noise, int level)
{
    static std::map<std::pair<int, int>, Stream> made;
    Stream& s = made[{noise, level}];
    if (!s.deflated.empty())
        return s;
    std::mt19937 random(unsigned(noise) + 1);
    std::vector<std::uint8_t> rows(kRow * kHeight, 0);
    for (std::size_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = rows.data() + y * kRow;
        row[0] = 2;
        for (std::size_t x = 1; x < kRow; ++x) {
            if (int(random() % 1000) < noise)
                row[x] = std::uint8_t(random());
            else if (x % 997 < 40)
                row[x] = std::uint8_t(y / 50 + x / 997);
        }
    }
    uLongf length = compressBound(uLong(rows.size()));
    s.deflated.resize(length);
    compress2(s.deflated.data(), &length, rows.data(), uLong(rows.size()), level);
    s.deflated.resize(length);
    s.size = rows.size();
    return s;
}

enum class Route { one_thread, pieces, sections };

void inflate_into_fresh(benchmark::State& state, Route route)
{
    // The second argument, where given, is the deflate level (0: stored
    // blocks, as some programs write PNGs, where no section start is found).
    const Stream& s = stream(int(state.range(0)), state.range(1) >= 0 ? int(state.range(1)) : 6);
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    const std::size_t rounded = (s.size + 64 + kHuge - 1) / kHuge * kHuge;
    for (auto _ : state) {
        auto* out = static_cast<std::uint8_t*>(std::aligned_alloc(kHuge, rounded));
        ::madvise(out, rounded, MADV_HUGEPAGE);
        std::uint32_t stated = 0;
        const std::uint8_t* const in = s.deflated.data();
        const std::size_t length = s.deflated.size();
        const bool ok = route == Route::one_thread ? kl::inflate::zlib_stream(in, length, out, s.size, stated)
                        : route == Route::pieces
                            ? kl::inflate::zlib_stream_parallel(in, length, out, s.size, stated, nullptr, 8)
                            : kl::inflate::zlib_stream_sections(in, length, out, s.size, stated, nullptr, 8);
        benchmark::DoNotOptimize(out[s.size - 1]);
        std::free(out);
        if (!ok)
            state.SkipWithError("the stream was refused");
    }
    state.counters["ratio"] = double(s.size) / double(s.deflated.size());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s.size));
}

void BM_OneThread(benchmark::State& state) { inflate_into_fresh(state, Route::one_thread); }
void BM_InPieces(benchmark::State& state) { inflate_into_fresh(state, Route::pieces); }
void BM_InSections(benchmark::State& state) { inflate_into_fresh(state, Route::sections); }

void noise_and_level(benchmark::internal::Benchmark* b)
{
    for (const int noise : {0, 10, 50, 200, 600})
        b->Args({noise, -1});
    b->Args({200, 0});
}

BENCHMARK(BM_OneThread)->Apply(noise_and_level)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InPieces)->Apply(noise_and_level)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InSections)->Apply(noise_and_level)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
