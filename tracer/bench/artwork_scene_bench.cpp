// The page's scene of an opened artwork file, made again and again from one
// import: each round's wall and CPU time, the shapes made and the resident
// memory after it, and a digest of the scene (its shapes' geometry and paint),
// so that two builds can be compared on one file.
//
//     bench_artwork_scene_bench <file> [rounds]     (3 unless given)
//
// Run on demand, never as a test: the times depend on the machine and its load.
#include "tracer/import/artwork_scene.h"
#include "tracer/import/file_source.h"
#include "tracer/import/pdf_import.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

// The CPU time of the whole process, or of this thread alone, in ms.
double cpu_ms(int who = RUSAGE_SELF)
{
    // Both times are running totals, so a caller subtracts two readings. User and system time are
    // added together: 2 s and 250000 us of user time alone come to 2250 ms.
    rusage use{};
    getrusage(who, &use);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(use.ru_utime) + ms(use.ru_stime);
}

// Finds the line that starts with the field and turns its kB figure into MB: "VmRSS:  20480 kB"
// gives 20. The field must carry its colon, since the number is parsed from right after it. Gives
// 0 when the file or the line is missing.
double memory_mb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
    return 0;
}

// An FNV-1a hash in which every overload ends in the integer one. The order of the calls counts,
// so the same shapes in another order give another digest. Flags are cast to the integer type
// because a bare bool would be ambiguous between the integer and double overloads.
struct Digest {
    std::uint64_t h = 14695981039346656037ull;
    void add(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
    }
    void add(double v)
    {
        std::uint64_t bits;
        // The bit pattern goes in, with no tolerance: a change in the last bit of a coordinate, or
        // -0.0 in place of 0.0, changes the digest.
        std::memcpy(&bits, &v, sizeof bits);
        add(bits);
    }
    void add(const tracer::Point& p)
    {
        add(p.x);
        add(p.y);
    }
    void add(const tracer::ScenePath& path)
    {
        add(path.start);
        // The count goes in ahead of the segments, so that points moved from one path to the next
        // do not hash alike.
        add(std::uint64_t(path.segments.size()));
        for (const tracer::PathSegment& s : path.segments) {
            add(std::uint64_t(s.tag()));
            if (s.is_cubic()) {
                add(s.as_cubic().control1);
                add(s.as_cubic().control2);
            }
            add(s.end());
        }
    }
    void add(const tracer::SceneColour& c)
    {
        add(std::uint64_t(c.value.index()));
        if (c.is_rgb())
            add(std::uint64_t(c.as_rgb().red) << 16 | std::uint64_t(c.as_rgb().green) << 8 | c.as_rgb().blue);
        else if (c.is_cmyk())
            add(double(c.as_cmyk().c + 2 * c.as_cmyk().m + 4 * c.as_cmyk().y + 8 * c.as_cmyk().k));
        else
            add(std::uint64_t(std::hash<std::string>{}(c.as_spot().name.str())));
    }
    void add(const tracer::SceneShape& shape)
    {
        add(std::uint64_t(shape.rings.size()));
        for (const tracer::ScenePath& ring : shape.rings)
            add(ring);
        // No clip gives 0 and a clip without rings gives 1, so the two stay distinct.
        add(std::uint64_t(shape.clip ? shape.clip->size() + 1 : 0));
        if (shape.clip)
            for (const tracer::ScenePath& ring : *shape.clip)
                add(ring);
        add(std::uint64_t(shape.fill.has_value()));
        if (shape.fill)
            add(*shape.fill);
        add(std::uint64_t(shape.stroke.has_value()));
        if (shape.stroke) {
            add(shape.stroke->colour);
            add(shape.stroke->width);
            // The cap has bits 2 and 3 to itself, which holds values 0 to 3: a round join with cap
            // 2 and fitted gives 1 + 8 + 16 = 25.
            add(std::uint64_t(shape.stroke->round_join) | std::uint64_t(shape.stroke->bevel_join) << 1
                | std::uint64_t(shape.stroke->cap) << 2 | std::uint64_t(shape.stroke->fitted) << 4);
            add(shape.stroke->miter_limit);
        }
        // The blend sits topmost, so a larger value cannot run into the flags below it.
        add(std::uint64_t(shape.even_odd) | std::uint64_t(shape.open) << 1 | std::uint64_t(shape.fitted) << 2
            | std::uint64_t(shape.blend) << 3);
        add(shape.fill_opacity);
        add(shape.stroke_opacity);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_artwork_scene_bench <file> [rounds]\n");
        return 2;
    }
    // Text that is no number reads as 0 and is raised to one round, as are 0 and negative counts.
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
    tracer::import::PosixFileSource files;
    auto artwork = tracer::import::import_vector_file(argv[1], std::nullopt, true, files, {});
    if (!artwork) {
        std::fprintf(stderr, "not opened: %s\n", artwork.error().message.c_str());
        return 1;
    }
    std::printf("imported %zu objects, rss %.0f MB, peak %.0f MB\n", artwork->objects.size(), memory_mb("VmRSS:"),
                memory_mb("VmHWM:"));
    for (int round = 1; round <= rounds; ++round) {
        const auto start = Clock::now();
        const double cpu = cpu_ms(), own = cpu_ms(RUSAGE_THREAD);
        auto scene = tracer::import::artwork_to_scene(*artwork, {}, false);
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The process figure less this thread's is the work done on other threads.
        const double used = cpu_ms() - cpu, used_here = cpu_ms(RUSAGE_THREAD) - own;
        // A failed round is reported without times, and the exit code stays 0.
        if (!scene) {
            std::printf("round %d: no scene\n", round);
            continue;
        }
        Digest digest;
        for (const tracer::SceneShape& shape : scene->shapes)
            digest.add(shape);
        // These layers enter the digest but not the printed shape count.
        for (const tracer::SceneShape& shape : scene->cut_layers)
            digest.add(shape);
        std::printf("round %d: scene %.1f ms wall, %.1f ms CPU (%.1f on this thread), %zu shapes, rss %.0f MB, peak %.0f MB, digest %016llx\n",
                    round, wall, used, used_here, scene->shapes.size(), memory_mb("VmRSS:"), memory_mb("VmHWM:"),
                    static_cast<unsigned long long>(digest.h));
    }
    return 0;
}
