// Opens one artwork file (PDF, .ai, EPS, SVG, SVGZ) through the program's
// import and writes the scene of its objects as SVG (images embedded) and as
// PDF, for comparing their renders with a reader's render of the file itself.
//   import_sweep [--pictures] <file> <out-prefix>
// --pictures is taken for older sweep scripts: a page's images are always
// kept as pictures.
//   import_sweep --objects <file> <out-prefix>
// --objects also lists every object (kind, paint, flags, colours, box in px)
// and writes the prepared PDF the program saves for it (<out-prefix>.prepared.pdf),
// for checking spot plates and what prints against a reader.
// Prints one line: "ok <ms> <objects> <warnings> <transparency> <images>" (the
// count of soft masks, blend modes and alpha below 1 the scene has no room for,
// and of objects that come from images) or
// "refused <ms> <message>", then the warnings, one a line, each after "warning ".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include "tracer/import/artwork_scene.h"
#include "tracer/import/pdf_import.h"
#include "tracer/import/prepared.h"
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

std::string colour_text(const ObjectColour& colour)
{
    if (!colour)
        return "none";
    char text[160];
    if (const auto* rgb = std::get_if<RgbColour>(&*colour))
        std::snprintf(text, sizeof text, "rgb(%d,%d,%d)", rgb->red, rgb->green, rgb->blue);
    else if (const auto* cmyk = std::get_if<CmykColour>(&*colour))
        std::snprintf(text, sizeof text, "cmyk(%.3g,%.3g,%.3g,%.3g)", cmyk->c, cmyk->m, cmyk->y, cmyk->k);
    else {
        const auto& spot = std::get<ArtworkSpot>(*colour);
        std::snprintf(text, sizeof text, "spot(%s@%.3g=cmyk(%.3g,%.3g,%.3g,%.3g))", spot.name.c_str(), spot.tint,
                      spot.cmyk[0], spot.cmyk[1], spot.cmyk[2], spot.cmyk[3]);
    }
    return text;
}

void list_objects(const ImportedArtwork& art)
{
    std::printf("page %.2f %.2f rotation %d annotations %u spots", art.page_size.width, art.page_size.height,
                art.rotation, art.annotations);
    for (const std::string& spot : art.spot_colours)
        std::printf(" [%s]", spot.c_str());
    std::printf("\n");
    for (std::size_t i = 0; i < art.objects.size(); ++i) {
        const ArtworkObject& o = art.objects[i];
        std::printf("object %zu kind %d paint %d%s%s%s%s fill %s stroke %s width %.3g", i, static_cast<int>(o.kind),
                    static_cast<int>(o.paint), o.removed ? " removed" : "", o.non_printing ? " non-printing" : "",
                    o.always_removed ? " always-removed" : "", o.cut_line ? " cut-line" : "",
                    colour_text(o.fill).c_str(), colour_text(o.stroke).c_str(), o.stroke_width);
        if (o.bounds)
            std::printf(" box %.2f %.2f %.2f %.2f", o.bounds->min.x, o.bounds->min.y, o.bounds->max.x, o.bounds->max.y);
        std::printf(" clips %zu\n", o.clips.size());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool pictures = argc == 4 && std::string_view(argv[1]) == "--pictures";
    const bool objects = argc == 4 && std::string_view(argv[1]) == "--objects";
    if (argc != 3 && !pictures && !objects) {
        std::fprintf(stderr, "usage: import_sweep [--pictures | --objects] <file> <out-prefix>\n");
        return 2;
    }
    const char* file = argv[argc - 2];
    const std::string prefix = argv[argc - 1];
    PosixFileSource files;
    ImportLimits limits;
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
    if (objects) {
        list_objects(*art);
        auto prepared = save_prepared_pdf(*art, {}, {}, art->trim_box, art->page_size, "sweep");
        if (prepared)
            write_file(prefix + ".prepared.pdf", *prepared);
        else
            std::printf("prepared-refused %s\n", prepared.error().message.c_str());
    }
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
