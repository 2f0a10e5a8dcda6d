// Large fresh buffers (a 16 MP image is 48 or 64 MB) cost more in page faults
// than in the work that fills them, and a vector's fill takes them on one
// thread. Asking the system for the pages of a reserved buffer from several
// threads first leaves the fill only resident memory to write. Purely a speed
// measure: where the system cannot do it, nothing changes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace tracer {

// Resizes `buffer` (empty or not) to `size` elements, the new ones `value`,
// its new pages taken in on up to `threads` threads.
template <typename T>
void resize_fresh(std::vector<T>& buffer, std::size_t size, std::uint64_t threads, const T& value = T())
{
    constexpr std::size_t kMinBandBytes = std::size_t(8) << 20;
    buffer.reserve(size);
#ifdef MADV_POPULATE_WRITE
    const auto page = std::uintptr_t(std::max<long>(::sysconf(_SC_PAGESIZE), 1));
    const auto base = reinterpret_cast<std::uintptr_t>(buffer.data());
    const auto begin = (base + sizeof(T) * buffer.size() + page - 1) / page * page;
    const auto end = (base + sizeof(T) * size) / page * page;
    const std::size_t bands =
        end > begin ? std::clamp<std::size_t>(std::min<std::uint64_t>(threads, (end - begin) / kMinBandBytes), 1, 16) : 0;
    const auto populate = [&](std::size_t band) {
        const std::uintptr_t from = begin + (end - begin) / page * band / bands * page;
        const std::uintptr_t to = band + 1 == bands ? end : begin + (end - begin) / page * (band + 1) / bands * page;
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    };
#ifdef MADV_HUGEPAGE
    if (end > begin && end - begin >= (std::size_t(8) << 20))
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    if (bands > 1) {
        std::vector<std::thread> workers;
        for (std::size_t band = 1; band < bands; ++band) {
            try {
                workers.emplace_back(populate, band);
            } catch (...) {
                populate(band);
            }
        }
        populate(0);
        for (std::thread& t : workers)
            t.join();
    }
#endif
    buffer.resize(size, value);
}

} // namespace tracer
