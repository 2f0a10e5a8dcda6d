// Broken invariants of a trace result end the program: callers only pass ids
// taken from the same result.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tracer::scenebuild {

[[noreturn]] inline void broken(const char* what)
{
    std::fprintf(stderr, "broken trace result: %s\n", what);
    std::abort();
}

inline void require(bool condition, const char* what)
{
    if (!condition)
        broken(what);
}

} // namespace tracer::scenebuild
