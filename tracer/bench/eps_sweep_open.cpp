// One file of the EPS corpus sweep (bench/eps_sweep.py runs it once per file, in
// its own process, so that a crash or a hang is seen as that and not as the
// sweep's end). Opens the file as the program does, renders the page the import
// keeps and the artwork written from its objects, and the file itself, with
// Ghostscript at one resolution, and prints one line:
//   refused <TAB> message <TAB> whether Ghostscript reads it ("gs reads" or "gs fails")
//   opened <TAB> page share <TAB> artwork share <TAB> objects <TAB> size note <TAB> warnings <TAB> spot names
// where a share is the part of the pixels that match nothing near them in
// Ghostscript's render (1 when a render failed or the sizes differ).
//   bench_eps_sweep_open file.eps scratch-folder [dpi]
// (without a resolution the page is rendered about 300 pixels on its longer side,
// at 100 to 288 per inch).
#include "peer_kit.h"
#include "tracer/import/file_source.h"
#include "tracer/import/pdf_import.h"
#include "tracer/import/prepared.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using peer::differing_share;

std::string one_line(std::string s)
{
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::replace(s.begin(), s.end(), '\t', ' ');
    return s;
}

// The file as Ghostscript is given it: without its %%HiResBoundingBox line (it crops
// to that box, the import to the plain one), and with the page the import used as
// its box when it gives none (a document that names only its medium).
std::string with_plain_box_only(std::string eps, const tracer::PageSize& page)
{
    if (eps.find("%%BoundingBox:") == std::string::npos && eps.find("%%HiResBoundingBox:") == std::string::npos &&
        eps.find('\n') != std::string::npos)
        eps.insert(eps.find('\n') + 1, "%%BoundingBox: 0 0 " + std::to_string(std::lround(page.width * 0.75)) + " " +
                                            std::to_string(std::lround(page.height * 0.75)) + "\n");
    // A PostScript document is opened on its bounding box as EPS is; Ghostscript
    // crops to that box only for a file that says it is EPS.
    if (eps.starts_with("%!PS-Adobe-") && eps.find("EPSF") > eps.find('\n'))
        eps.replace(0, eps.find('\n'), "%!PS-Adobe-3.0 EPSF-3.0");
    const std::size_t at = eps.find("%%HiResBoundingBox:");
    if (at != std::string::npos && eps.find('\n', at) != std::string::npos)
        eps.erase(at, eps.find('\n', at) + 1 - at);
    return eps;
}

// Rendered by the same program as the file itself, so that two rasterisers'
// ways with thin lines and edges are not counted as differences.
peer::Image render(const fs::path& input, const fs::path& ppm, const std::string& dpi, bool crop_to_box)
{
    std::vector<std::string> argv{"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-r" + dpi, "-dGraphicsAlphaBits=4",
                                  "-dTextAlphaBits=4", "-dLastPage=1", "-sDEVICE=ppmraw", "-sOutputFile=" + ppm.string()};
    if (crop_to_box) // a document's own page size would undo the crop
        argv.insert(argv.end(), {"-dEPSCrop", "-c", "/setpagedevice {pop} bind def", "-f"});
    argv.push_back(input.string());
    if (peer::run_quiet(argv) != 0)
        return {};
    return peer::read_pnm(ppm);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s file.eps scratch-folder [dpi]\n", argv[0]);
        return 2;
    }
    const fs::path input = argv[1], dir = argv[2];
    fs::create_directories(dir);
    const std::string bytes = peer::read_file(input);

    tracer::import::PosixFileSource sources;
    auto art = tracer::import::import_eps_bytes(bytes, std::nullopt, true, sources);
    if (!art) {
        // A file that Ghostscript cannot read either is a damaged file, not a gap of ours.
        peer::write_file(dir / "gs-input.eps", bytes);
        const bool theirs = !render(dir / "gs-input.eps", dir / "gs.ppm", "72", true).empty();
        std::printf("refused\t%s\t%s\n", one_line(art.error().message).c_str(), theirs ? "gs reads" : "gs fails");
        return 0;
    }

    // Small icons are rendered larger, so that a pixel of difference is not a share of percent.
    std::string dpi = argc > 3 ? argv[3] : "";
    if (dpi.empty()) {
        const double longest = std::max(art->page_size.width, art->page_size.height) / 96.0; // inches
        // Pages of text at no less than 100 per inch, where the two ways of drawing small glyphs agree.
        dpi = std::to_string(static_cast<int>(std::clamp(300.0 / std::max(longest, 1e-3), 100.0, 288.0)));
    }
    peer::write_file(dir / "gs-input.eps", with_plain_box_only(bytes, art->page_size));
    const peer::Image theirs = render(dir / "gs-input.eps", dir / "gs.ppm", dpi, true);

    std::string size_note = "-";
    auto share_of = [&](const std::string& pdf, const char* name) {
        peer::write_file(dir / (std::string(name) + ".pdf"), pdf);
        const peer::Image ours = render(dir / (std::string(name) + ".pdf"), dir / (std::string(name) + ".ppm"), dpi, false);
        if (ours.empty() || theirs.empty())
            return 1.0;
        if (std::abs(ours.width - theirs.width) > 2 || std::abs(ours.height - theirs.height) > 2) {
            size_note = std::to_string(ours.width) + "x" + std::to_string(ours.height) + "/" +
                        std::to_string(theirs.width) + "x" + std::to_string(theirs.height);
            return 1.0;
        }
        return differing_share(ours, theirs);
    };

    double page_share = 1.0, artwork_share = 1.0;
    if (auto page = art->source_pdf.get())
        page_share = share_of(*page, "page");
    if (auto prepared = tracer::import::save_prepared_pdf(*art, {}, {}, std::nullopt, art->page_size, "sweep"))
        artwork_share = share_of(*prepared, "artwork");

    std::string warnings;
    for (const auto& w : art->warnings)
        warnings += (warnings.empty() ? "" : " | ") + one_line(w);
    std::string spots;
    for (const auto& name : art->spot_colours)
        spots += (spots.empty() ? "" : ",") + one_line(name);
    std::printf("opened\t%.5f\t%.5f\t%zu\t%s\t%s\t%s\n", page_share, artwork_share, art->objects.size(),
                size_note.c_str(), warnings.c_str(), spots.c_str());
    return 0;
}
