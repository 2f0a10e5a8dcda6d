// Time of the built-in EPS reader against a Ghostscript run on the same file: ours
// is the whole import (the interpreter's page read into artwork, as opening the
// file does), Ghostscript converts the EPS to a PDF file, which is what the importer
// would then still have to read on that road. Prints one line per file with the
// ratio measured in this run (the goal is at least ten times faster), the
// interpreter's share of our time, and our time on the road through PDF text.
// Files: cairo EPS of the shared icon, jobs from our own EPS writer, generated
// drawings with many procedure calls, one path of 200,000 relative segments,
// 600,000 filled boxes, 20,000 boxes inside one clip, and EPS that pdftops and
// pdftocairo make from a PDF of installed documentation, where there is one, and
// Ghostscript's EPS of that PDF, of a page of shapes and of non-Latin text, and
// pdftops' level-3 EPS of that text (a CID-keyed font).
// Given a folder, the EPS and PostScript files in it are timed instead (a corpus
// made by producer_sweep.py), with the median ratio and the lowest one.
//   bench_postscript_vs_ghostscript [runs] [folder]
#include "tracer/eps_writer.h"
#include "tracer/import/file_source.h"
#include "tracer/import/pdf_import.h"
#include "tracer/layers.h"
#include "tracer/postscript/eps_import.h"
#include "rect_paths.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int run_tool(const std::vector<std::string>& argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (FILE* null = std::fopen("/dev/null", "w")) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

template <typename F>
double median_ms(int runs, F&& f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string many_paths_eps(int count)
{
    std::string s = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 600 600\n%%EndComments\n"
                    "/box { 4 dict begin /h exch def /w exch def /y exch def /x exch def\n"
                    "x y moveto w 0 rlineto 0 h rlineto w neg 0 rlineto closepath end } bind def\n";
    for (int i = 0; i < count; ++i) {
        const int x = (i * 37) % 580, y = (i * 91) % 580;
        s += std::to_string(i % 7 / 7.0).substr(0, 4) + " 0.4 0.6 setrgbcolor " + std::to_string(x) + " " +
             std::to_string(y) + " 15 12 box fill " + std::to_string(x) + " " + std::to_string(y) +
             " 8 0 360 arc stroke\n";
    }
    return s + "showpage\n";
}

// One long path of relative segments: each asks for the current point.
std::string relative_segments_eps(int count)
{
    std::string s = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 600 600\n%%EndComments\n"
                    "newpath 10 10 moveto\n";
    for (int i = 0; i < count; ++i)
        s += i % 2 ? "0.002 0.001 rlineto\n" : "0.001 0.002 rlineto\n";
    return s + "stroke showpage\n";
}

// Many small filled paths written out in full, as drawing programs export them.
std::string boxes_eps(int count)
{
    std::string s = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 600 600\n%%EndComments\n";
    s.reserve(static_cast<std::size_t>(count) * 96);
    for (int i = 0; i < count; ++i) {
        const int x = (i * 37) % 580, y = (i * 91) % 580;
        s += std::to_string(i % 7 / 7.0).substr(0, 4) + " 0.4 0.6 setrgbcolor " + std::to_string(x) + " " +
             std::to_string(y) + " moveto 15 0 rlineto 0 12 rlineto -15 0 rlineto closepath fill\n";
    }
    return s + "showpage\n%%EOF\n";
}

// Many filled boxes inside one clip of many segments, as a clip group of a
// drawing program exports it: every object is painted under the same clip.
std::string clipped_boxes_eps(int count)
{
    std::string s = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 600 600\n%%EndComments\nnewpath 580 300 moveto\n";
    for (int i = 1; i < 400; ++i) {
        const double a = 6.283185307179586 * i / 400, r = 280 + 10 * std::sin(7 * a);
        s += std::to_string(300 + r * std::cos(a)) + " " + std::to_string(300 + r * std::sin(a)) + " lineto\n";
    }
    s += "closepath clip newpath\n";
    for (int i = 0; i < count; ++i) {
        const int x = (i * 37) % 580, y = (i * 91) % 580;
        s += std::to_string(i % 7 / 7.0).substr(0, 4) + " 0.4 0.6 setrgbcolor " + std::to_string(x) + " " +
             std::to_string(y) + " moveto 15 0 rlineto 0 12 rlineto -15 0 rlineto closepath fill\n";
    }
    return s + "showpage\n";
}

// Ghostscript's EPS of a PDF.
bool ghostscript_eps(const fs::path& pdf, const fs::path& out, std::vector<std::string> options)
{
    std::vector<std::string> argv = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("-sOutputFile=" + out.string());
    argv.push_back(pdf.string());
    return run_tool(argv) == 0;
}

// The first page of the first PDF of installed documentation, if any.
std::optional<fs::path> documentation_pdf()
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it("/usr/share/doc", ec), end; it != end; it.increment(ec)) {
        if (ec)
            break;
        if (it->is_regular_file(ec) && it->path().extension() == ".pdf")
            return it->path();
    }
    return std::nullopt;
}

