// File names that differ by platform, kept in one place. On this platform the
// runtime is a shared object; the graphics provider library has no Linux build, so
// its preload only finds something when a package provides a file of that name.
#pragma once

namespace tessaval {

inline constexpr const char* kRuntimeLibraryName = "libonnxruntime.so.1";
inline constexpr const char* kDirectMlLibraryName = "libdirectml.so";

} // namespace tessaval
