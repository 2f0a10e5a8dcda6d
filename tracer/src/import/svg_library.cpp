#include "tracer/import/svg_library.h"

#include "tracer/installed_library.h"

#include <string>

namespace tracer::svg {
namespace {

// The name the library is installed under, of the interface the headers describe.
constexpr const char* kLibraryFile = "librsvg-2.so.2";

struct Loaded {
    Library functions;
    std::string error;
};

Loaded open_library()
{
    Loaded out;
    const auto failed = [&](std::string reason) {
        out.error = "the SVG library could not be loaded: " + std::move(reason);
        return out;
    };
    // Never closed: drawings held by the previews live as long as the process.
    std::string why;
    void* handle = tracer::open_installed_library(kLibraryFile, why);
    if (!handle)
        return failed(why);
    // glib's and gio's functions are found through the library's own dependencies.
    Library& f = out.functions;
#define KL_SVG_FIND(name)                                                                     \
    if (auto missing = tracer::find_installed_function(handle, kLibraryFile, #name, f.name))  \
        return failed(std::move(*missing));
    KL_SVG_FUNCTIONS(KL_SVG_FIND)
#undef KL_SVG_FIND
    return out;
}

const Loaded& the_library()
{
    static const Loaded loaded = open_library();
    return loaded;
}

} // namespace

Result<const Library*> load()
{
    const Loaded& l = the_library();
    if (!l.error.empty())
        return fail(l.error);
    return &l.functions;
}

const Library& loaded() { return the_library().functions; }

} // namespace tracer::svg