using tracer::testing::rect;

// A print-and-cut job from our own EPS writer: many coloured shapes, a white-ink
// layer and a cut line around each shape.
std::string layered_job_eps(int count)
{
    tracer::Scene scene;
    scene.page_size = {2000, 2000};
    std::vector<tracer::ScenePath> cuts, white;
    for (int i = 0; i < count; ++i) {
        const double x = (i * 53) % 1900, y = (i * 97) % 1900;
        tracer::SceneShape shape;
        shape.rings = {rect(x, y, x + 40, y + 30)};
        shape.fill = tracer::SceneColour::rgb(static_cast<std::uint8_t>(i * 7), 120, 200);
        scene.shapes.push_back(shape);
        white.push_back(rect(x + 2, y + 2, x + 38, y + 28));
        cuts.push_back(rect(x - 2, y - 2, x + 42, y + 32));
    }
    scene.ink_layers.push_back(*tracer::new_ink_layer(white, {}, false));
    scene.cut_layers.push_back(*tracer::new_cut_layer(tracer::kCutContour, cuts));
    return tracer::write_scene_eps_at(scene, "bench", 0).value_or("");
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char pattern[] = "/tmp/kl-eps-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path dir = pattern;

    std::vector<std::pair<std::string, fs::path>> files;
    if (argc > 2) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(argv[2], ec))
            if (const auto ext = entry.path().extension(); ext == ".eps" || ext == ".ps")
                files.emplace_back(entry.path().filename().string(), entry.path());
        std::sort(files.begin(), files.end());
    }
    if (argc <= 2) {
        const fs::path icon = fs::path(KL_SHARED_DIR) / "bench" / "images" / "gvim.svg";
        if (fs::exists(icon) && run_tool({"rsvg-convert", "-f", "eps", "-o", (dir / "gvim.eps").string(), icon.string()}) == 0)
            files.emplace_back("gvim (cairo)", dir / "gvim.eps");
        for (int count : {500, 5'000}) {
            const fs::path p = dir / ("job" + std::to_string(count) + ".eps");
            std::ofstream(p, std::ios::binary) << layered_job_eps(count);
            files.emplace_back("our writer, " + std::to_string(count) + " shapes", p);
        }
        for (int count : {2'000, 20'000}) {
            const fs::path p = dir / ("paths" + std::to_string(count) + ".eps");
            std::ofstream(p, std::ios::binary) << many_paths_eps(count);
            files.emplace_back(std::to_string(count) + " boxes and circles", p);
        }

        {
            const fs::path p = dir / "relative.eps";
            std::ofstream(p, std::ios::binary) << relative_segments_eps(200'000);
            files.emplace_back("200000 relative segments", p);
        }
        {
            const fs::path p = dir / "boxes.eps";
            std::ofstream(p, std::ios::binary) << boxes_eps(600'000);
            files.emplace_back("600000 filled boxes", p);
        }
        {
            const fs::path p = dir / "clipped.eps";
            std::ofstream(p, std::ios::binary) << clipped_boxes_eps(20'000);
            files.emplace_back("20000 boxes in one clip", p);
        }
        if (const auto pdf = documentation_pdf()) {
            for (const char* tool : {"pdftops", "pdftocairo"}) {
                const fs::path p = dir / (std::string(tool) + ".eps");
                if (run_tool({tool, "-eps", "-f", "1", "-l", "1", pdf->string(), p.string()}) == 0)
                    files.emplace_back(std::string("documentation, ") + tool, p);
            }
            if (const fs::path p = dir / "eps2write.eps";
                ghostscript_eps(*pdf, p, {"-dFirstPage=1", "-dLastPage=1"}))
                files.emplace_back("documentation, eps2write", p);
        }
        // Ghostscript's EPS of a page of many shapes: its prolog reads the page as PDF.
        if (const fs::path pdf = dir / "paths2000.pdf", p = dir / "paths2000-gs.eps";
            run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=pdfwrite",
                      "-sOutputFile=" + pdf.string(), (dir / "paths2000.eps").string()}) == 0 &&
            ghostscript_eps(pdf, p, {}))
            files.emplace_back("2000 shapes, eps2write", p);

        // Ghostscript's EPS of non-Latin text: its glyphs become fax-coded pictures.
        {
            const fs::path svg = dir / "text.svg", pdf = dir / "text.pdf", p = dir / "text-gs.eps";
            std::ofstream(svg, std::ios::binary)
                << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"400\">"
                   "<text x=\"10\" y=\"40\" font-family=\"DejaVu Sans\" font-size=\"14\">Latin first, then</text>"
                   "<text x=\"10\" y=\"80\" font-family=\"DejaVu Sans\" font-size=\"14\">"
                   "Привет, мир! Ωμέγα Съешь же ещё этих булок</text></svg>";
            if (run_tool({"rsvg-convert", "-f", "pdf", "-o", pdf.string(), svg.string()}) == 0 && ghostscript_eps(pdf, p, {}))
                files.emplace_back("non-Latin text, eps2write", p);
            // The same text from pdftops at level 3: a CID-keyed font of TrueType outlines.
            if (const fs::path cid = dir / "text-cid.eps";
                fs::exists(pdf) && run_tool({"pdftops", "-level3", "-eps", pdf.string(), cid.string()}) == 0)
                files.emplace_back("non-Latin text, pdftops L3", cid);
        }
    }

    std::printf("%-28s %12s %12s %8s %16s %14s\n", "file", "ours (ms)", "gs (ms)", "ratio", "interpret (ms)",
                "as text (ms)");
    tracer::import::PosixFileSource sources;
    std::vector<double> ratios;
    for (const auto& [label, path] : files) {
        const std::string bytes = read_file(path);
        bool ok = true;
        const double ours = median_ms(runs, [&] {
            ok = ok && tracer::import::import_eps_bytes(bytes, std::nullopt, true, sources).has_value();
        });
        // As the import runs it: the page's content kept as operations where it can be.
        const double interpret = median_ms(runs, [&] {
            ok = ok && tracer::postscript::interpret_eps(bytes, {}, tracer::postscript::EpsContent::operations).has_value();
        });
        // The page written as PDF text and read back, with the PDF kept at once: the
        // road every page took before the painted operations were handed over.
        const double as_text = median_ms(runs, [&] {
            auto page = tracer::postscript::interpret_eps(bytes, {}, tracer::postscript::EpsContent::text);
            ok = ok && page &&
                 tracer::import::import_pdf_page(page->document.qpdf(), tracer::import::ArtworkKind::Eps, {}, &sources) &&
                 page->document.write_bytes(tracer::postscript::PdfDocument::Streams::as_they_are);
        });
        const double theirs = median_ms(runs, [&] {
            ok = ok && run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=pdfwrite",
                                 "-sOutputFile=" + (dir / "gs.pdf").string(), path.string()}) == 0;
        });
        std::printf("%-28s %12.2f %12.2f %7.1fx %16.2f %14.2f%s\n", label.c_str(), ours, theirs, theirs / ours,
                    interpret, as_text, ok ? "" : "  (a run failed)");
        ratios.push_back(theirs / ours);
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        std::printf("median ratio %.1fx, lowest %.1fx, over %zu files\n", ratios[ratios.size() / 2], ratios.front(),
                    ratios.size());
    }
    fs::remove_all(dir);
    return 0;
}
