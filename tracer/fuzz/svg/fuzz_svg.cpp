// Runs generated and mutated SVG drawings through the SVG import (the renderer,
// the page it makes and the PDF reader behind it) under AddressSanitizer and
// UBSan. Drawings are built from elements, attributes and values at the edges of
// their ranges: nested groups and uses, clip paths, gradients, transforms, text,
// references to files and to themselves. Any crash or sanitizer report is a bug;
// an error sentence is an expected result. The renderer runs in a child process
// of the import; what a sanitizer reports there shows in the driver's output.
#include "tracer/import/pdf_import.h"

#include "fuzz_support.h"

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tracer;
using namespace tracer::import;

// The renderer's font and drawing libraries keep process-wide caches that they
// never free; those are not leaks of the import.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\n";
}

namespace {

const char* const kElements[] = {"rect", "circle", "ellipse", "path", "polygon", "polyline", "line",
                                 "g",    "use",    "text",    "image", "clipPath", "linearGradient",
                                 "radialGradient", "pattern", "mask", "symbol", "defs", "switch", "a"};
const char* const kAttributes[] = {"x", "y", "width", "height", "r", "rx", "cx", "cy", "d", "points",
                                   "transform", "fill", "stroke", "stroke-width", "clip-path", "href",
                                   "xlink:href", "id", "opacity", "style", "viewBox", "offset", "stop-color",
                                   "font-size", "mask", "fill-rule", "stroke-dasharray", "gradientTransform"};
const char* const kValues[] = {"0", "1", "-1", "10", "1e30", "-1e30", "nan", "50%", "100000000",
                               "#ff0000", "red", "none", "url(#a)", "url(#b)", "#a", "#b", "art.png",
                               "../outside.svg", "/etc/passwd", "data:image/png;base64,iVBORw0KGgo=",
                               "M0 0 L10 10 Z", "M0 0 C1 2 3 4 5 6 A5 5 0 1 1 20 20 z", "m1e308 0 l-1e308 0",
                               "rotate(45) scale(1e10)", "matrix(0 0 0 0 0 0)", "translate(-1e30)",
                               "0,0 10,0 10,10", "fill:blue;stroke:green", "1 2 3", "evenodd", "Helvetica"};

std::string element(std::mt19937_64& rng, int depth)
{
    const std::string name = kElements[rng() % std::size(kElements)];
    std::string out = "<" + name;
    if (rng() % 3 == 0)
        out += std::string(" id=\"") + (rng() % 2 ? "a" : "b") + "\"";
    for (int i = 0, n = int(rng() % 6); i < n; ++i)
        out += std::string(" ") + kAttributes[rng() % std::size(kAttributes)] + "=\"" +
               kValues[rng() % std::size(kValues)] + "\"";
    if (depth > 4 || rng() % 3 == 0)
        return out + "/>";
    out += ">";
    for (int i = 0, n = int(rng() % 4); i < n; ++i)
        out += name == "text" && rng() % 2 ? std::string("words &amp; more") : element(rng, depth + 1);
    return out + "</" + name + ">";
}

std::string drawing(std::mt19937_64& rng)
{
    std::string out = rng() % 4 == 0 ? "<?xml version=\"1.0\"?>\n" : "";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    if (rng() % 4)
        out += std::string(" width=\"") + kValues[rng() % std::size(kValues)] + "\" height=\"100\"";
    if (rng() % 2)
        out += " viewBox=\"0 0 100 100\"";
    out += ">";
    for (int i = 0, n = int(rng() % 8) + 1; i < n; ++i)
        out += element(rng, 0);
    return out + "</svg>";
}

// Files the drawing may refer to, served from memory; nothing else exists.
class MemoryFiles final : public FileSource {
public:
    std::map<std::string, std::string> files;
    Result<std::string> read_file(const std::string& path, std::size_t max_bytes) override
    {
        const auto it = files.find(path);
        if (it == files.end())
            return fail("the file \"" + path + "\" can't be opened (No such file or directory)");
        if (it->second.size() > max_bytes)
            return fail("the file \"" + path + "\" is too large to import");
        return it->second;
    }
};

} // namespace

int main(int argc, char** argv)
{
    kl_fuzz::Arguments args = kl_fuzz::parse_arguments(argc, argv);
    kl_fuzz::keep_failing_inputs("fuzz_svg", args.seed);
    std::vector<std::string>& corpus = args.corpus;
    std::mt19937_64 rng(args.seed);
    MemoryFiles files;
    files.files["/art/art.png"] = std::string("\x89PNG\r\n\x1a\n", 8) + "not really";
    ImportLimits limits;
    limits.deadline = std::chrono::milliseconds(2000);
    limits.max_operators = 200000;
    const auto end = kl_fuzz::deadline_after(args.seconds);
    unsigned long long runs = 0, imported = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::string svg = rng() % 3 == 0 && !corpus.empty() ? corpus[rng() % corpus.size()] : drawing(rng);
        if (rng() % 2 == 0)
            svg = kl_fuzz::mutate(rng, std::move(svg), corpus);
        kl_fuzz::running(svg);
        const auto result = import_svg_bytes(svg, "/art/drawing.svg", limits, {}, &files);
        if (result) {
            ++imported;
            if (corpus.size() < 200)
                corpus.push_back(svg);
        } else if (result.error().message.empty()) {
            kl_fuzz::fail("an SVG import failed without a sentence");
        }
        ++runs;
    }
    kl_fuzz::finished();
    std::printf("%llu drawings, %llu imported\n", runs, imported);
    return 0;
}
