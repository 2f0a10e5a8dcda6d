#include "rasterio/vips_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace kl::vips {
namespace {

// The name the library is installed under: its interface version, which
// the headers we were built with describe (checked again once it is open).
constexpr const char* kLibraryFile = "libvips.so.42";

struct Loaded {
    Library functions;
    std::string error;
};

Loaded open_library()
{
    Loaded out;
    const auto fail = [&](std::string reason) {
        out.error = "the image library could not be loaded: " + std::move(reason);
        return out;
    };
    // Never closed: images and the library's threads live until the process ends.
    void* handle = ::dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return fail(why ? why : kLibraryFile);
    }
    Library& f = out.functions;
#define KL_VIPS_FIND(name)                                                                                         \
    f.name = reinterpret_cast<decltype(f.name)>(::dlsym(handle, #name));                                          \
    if (!f.name)                                                                                                   \
        return fail(std::string(kLibraryFile) + " has no " #name);
    KL_VIPS_FUNCTIONS(KL_VIPS_FIND)
#undef KL_VIPS_FIND
    if (f.vips_version(3) - f.vips_version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE)
        return fail(std::string(kLibraryFile) + " is of another interface version");
    if (f.vips_init("kestraline") != 0) {
        std::string why = f.vips_error_buffer();
        f.vips_error_clear();
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        return fail(why.empty() ? "it did not start" : why);
    }
    return out;
}

const Loaded& the_library()
{
    static const Loaded loaded = open_library();
    return loaded;
}

} // namespace

tracer::Result<const Library*> load()
{
    const Loaded& l = the_library();
    if (!l.error.empty())
        return tracer::fail(l.error);
    return &l.functions;
}

const Library& loaded() { return the_library().functions; }

} // namespace kl::vips
