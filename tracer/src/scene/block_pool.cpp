#include "tracer/block_pool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tracer {

namespace {

// Each block is preceded by the run it was cut from, or null for the heap.
constexpr std::size_t kHeader = 8;
// A scope's first run is small, in plain pages: a small drawing keeps little;
// a large one gets runs of two large pages next.
constexpr std::size_t kFirstRunBytes = std::size_t{256} << 10;
constexpr std::size_t kRunBytes = std::size_t{4} << 20;
constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kLargestPooled = std::size_t{16} << 10; // larger lists are few: the heap serves them

// A run counts its blocks not yet freed, plus a bias while its thread still
// cuts from it, so that it cannot reach zero before the last block is cut.
constexpr std::int64_t kCutting = std::int64_t{1} << 60;

struct Run {
    std::atomic<std::int64_t> live{kCutting};
    std::size_t bytes = 0;
};

void* map_run(std::size_t bytes)
{
#ifdef __linux__
    if (bytes < kRunBytes) {
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return mapped == MAP_FAILED ? nullptr : mapped;
    }
    // Aligned to a large page, so that the whole run can be one.
    void* mapped = ::mmap(nullptr, kRunBytes + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    const auto begin = (at + kLargePage - 1) & ~(kLargePage - 1);
    if (begin > at)
        ::munmap(mapped, begin - at);
    if (const std::uintptr_t tail = at + kRunBytes + kLargePage - (begin + kRunBytes); tail > 0)
        ::munmap(reinterpret_cast<void*>(begin + kRunBytes), tail);
    ::madvise(reinterpret_cast<void*>(begin), kRunBytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(begin);
#else
    return std::malloc(bytes);
#endif
}

void unmap_run(Run* run)
{
    [[maybe_unused]] const std::size_t bytes = run->bytes;
    run->~Run();
#ifdef __linux__
    ::munmap(run, bytes);
#else
    std::free(run);
#endif
}

void release(Run* run, std::int64_t count)
{
    if (run->live.fetch_sub(count, std::memory_order_acq_rel) == count)
        unmap_run(run);
}

struct ThreadPool {
    int depth = 0;
    Run* run = nullptr;
    char* next = nullptr;
    char* end = nullptr;
    std::int64_t cut = 0; // blocks cut from `run`
    bool first = true;    // the scope has had no run yet

    // The current run is left to its blocks: the last one freed gives it back.
    void retire()
    {
        if (run)
            release(run, kCutting - cut);
        run = nullptr;
        next = end = nullptr;
        cut = 0;
    }

    bool start_run()
    {
        retire();
        const std::size_t bytes = first ? kFirstRunBytes : kRunBytes;
        void* memory = map_run(bytes);
        if (!memory)
            return false;
        first = false;
        run = new (memory) Run;
        run->bytes = bytes;
        next = static_cast<char*>(memory) + 64; // the run's count keeps a line of its own
        end = static_cast<char*>(memory) + bytes;
        return true;
    }
};

thread_local ThreadPool pool;

} // namespace

void* pool_allocate(std::size_t bytes)
{
    const std::size_t need = (bytes + kHeader + 7) & ~std::size_t{7};
    if (pool.depth > 0 && bytes <= kLargestPooled &&
        (static_cast<std::size_t>(pool.end - pool.next) >= need || pool.start_run())) {
        char* block = pool.next;
        pool.next += need;
        ++pool.cut;
        *reinterpret_cast<Run**>(block) = pool.run;
        return block + kHeader;
    }
    char* block = static_cast<char*>(::operator new(bytes + kHeader));
    *reinterpret_cast<Run**>(block) = nullptr;
    return block + kHeader;
}

void pool_deallocate(void* p) noexcept
{
    if (!p)
        return;
    char* block = static_cast<char*>(p) - kHeader;
    if (Run* run = *reinterpret_cast<Run**>(block))
        release(run, 1);
    else
        ::operator delete(block);
}

BlockPoolScope::BlockPoolScope() { ++pool.depth; }

BlockPoolScope::~BlockPoolScope()
{
    if (--pool.depth == 0) {
        pool.retire();
        pool.first = true;
    }
}

} // namespace tracer
