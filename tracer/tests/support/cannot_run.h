// What a check does when this machine cannot run it: skipped on a developer's
// machine, failed on CI (the variable CI set and not "0" or "false"), where every
// reader and data folder is installed and a silent skip would hide that the check
// never ran. Skips that are right everywhere (a check root cannot make, a font the
// machine lacks) stay plain GTEST_SKIP.
#pragma once

#include <cstdlib>
#include <string>

namespace tracer::testing {

inline bool checks_must_run()
{
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

} // namespace tracer::testing

// Inside a test or its SetUp: skips it, or fails it on CI, saying why it cannot run.
#define KL_CANNOT_RUN(why)                                                                          \
    do {                                                                                            \
        if (::tracer::testing::checks_must_run())                                                   \
            FAIL() << why << " (CI is set, so the check must run)";                                \
        GTEST_SKIP() << why;                                                                        \
    } while (false)
