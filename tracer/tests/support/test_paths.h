// Where tests find the project's sources and the shared benchmark data.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tracer::testing {

// True where a missing shared data folder must fail the real-image checks instead
// of skipping them: on CI (the variable CI set and not "0" or "false").
inline bool shared_data_required()
{
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

inline std::string shared_dir() { return KL_SHARED_DIR; }
inline std::string source_dir() { return KL_SOURCE_DIR; }
inline std::string bench_image(const std::string& name) { return shared_dir() + "/bench/images/" + name; }
// The committed sample EPS artwork of the nest samples; the program reads its
// copy beside itself.
inline std::string nest_samples_source() { return source_dir() + "/tracer/data/nest_samples"; }

} // namespace tracer::testing

// Inside a test: skips it when `path` (shared benchmark data) is missing, or fails
// it on CI, where a silent skip would hide that the checks never ran.
#define KL_NEED_SHARED_DATA(path)                                                                   \
    do {                                                                                            \
        if (!std::filesystem::exists(path)) {                                                       \
            if (::tracer::testing::shared_data_required())                                          \
                FAIL() << "the shared benchmark data is missing at " << (path) << " (CI is set)";  \
            GTEST_SKIP() << "no shared benchmark data at " << (path);                               \
        }                                                                                           \
    } while (false)
