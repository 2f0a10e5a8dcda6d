// Worker count and the row-chunk executor.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "../../src/segment/parallel.h"

#include "tracer/segment.h"

namespace tracer {
namespace {

// The variable wins when it is a whole decimal number, with an optional leading plus, that fits in
// 64 bits; the result is then clamped to 1..64, so "0" gives 1 and "65" gives 64. Otherwise the
// expected count is one less than the processors, held within 1..8: 4 gives 3, 9 gives 8, 128
// gives 8, and 0, 1 and 2 all give 1. The largest 64-bit value still parses and clamps to 64,
// while one more overflows and falls back to the processor rule.
TEST(TraceThreadCount, VariableAndProcessorRules)
{
    struct Case {
        const char* variable;
        std::uint64_t processors;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"0", 16, 1},       {"+4", 16, 4},     {"4", 2, 4},       {"65", 16, 64},
        {"64", 1, 64},      {"18446744073709551615", 4, 64},
        // Not a number: the processor rule applies.
        {"-2", 16, 8},      {"4x", 16, 8},     {" 4", 16, 8},     {"", 16, 8},
        {"+", 4, 3},        {"123456789012345678901", 4, 3},      {"18446744073709551616", 4, 3},
        {nullptr, 0, 1},    {nullptr, 1, 1},   {nullptr, 2, 1},   {nullptr, 4, 3},
        {nullptr, 9, 8},    {nullptr, 16, 8},  {nullptr, 128, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trace_thread_count_from(c.variable, c.processors), c.expected)
            << (c.variable ? c.variable : "(unset)") << " / " << c.processors;
}

TEST(TraceThreadCount, ReadsTheEnvironmentEveryTime)
{
    // The value changes between calls within one process, so a result cached on the first call
    // would fail the second check.
    setenv("TRACE_THREADS", "5", 1);
    EXPECT_EQ(trace_thread_count(), 5u);
    setenv("TRACE_THREADS", "+70", 1);
    EXPECT_EQ(trace_thread_count(), 64u);
    unsetenv("TRACE_THREADS");
    // With the variable unset the count depends on the machine running the test, so only the
    // bounds of the processor rule can be checked.
    const std::uint64_t n = trace_thread_count();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 8u);
}

// A chunk holds rows / workers rounded up, with no more workers than rows: 250 rows over 8 workers
// give 32, and 3 rows over 64 workers give 1. Zero means no split, which happens below 65,536
// units or with fewer than two usable workers.
TEST(RowChunks, Layout)
{
    struct Case {
        std::size_t rows;
        std::uint64_t units;
        std::uint64_t workers;
        std::size_t chunk_rows;
    };
    const Case cases[] = {
        {100, 1 << 20, 8, 13}, // 7 x 13 + 9
        {10, 1 << 20, 8, 2},   // 5 chunks
        {250, 187'500, 8, 32}, // the smoothing pass of 250 x 250 counts bytes
        {250, 62'500, 8, 0},   // the other passes count pixels: too small
        {100, 65'535, 8, 0},   {100, 65'536, 8, 13},
        {100, 1 << 20, 0, 0},  {100, 1 << 20, 1, 0},
        {1, 1 << 20, 8, 0},    // one row: one worker, so the calling thread
        {3, 1 << 20, 64, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(row_chunk_rows(c.rows, c.units, c.workers), c.chunk_rows)
            << c.rows << " rows, " << c.units << " units, " << c.workers << " workers";
}

struct Call {
    std::size_t first_row;
    std::size_t rows;
    std::thread::id thread;
};

// Records each call and writes every element as row * 1000 + column.
struct Recorder {
    std::size_t row_length;
    // Guards only the list of calls. The elements are written outside the lock, as each call has
    // its own span of rows.
    std::mutex lock;
    std::vector<Call> calls;

    RowFunction<std::uint16_t> function()
    {
        // The lambda keeps a pointer to this recorder, so the recorder must outlive the run.
        return [this](std::size_t first, std::span<std::uint16_t> rows) {
            {
                std::lock_guard guard(lock);
                calls.push_back({first, rows.size() / row_length, std::this_thread::get_id()});
            }
            // The remainder keeps values inside 16 bits: with the width of 700 used here the
            // largest is 59000 + 699 = 59699. An element left at the 0xFFFF fill therefore can't
            // pass for a written one.
            for (std::size_t i = 0; i < rows.size(); ++i)
                rows[i] = std::uint16_t((first + i / row_length) * 1000 % 60000 + i % row_length);
        };
    }
};

std::vector<std::uint16_t> expected_rows(std::size_t rows, std::size_t row_length)
{
    std::vector<std::uint16_t> out(rows * row_length);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::uint16_t((i / row_length) * 1000 % 60000 + i % row_length);
    return out;
}

TEST(RowChunks, ChunksCoverEveryRowOnce)
{
    // 100 x 700 is 70,000 units, just above the splitting threshold, so 8 workers get chunks of 13
    // rows.
    const std::size_t rows = 100, width = 700;
    std::vector<std::uint16_t> out(rows * width, 0xFFFF);
    Recorder rec{width, {}, {}};
    run_row_chunks<std::uint16_t>(out, rows, width, rows * width, 8, rec.function());
    EXPECT_EQ(out, expected_rows(rows, width));
    ASSERT_EQ(rec.calls.size(), 8u);
    // Calls are recorded in whatever order the threads take the lock, so they are sorted before
    // being matched to chunk numbers.
    std::sort(rec.calls.begin(), rec.calls.end(), [](const Call& a, const Call& b) { return a.first_row < b.first_row; });
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(rec.calls[k].first_row, k * 13);
        EXPECT_EQ(rec.calls[k].rows, k < 7 ? 13u : 9u);
        EXPECT_NE(rec.calls[k].thread, std::this_thread::get_id());
    }

    // 3 x 700 is only 2,100 units, so the whole range must arrive as one call on the calling
    // thread.
    Recorder small{width, {}, {}};
    std::vector<std::uint16_t> few(3 * width);
    run_row_chunks<std::uint16_t>(few, 3, width, 3 * width, 8, small.function());
    ASSERT_EQ(small.calls.size(), 1u);
    EXPECT_EQ(small.calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(few, expected_rows(3, width));
}

TEST(RowChunks, AThreadThatCannotStartRunsItsChunkHere)
{
    const std::size_t rows = 100, width = 700;
    for (const std::size_t refuse_from : {std::size_t(0), std::size_t(3)}) {
        std::atomic<std::size_t> started{0};
        ThreadStarter starter = [&](std::function<void()> body) {
            // The counter's old value is compared, so exactly refuse_from threads start: with 3,
            // starts 0 to 2 succeed and later ones throw.
            if (started++ >= refuse_from)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        };
        std::vector<std::uint16_t> out(rows * width, 0xFFFF);
        Recorder rec{width, {}, {}};
        run_row_chunks<std::uint16_t>(out, rows, width, rows * width, 8, rec.function(), starter);
        EXPECT_EQ(out, expected_rows(rows, width)) << "refusing from thread " << refuse_from;
        EXPECT_EQ(rec.calls.size(), 8u);
        const auto here = std::count_if(rec.calls.begin(), rec.calls.end(),
                                        [](const Call& c) { return c.thread == std::this_thread::get_id(); });
        // Each chunk without a thread falls to the caller: all 8 when nothing starts, 5 when three
        // threads do.
        EXPECT_EQ(std::size_t(here), 8 - refuse_from);
    }
}

TEST(RowChunks, AFailingRowFunctionIsRaisedAfterTheJoin)
{
    // 64 x 2048 is 131,072 units, so 4 workers get 16 rows each and first == 16 picks out the
    // second chunk.
    const std::size_t rows = 64, width = 2048;
    std::vector<std::uint8_t> out(rows * width);
    std::atomic<int> finished{0};
    RowFunction<std::uint8_t> fn = [&](std::size_t first, std::span<std::uint8_t>) {
        if (first == 16)
            throw std::runtime_error("row failure");
        // The delay keeps the other chunks busy after the throw, so raising before they are joined
        // would show up as a count below 3.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
    };
    EXPECT_THROW(run_row_chunks<std::uint8_t>(out, rows, width, rows * width, 4, fn), std::runtime_error);
    EXPECT_EQ(finished.load(), 3); // every other chunk ran to its end first
}

// The kept helpers serve several callers at once, and parts that run parts of
// their own: every part runs exactly once, each caller returns only when its
// parts are done, and a failing part is raised in its caller alone.
TEST(RunParts, ManyCallersAndNestedPartsRunEveryPartOnce)
{
    constexpr std::size_t kCallers = 6, kParts = 40, kInner = 9;
    std::vector<std::vector<std::atomic<int>>> runs(kCallers);
    // Atomics can't be copied or moved, so each inner vector is built at full size and its buffer
    // is moved in; the counters start at zero.
    for (auto& r : runs)
        r = std::vector<std::atomic<int>>(kParts * kInner);
    // Plain ints suffice, since each caller writes only its own element and the values are read
    // after the joins.
    std::vector<int> raised(kCallers, 0);
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < kCallers; ++c) {
        // The caller number is captured by value because the loop variable changes while the
        // threads run.
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round) {
                try {
                    run_parts(kParts, 4 + c, [&](std::size_t p) {
                        run_parts(kInner, 3, [&](std::size_t q) { ++runs[c][p * kInner + q]; });
                        // The throw comes after the nested run, so the nine inner parts of part 17
                        // are still counted in every round.
                        if (c == 2 && p == 17)
                            throw std::runtime_error("part 17");
                    });
                } catch (const std::runtime_error&) {
                    ++raised[c];
                }
            }
        });
    }
    for (std::thread& t : callers)
        t.join();
    for (std::size_t c = 0; c < kCallers; ++c) {
        // Twenty rounds mean twenty runs of each inner part, caller 2 included: a failing part
        // must not make the remaining parts be skipped.
        for (std::size_t k = 0; k < kParts * kInner; ++k)
            EXPECT_EQ(runs[c][k].load(), 20) << "caller " << c << ", part " << k / kInner << "." << k % kInner;
        EXPECT_EQ(raised[c], c == 2 ? 20 : 0) << "caller " << c;
    }
}

} // namespace
} // namespace tracer
