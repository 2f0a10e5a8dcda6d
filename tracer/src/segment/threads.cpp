// Worker threads of segmentation: how many a trace may use, and the row-chunk
// executor that runs one per-pixel pass over bands of rows.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>

#include "tracer/segment.h"

namespace tracer {
namespace {

// Upper bound for a count set by hand; trace_thread_count_from cuts larger values down to it.
constexpr std::uint64_t kMaxWorkers = 64;
constexpr std::uint64_t kDefaultMaxWorkers = 8;
// In the units of row_chunk_rows' size_units; smaller work stays on the calling thread.
constexpr std::uint64_t kParallelThreshold = 65536;

// An optional '+', then one or more decimal digits and nothing else; the value
// must fit in 64 bits.
std::optional<std::uint64_t> parse_count(const char* text)
{
    if (!text)
        return std::nullopt;
    const char* p = text;
    if (*p == '+')
        ++p;
    if (!*p)
        return std::nullopt;
    std::uint64_t value = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        const auto digit = std::uint64_t(*p - '0');
        // Tested before the multiplication, as unsigned overflow would wrap silently: value * 10 +
        // digit fits exactly when value is at most (UINT64_MAX - digit) / 10.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

// Text that parses wins over the processor count: "0" gives 1 and "500" gives 64. Null, empty or
// malformed text falls back to the processors less one, at most 8: 4 give 3 and 16 give 8.
std::uint64_t trace_thread_count_from(const char* variable, std::uint64_t processors)
{
    if (const auto value = parse_count(variable))
        return std::clamp<std::uint64_t>(*value, 1, kMaxWorkers);
    if (processors <= 1)
        return 1;
    return std::min(processors - 1, kDefaultMaxWorkers);
}

std::uint64_t trace_thread_count()
{
    return trace_thread_count_from(std::getenv("TRACE_THREADS"), std::thread::hardware_concurrency());
}

// Returns 0 for "do not split", else the rows per band, rounded up so that there are never more
// bands than workers. 10 rows on 4 workers give (10 + 3) / 4 = 3: bands of 3, 3, 3 and 1.
std::size_t row_chunk_rows(std::size_t rows, std::uint64_t size_units, std::uint64_t workers)
{
    if (size_units < kParallelThreshold || workers == 0)
        return 0;
    const std::uint64_t t = std::min<std::uint64_t>(workers, std::max<std::size_t>(rows, 1));
    if (t <= 1)
        return 0;
    return std::size_t((rows + t - 1) / t);
}

std::thread start_std_thread(std::function<void()> body)
{
    return std::thread(std::move(body));
}

template <typename T>
void run_row_chunks(std::span<T> output, std::size_t rows, std::size_t row_length,
                    std::uint64_t size_units, std::uint64_t workers,
                    const RowFunction<T>& row_function, const ThreadStarter& starter)
{
    const std::size_t chunk = row_chunk_rows(rows, size_units, workers);
    if (chunk == 0) {
        row_function(0, output.first(rows * row_length));
        return;
    }

    struct Chunk {
        std::size_t first_row;
        std::span<T> rows;
        std::exception_ptr failure;
    };
    // Filled completely before a thread starts, since the threads hold references to elements that
    // a growing vector would move.
    std::vector<Chunk> chunks;
    for (std::size_t first = 0; first < rows; first += chunk) {
        const std::size_t count = std::min(chunk, rows - first);
        chunks.push_back({first, output.subspan(first * row_length, count * row_length), nullptr});
    }

    const ThreadStarter& start = starter ? starter : ThreadStarter(start_std_thread);
    std::vector<std::thread> threads;
    std::vector<Chunk*> on_caller;
    // With the room reserved, push_back cannot fail for lack of memory and drop a thread that is
    // already running.
    threads.reserve(chunks.size());
    for (Chunk& c : chunks) {
        try {
            threads.push_back(start([&row_function, &c] {
                // An exception that leaves a thread's body ends the process, so it is kept for the
                // caller.
                try {
                    row_function(c.first_row, c.rows);
                } catch (...) {
                    c.failure = std::current_exception();
                }
            }));
        } catch (...) {
            // No thread to spare: this band runs here once the others are going.
            on_caller.push_back(&c);
        }
    }
    for (Chunk* c : on_caller) {
        try {
            row_function(c->first_row, c->rows);
        } catch (...) {
            c->failure = std::current_exception();
        }
    }
    // Joined before anything is rethrown, as the bodies refer to locals of this call.
    for (std::thread& t : threads) {
        if (t.joinable())
            t.join();
    }
    // When several bands fail, the topmost one is reported, whichever failed first in time.
    for (const Chunk& c : chunks) {
        if (c.failure)
            std::rethrow_exception(c.failure);
    }
}

template void run_row_chunks<std::uint8_t>(std::span<std::uint8_t>, std::size_t, std::size_t,
                                           std::uint64_t, std::uint64_t,
                                           const RowFunction<std::uint8_t>&, const ThreadStarter&);
template void run_row_chunks<std::uint16_t>(std::span<std::uint16_t>, std::size_t, std::size_t,
                                            std::uint64_t, std::uint64_t,
                                            const RowFunction<std::uint16_t>&, const ThreadStarter&);

} // namespace tracer
