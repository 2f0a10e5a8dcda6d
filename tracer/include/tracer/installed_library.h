#pragma once

// Libraries that only some files need are opened on first use rather than
// linked, so a process that never reads such a file does not map them.

#include <dlfcn.h>

#include <optional>
#include <string>

namespace tracer {

// Opens the installed library by its file name, or gives the loader's reason.
// Never closed: what it made lives until the process ends.
inline void *open_installed_library(const char *file, std::string &why) {
  void *handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char *reason = ::dlerror();
    why = reason ? reason : file;
  }
  return handle;
}

// Points `slot` at the library's function of that name, or says which one it
// lacks.
template <class F>
std::optional<std::string> find_installed_function(void *handle,
                                                   const char *file,
                                                   const char *name, F *&slot) {
  slot = reinterpret_cast<F *>(::dlsym(handle, name));
  if (!slot)
    return std::string(file) + " has no " + name;
  return std::nullopt;
}

} // namespace tracer
