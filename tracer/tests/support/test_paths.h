// Where tests find the project's sources and the shared benchmark data.
#pragma once

#include <filesystem>
#include <string>

#include "cannot_run.h"

namespace tracer::testing {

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
        if (!std::filesystem::exists(path))                                                         \
            KL_CANNOT_RUN("no shared benchmark data at " << (path));                                \
    } while (false)
