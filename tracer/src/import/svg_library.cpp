#include "tracer/import/svg_library.h"

#include <dlfcn.h>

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
    void* handle = ::dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return failed(why ? why : kLibraryFile);
    }
    // glib's and gio's functions are found through the library's own dependencies.
    Library& f = out.functions;
#define KL_SVG_FIND(name)                                                                                          \
    f.name = reinterpret_cast<decltype(f.name)>(::dlsym(handle, #name));                                          \
    if (!f.name)                                                                                                   \
        return failed(std::string(kLibraryFile) + " has no " #name);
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
