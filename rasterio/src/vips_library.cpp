#include "rasterio/vips_library.h"

#include "tracer/installed_library.h"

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
    std::string why;
    void* handle = tracer::open_installed_library(kLibraryFile, why);
    if (!handle)
        return fail(why);
    Library& f = out.functions;
#define KL_VIPS_FIND(name)                                                                    \
    if (auto missing = tracer::find_installed_function(handle, kLibraryFile, #name, f.name))  \
        return fail(std::move(*missing));
    KL_VIPS_FUNCTIONS(KL_VIPS_FIND)
#undef KL_VIPS_FIND
    if (f.vips_version(3) - f.vips_version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE)
        return fail(std::string(kLibraryFile) + " is of another interface version");
    if (f.vips_init("kestraline") != 0) {
        std::string said = f.vips_error_buffer();
        f.vips_error_clear();
        while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
            said.pop_back();
        return fail(said.empty() ? "it did not start" : said);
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
