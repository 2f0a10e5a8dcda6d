// Runs body(part) for parts 0 .. parts - 1, spread over up to `workers`
// threads with the last part on the calling thread. Callers give every part
// its own output and combine the parts in order afterwards, so the result does
// not depend on the thread count. When no thread can be started the part runs
// on the caller; the first exception of a part is rethrown once all are done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace tracer {

template <typename F>
void run_parts(std::size_t parts, std::uint64_t workers, F&& body)
{
    if (parts <= 1 || workers <= 1) {
        for (std::size_t p = 0; p < parts; ++p)
            body(p);
        return;
    }
    std::vector<std::exception_ptr> failures(parts);
    std::vector<std::thread> threads;
    std::vector<std::size_t> on_caller;
    threads.reserve(parts);
    const auto run = [&](std::size_t p) {
        try {
            body(p);
        } catch (...) {
            failures[p] = std::current_exception();
        }
    };
    for (std::size_t p = 0; p + 1 < parts; ++p) {
        try {
            threads.emplace_back(run, p);
        } catch (...) {
            on_caller.push_back(p);
        }
    }
    on_caller.push_back(parts - 1);
    for (const std::size_t p : on_caller)
        run(p);
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& f : failures)
        if (f)
            std::rethrow_exception(f);
}

} // namespace tracer
