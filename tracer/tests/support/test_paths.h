// Where tests find the project's sources and the shared benchmark data.
#pragma once

#include <string>

namespace tracer::testing {

inline std::string shared_dir() { return KL_SHARED_DIR; }
inline std::string source_dir() { return KL_SOURCE_DIR; }
inline std::string bench_image(const std::string& name) { return shared_dir() + "/bench/images/" + name; }

} // namespace tracer::testing
