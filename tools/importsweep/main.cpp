// Opens one artwork file (PDF, .ai, EPS, SVG, SVGZ) through the program's
// import and writes the scene of its objects as SVG (images embedded) and as
// PDF, for comparing their renders with a reader's render of the file itself.
//   import_sweep [--pictures] <file> <out-prefix>
// --pictures keeps a page's images as pictures instead of tracing them (the
// trace keeps two colours of each, which no render of the source shows).
// Prints one line: "ok <ms> <objects> <warnings> <transparency> <images>" (the
// count of soft masks, blend modes and alpha below 1 the scene has no room for,
// and of objects that come from images, traced or kept as pictures) or
// "refused <ms> <message>", then the warnings, one a line, each after "warning ".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "tracer/import/artwork_scene.h"
#include "tracer/import/pdf_import.h"
#include "tracer/pdf_writer.h"
#include "tracer/svg_writer.h"

using namespace tracer;
using namespace tracer::import;

namespace {

bool write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    const bool pictures = argc == 4 && std::string_view(argv[1]) == "--pictures";
    if (argc != 3 && !pictures) {
        std::fprintf(stderr, "usage: import_sweep [--pictures] <file> <out-prefix>\n");
        return 2;
    }
    const char* file = argv[argc - 2];
    const std::string prefix = argv[argc - 1];
    PosixFileSource files;
    ImportLimits limits;
    limits.trace_images = !pictures;
    limits.deadline = std::chrono::milliseconds(60'000);
    const auto start = std::chrono::steady_clock::now();
    auto art = import_vector_file(file, std::nullopt, true, files, limits);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (!art) {
        std::printf("refused %lld %s\n", static_cast<long long>(ms), art.error().message.c_str());
        return 0;
    }
    std::size_t images = 0;
    for (const ArtworkObject& object : art->objects)
        images += object.kind == ObjectKind::TracedImage || object.kind == ObjectKind::Image;
    std::printf("ok %lld %zu %zu %u %zu\n", static_cast<long long>(ms), art->objects.size(), art->warnings.size(),
                art->unkept.transparency, images);
    for (const std::string& warning : art->warnings)
        std::printf("warning %s\n", warning.c_str());
    auto scene = artwork_to_scene(*art, {}, false);
    if (!scene) {
        std::printf("empty\n");
        return 0;
    }
    if (auto svg = write_scene_svg(*scene, true); svg)
        write_file(prefix + ".svg", *svg);
    else
        std::printf("svg-refused %s\n", svg.error().message.c_str());
    if (auto pdf = write_scene_pdf(*scene, "sweep"); pdf)
        write_file(prefix + ".pdf", *pdf);
    else
        std::printf("pdf-refused %s\n", pdf.error().message.c_str());
    return 0;
}
