// Tracing side by side with its peers, in one run, and a developer tool.
//
//   bench_trace_bench            makes a set of small logos, text and line art
//                                (SVGs rendered with rsvg-convert, text set by
//                                ImageMagick, 18 to 400 px, with and without
//                                transparency, one JPEG), adds the bench icons
//                                (as they are and enlarged to 4000 px),
//                                gvim.svg at 4000 px (PNG, baseline and
//                                progressive JPEG) and line art at 2000 and
//                                4000 px, what customers send (scanned-looking
//                                logos, grey hairline grids, pixel art, photo-like
//                                shading, 12-14 px text in diagrams), and
//                                traces every input as a whole
//                                process with our program and with the two npm
//                                tracers (@neplex/vectorizer, Poster preset, and
//                                imagetracerjs, its defaults): time, ratio to
//                                the first, render-back PSNR, paths, and the
//                                share of our time spent decoding and in the
//                                alpha analysis. The bench icons are also traced
//                                bilevel against potrace.
//   bench_trace_bench only TEXT [trace flags]
//                                the same on the inputs whose name holds TEXT,
//                                our trace with the flags given (--editable: the
//                                other output style).
//   bench_trace_bench trace IN OUT.svg [--colours N] [--noise N] [--smoothing X]
//                                [--tolerance X] [--corners X] [--seamless | --editable]
//                                traces one image as the program does with the
//                                window's default settings (seamless shapes unless
//                                --editable, the other output style; decoded
//                                by the document's raster decoder, the alpha
//                                analysis when it has alpha) and prints the
//                                time of every stage.
//   bench_trace_bench stop IN [--runs N] [trace flags]
//                                traces IN once, then N times (12 unless
//                                given) stopped at moments spread over that
//                                time: how long each stop takes to answer.
//
// Render-back PSNR: the SVG rendered with rsvg-convert at the source size on
// white, against the source flattened on white. Whole-process times are the
// best of 5 runs for every tool: on this kind of virtual machine the first
// process to touch memory freed a while ago pays for the host handing it back
// (a 16 MP trace: 320 ms cold, 180 ms warm), which says nothing about either
// tracer; our decode and alpha share is the median of our 5. Our trace runs
// with TRACE_THREADS (8 unless set). Inputs and outputs go to trace_bench_data/ beside this program.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "document/tracing.h"
#include "rasterio/raster_decode.h"
#include "peer_kit.h"
#include "test_paths.h"
#include "tracer/alpha.h"
#include "tracer/trace.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tracer::RgbaRaster;
using tracer::RgbRaster;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs a program without a shell; its standard output is returned when asked for.
std::optional<std::string> run(std::vector<std::string> args, bool capture = false)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        if (pipe(pipe_fds) != 0)
            return std::nullopt;
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::string out;
    if (capture) {
        close(pipe_fds[1]);
        char buffer[4096];
        for (ssize_t n; spawned == 0 && (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, std::size_t(n));
        close(pipe_fds[0]);
    }
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

// An image file as the program opens it: the document's decoder, 8-bit RGBA.
tracer::Result<RgbaRaster> decode_file(const fs::path& path)
{
    auto image = TRY(kl::RasterImage::open(path));
    TRY(image.decode());
    return image.take_rgba();
}

RgbRaster bilevel(const RgbRaster& in)
{
    RgbRaster out = in;
    for (std::size_t p = 0; p < in.pixel_count(); ++p) {
        const std::uint8_t* c = in.data.data() + 3 * p;
        const std::uint8_t v = (c[0] * 299 + c[1] * 587 + c[2] * 114) / 1000 < 128 ? 0 : 255;
        std::fill_n(out.data.data() + 3 * p, 3, v);
    }
    return out;
}

// Black pixels of a bilevel image as a binary PBM for potrace.
void write_pbm(const fs::path& path, const RgbRaster& in)
{
    const std::string header = "P4\n" + std::to_string(in.width) + " " + std::to_string(in.height) + "\n";
    const std::size_t stride = (in.width + 7) / 8;
    std::vector<std::uint8_t> bits(stride * in.height);
    for (std::size_t y = 0; y < in.height; ++y)
        for (std::size_t x = 0; x < in.width; ++x)
            if (in.data[3 * (y * in.width + x)] == 0)
                bits[y * stride + x / 8] |= std::uint8_t(0x80 >> (x % 8));
    std::ofstream out(path, std::ios::binary);
    out << header;
    out.write(reinterpret_cast<const char*>(bits.data()), std::streamsize(bits.size()));
}

std::optional<double> render_psnr(const fs::path& svg, const RgbRaster& source, const fs::path& scratch)
{
    if (!run({"rsvg-convert", "-w", std::to_string(source.width), "-h", std::to_string(source.height),
              "-b", "white", "-o", scratch.string(), svg.string()}))
        return std::nullopt;
    const auto rendered = peer::read_png(scratch);
    if (!rendered || rendered->width != source.width || rendered->height != source.height)
        return std::nullopt;
    const RgbRaster flat = peer::on_white(*rendered);
    double sum = 0.0;
    for (std::size_t i = 0; i < flat.data.size(); ++i) {
        const double d = double(flat.data[i]) - double(source.data[i]);
        sum += d * d;
    }
    const double mse = sum / double(flat.data.size());
    return mse == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::size_t count_paths(const fs::path& svg)
{
    std::ifstream in(svg);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t n = 0;
    for (std::size_t pos = 0; (pos = text.find("<path", pos)) != std::string::npos; pos += 5)
        ++n;
    return n;
}

struct Measure {
    double ms = 0.0;
    double psnr = 0.0;
    std::size_t paths = 0;
    double decode_share = NAN; // ours only: decoding and alpha analysis, as a part of the whole
};

// A timed process: the best of its runs, and what every run printed (the
// best run's first), so the stage times read from them belong to the times shown.
struct Timed {
    double ms = INFINITY;
    std::vector<std::string> outputs;
};

// Times `args` as a whole process, best of `runs`.
std::optional<Timed> timed_process(const std::vector<std::string>& args, int runs)
{
    Timed timed;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        auto out = run(args, true);
        const double ms = ms_since(start);
        if (!out)
            return std::nullopt;
        timed.outputs.push_back(std::move(*out));
        if (ms < timed.ms) {
            timed.ms = ms;
            std::swap(timed.outputs.front(), timed.outputs.back());
        }
    }
    return timed;
}

// The number after `key` in `text`, as our trace tool prints it.
double number_after(const std::string& text, std::string_view key)
{
    const auto at = text.find(key);
    double v = NAN;
    if (at != std::string::npos)
        std::from_chars(text.data() + at + key.size(), text.data() + text.size(), v);
    return v;
}

std::optional<Measure> measure(const std::vector<std::string>& args, const fs::path& svg, const RgbRaster& source,
                               const fs::path& scratch, int runs)
{
    const auto timed = timed_process(args, runs);
    if (!timed)
        return std::nullopt;
    Measure m;
    m.ms = timed->ms;
    const auto psnr = render_psnr(svg, source, scratch);
    if (!psnr)
        return std::nullopt;
    m.psnr = *psnr;
    m.paths = count_paths(svg);
    // The share is the median of the runs': a single process's swings with
    // the host's memory speed, a stage at a time.
    std::vector<double> shares;
    for (const std::string& out : timed->outputs) {
        const double decode = number_after(out, "decode "), alpha = number_after(out, "alpha analysis ");
        const double total = number_after(out, "in-process total ");
        if (std::isfinite(decode) && std::isfinite(alpha) && total > 0)
            shares.push_back((decode + alpha) / total);
    }
    if (!shares.empty()) {
        std::ranges::nth_element(shares, shares.begin() + std::ptrdiff_t(shares.size() / 2));
        m.decode_share = shares[shares.size() / 2];
    }
    return m;
}

// Small SVG sources of the kinds of artwork that sign shops trace.
std::string spiral_svg()
{
    std::string d = "M24 24";
    for (int i = 1; i <= 120; ++i) {
        const double t = i * 0.16, r = 1.0 + 1.45 * t;
        d += " L" + std::to_string(24 + r * std::cos(t)).substr(0, 6) + " " + std::to_string(24 + r * std::sin(t)).substr(0, 6);
    }
    return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48"><path d=")" + d +
           R"(" fill="none" stroke="#d01c1c" stroke-width="2.2" stroke-linecap="round"/></svg>)";
}

constexpr const char* kSignature =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 225 79"><g fill="none" stroke="#111" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M12 58 C 22 8, 44 6, 34 50 S 52 72, 60 40 S 82 18, 86 50 S 102 66, 110 36 C 114 24, 122 62, 132 50 S 150 28, 160 46 S 182 62, 192 28"/>)"
    R"(<path d="M18 68 C 80 60, 150 62, 210 64"/><path d="M150 20 l4 -6"/></g></svg>)";

constexpr const char* kLineArt =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 161 161"><rect width="161" height="161" fill="#fff"/>)"
    R"(<g fill="none" stroke="#000" stroke-width="2"><path d="M40 60 h70 v50 a20 20 0 0 1 -20 20 h-30 a20 20 0 0 1 -20 -20 z"/>)"
    R"(<path d="M110 70 a14 14 0 0 1 0 30"/><path d="M55 50 q5 -10 0 -20 M75 50 q5 -10 0 -20 M95 50 q5 -10 0 -20"/>)"
    R"(<path d="M25 140 h110"/><circle cx="130" cy="30" r="12"/></g></svg>)";

constexpr const char* kLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 129"><circle cx="62" cy="64" r="50" fill="#d62828"/>)"
    R"(<path d="M62 26 L72 54 L102 54 L78 72 L87 100 L62 83 L37 100 L46 72 L22 54 L52 54 Z" fill="#fff"/>)"
    R"(<text x="122" y="62" font-family="DejaVu Sans" font-weight="bold" font-size="32" fill="#003049">Kestrel</text>)"
    R"(<text x="123" y="94" font-family="DejaVu Sans" font-size="19" fill="#f77f00">signs &amp; print</text></svg>)";

constexpr const char* kBadge =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><rect width="100" height="100" fill="#fff"/>)"
    R"(<rect x="6" y="6" width="88" height="88" rx="16" fill="#2a9d8f"/><circle cx="50" cy="42" r="22" fill="#e9c46a"/>)"
    R"(<text x="50" y="86" text-anchor="middle" font-family="DejaVu Sans" font-weight="bold" font-size="18" fill="#fff">SALE</text></svg>)";

// Thin strokes, small labels and hatching: 0.75 units wide, so 1.5 px at 2000
// px and 3 px at 4000 px.
std::string plan_svg()
{
    std::string s = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 1000"><g fill="none" stroke="#1b1b1b" stroke-width="0.75">)"
                    R"(<rect x="60" y="60" width="880" height="880"/><path d="M60 420 H600 V940 M600 60 V300 M600 300 H940"/>)"
                    R"(<circle cx="300" cy="240" r="120"/><path d="M700 420 l200 200 M700 520 l120 120"/>)";
    for (int i = 0; i < 12; ++i)
        s += "<path d=\"M" + std::to_string(640 + 25 * i) + " 700 v200\" stroke=\"#2060c0\"/>";
    s += R"(</g><g font-family="DejaVu Sans" font-size="22" fill="#1b1b1b"><text x="90" y="470">Workshop 24 m²</text>)"
         R"(<text x="640" y="360">Store</text><text x="90" y="900">Scale 1:50</text></g></svg>)";
    return s;
}

// Construction lines: rules 1 px wide of one or two greys (and one blue) on
// white, under and beside dark artwork and labels.
std::string grid_svg(int kind)
{
    std::string s;
    const auto rules = [&](int w, int h, int step, int offset, const char* colour) {
        s += std::string(R"(<g stroke=")") + colour + R"(" stroke-width="1" shape-rendering="crispEdges"><path d=")";
        for (int y = offset; y < h; y += step)
            s += "M0 " + std::to_string(y) + ".5H" + std::to_string(w);
        for (int x = offset; x < w; x += step)
            s += "M" + std::to_string(x) + ".5 0V" + std::to_string(h);
        s += R"("/></g>)";
    };
    if (kind == 0) {
        s = R"(<svg xmlns="http://www.w3.org/2000/svg" width="600" height="400"><rect width="600" height="400" fill="#fff"/>)";
        rules(600, 400, 80, 40, "#999");
        s += R"(<g fill="none" stroke="#000" stroke-width="3"><rect x="100" y="80" width="200" height="160"/><circle cx="420" cy="240" r="70"/></g>)"
             R"(<text x="110" y="330" font-family="DejaVu Sans" font-size="24">Plan A1</text></svg>)";
    } else if (kind == 1) {
        s = R"(<svg xmlns="http://www.w3.org/2000/svg" width="800" height="500"><rect width="800" height="500" fill="#fff"/>)";
        rules(800, 500, 50, 25, "#6f6f6f");
        rules(800, 500, 100, 90, "#c0c0c0");
        s += R"(<g fill="none" stroke="#000" stroke-width="2"><path d="M60 60 L400 60 L400 300 L60 300 Z M60 180 H400"/><circle cx="600" cy="250" r="100"/></g>)"
             R"(<g font-family="DejaVu Sans" font-size="18" fill="#222"><text x="80" y="350">Section B-B  1:20</text><text x="520" y="400">Ø 200</text></g></svg>)";
    } else {
        s = R"(<svg xmlns="http://www.w3.org/2000/svg" width="700" height="700"><rect width="700" height="700" fill="#fff"/>)";
        rules(700, 700, 100, 100, "#a0a0a0");
        s += R"(<g stroke="#4a78c8" stroke-width="1" shape-rendering="crispEdges"><path d="M0 350.5H700M350.5 0V700"/></g>)"
             R"(<g fill="#1d3557"><rect x="120" y="120" width="160" height="60"/><circle cx="450" cy="450" r="60"/></g>)"
             R"(<path d="M120 560 C 250 420, 400 650, 580 520" fill="none" stroke="#e63946" stroke-width="3"/>)"
             R"(<text x="120" y="260" font-family="DejaVu Sans" font-size="20">Grid 100 mm</text></svg>)";
    }
    return s;
}

// A diagram of boxes with labels of 12 to 14 px, full of i dots and colons.
std::string diagram_svg(int width, const std::vector<std::string>& fonts)
{
    const char* lines[] = {"Ratio 1:20; fig. ii: i/j", "min: 12 mm; max: 40 mm", "Unit i: ii; list: a, b, c",
                           "Time 10:45 - jig: fit"};
    const char* sizes[] = {"12", "12.8", "13", "14"};
    const int height = width * 3 / 5;
    std::string s = R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + std::to_string(width) + R"(" height=")" +
                    std::to_string(height) + R"("><rect width="100%" height="100%" fill="#fff"/>)";
    int k = 0;
    for (int x = 40; x < width - 200; x += 300)
        for (int y = 40; y < height - 100; y += 180, ++k) {
            s += R"(<rect x=")" + std::to_string(x) + R"(" y=")" + std::to_string(y) +
                 R"(" width="240" height="120" rx="6" fill="none" stroke="#222" stroke-width="1.5"/>)";
            for (int line = 0; line < 3; ++line)
                s += R"(<text x=")" + std::to_string(x + 10) + R"(" y=")" + std::to_string(y + 30 + 28 * line) +
                     R"(" font-family=")" + fonts[std::size_t(k) % fonts.size()] + R"(" font-size=")" + sizes[k % 4] +
                     R"(" fill="#111">)" + lines[(k + line) % 4] + "</text>";
        }
    return s + "</svg>";
}

struct Input {
    std::string name;
    fs::path file;
};

// Renders `svg` to `png`, `width` px wide, on `background` when one is given.
bool render_svg(const std::string& svg, const fs::path& png, int width, const std::string& background)
{
    if (fs::exists(png))
        return true;
    fs::path source = png;
    source.replace_extension(".svg");
    std::ofstream(source) << svg;
    // A width of 0 keeps the SVG's own size.
    std::vector<std::string> args{"rsvg-convert", "-o", png.string()};
    if (width > 0)
        args.insert(args.end(), {"-w", std::to_string(width)});
    if (!background.empty())
        args.insert(args.end(), {"-b", background});
    args.push_back(source.string());
    return bool(run(args));
}

bool rendered(const std::string& svg, const fs::path& folder, const std::string& name, int width,
              const std::string& background, std::vector<Input>& inputs)
{
    inputs.push_back({name, folder / (name + ".png")});
    return render_svg(svg, inputs.back().file, width, background);
}

bool magick(std::vector<std::string> args, const fs::path& out, const std::string& name, std::vector<Input>& inputs)
{
    args.insert(args.begin(), "convert");
    args.push_back(out.string());
    if (!fs::exists(out) && !run(args))
        return false;
    inputs.push_back({name, out});
    return true;
}

std::optional<std::vector<Input>> make_inputs(const fs::path& folder)
{
    std::vector<Input> in;
    const fs::path set = folder / "set";
    fs::create_directories(set);
    bool ok = rendered(kSignature, set, "signature-225-alpha", 225, "", in) &&
              rendered(spiral_svg(), set, "swirl-48-alpha", 48, "", in) &&
              rendered(kLogo, set, "logo-300-alpha", 300, "", in) && rendered(kLogo, set, "logo-120", 120, "white", in) &&
              rendered(kBadge, set, "badge-64", 64, "", in) && rendered(kBadge, set, "badge-400", 400, "", in) &&
              rendered(plan_svg(), set, "plan-400", 400, "white", in);
    const fs::path line_png = set / "lineart-161-source.png";
    ok = ok && render_svg(kLineArt, line_png, 161, "");
    ok = ok && magick({line_png.string(), "-quality", "85"}, set / "lineart-161.jpg", "lineart-161-jpeg", in);
    ok = ok && magick({"-background", "none", "-fill", "#1a4fa0", "-font", "DejaVu-Sans-Bold", "-pointsize", "40",
                       "label:OPEN 24h"},
                      set / "text-alpha.png", "text-40pt-alpha", in);
    ok = ok && magick({"-background", "white", "-fill", "black", "-font", "DejaVu-Serif", "-pointsize", "14",
                       "label:Fine print, 14 pt serif"},
                      set / "text-small.png", "text-14pt", in);
    ok = ok && magick({"-size", "200x50", "xc:#fdf0d5", "-fill", "#780000", "-font", "DejaVu-Sans-Condensed-Bold",
                       "-pointsize", "30", "-annotate", "+8+37", "Café Nord"},
                      set / "text-cream.png", "text-cream-200", in);
    for (const char* icon : {"image-x-generic", "input-gaming", "printer"})
        in.push_back({icon, tracer::testing::bench_image(std::string(icon) + ".png")});
    ok = ok && rendered(plan_svg(), set, "plan-2000", 2000, "white", in) &&
         rendered(plan_svg(), set, "plan-4000-alpha", 4000, "", in);
    const fs::path gvim = set / "gvim-4000.png";
    ok = ok && (fs::exists(gvim) || run({"rsvg-convert", "-w", "4000", tracer::testing::bench_image("gvim.svg"), "-o", gvim.string()}));
    in.push_back({"gvim-4000", gvim});
    // A photo-sized JPEG: decoded by the JPEG library, not the PNG reader.
    ok = ok && magick({gvim.string(), "-background", "white", "-flatten", "-quality", "90"}, set / "gvim-4000.jpg",
                      "gvim-4000-jpeg", in);
    // The same as a progressive JPEG, as images on the web often are.
    ok = ok && magick({gvim.string(), "-background", "white", "-flatten", "-quality", "90", "-interlace", "JPEG"},
                      set / "gvim-4000-progressive.jpg", "gvim-4000-progressive", in);
    // The bench icons enlarged to 4000 px, as a small logo is for a large
    // print: soft edges and gradients over large flat parts.
    for (const std::string icon : {"image-x-generic", "input-gaming", "printer"})
        ok = ok && magick({tracer::testing::bench_image(icon + ".png"), "-filter", "Lanczos", "-resize", "4000x4000"},
                          set / (icon + "-4000.png"), icon + "-4000", in);
    // What customers send. Scanned-looking logos: rendered at 800 px, grain,
    // a slight blur and a JPEG of low quality.
    const std::pair<const char*, std::string> scans[] = {
        {"logo", kLogo}, {"lineart", kLineArt}, {"badge", kBadge}, {"plan", plan_svg()}};
    for (const auto& [name, svg] : scans) {
        const fs::path clean = set / (std::string("scan-") + name + "-source.png");
        ok = ok && render_svg(svg, clean, 800, "white") &&
             magick({clean.string(), "-background", "white", "-flatten", "-seed", "1", "-attenuate", "0.3", "+noise",
                     "Gaussian", "-blur", "0x0.8", "-quality", "70"},
                    set / (std::string("scan-") + name + "-800.jpg"), std::string("scan-") + name + "-800", in);
    }
    // Grey hairlines of construction drawings.
    for (int kind = 0; kind < 3; ++kind)
        ok = ok && rendered(grid_svg(kind), set, "hairlines-" + std::to_string(kind + 1), 0, "", in);
    // Pixel art: the bench icons at 32 px enlarged 16 times without smoothing.
    for (const std::string icon : {"image-x-generic", "input-gaming", "printer"})
        ok = ok && magick({tracer::testing::bench_image(icon + ".png"), "-resize", "32x32", "-filter", "point",
                           "-resize", "1600%"},
                          set / ("pixel-" + icon + "-512.png"), "pixel-" + icon + "-512", in);
    // Photo-like pictures: smooth fractal shading, and the same with grain.
    ok = ok && magick({"-size", "2000x1300", "-seed", "5", "plasma:", "-blur", "0x3"}, set / "photo-plasma-2000.png",
                      "photo-plasma-2000", in);
    ok = ok && magick({"-size", "2000x1300", "-seed", "9", "plasma:", "-blur", "0x2", "-attenuate", "0.4", "+noise",
                       "Gaussian", "-quality", "85"},
                      set / "photo-grain-2000.jpg", "photo-grain-2000", in);
    // Small text in diagrams.
    ok = ok && rendered(diagram_svg(1200, {"DejaVu Sans"}), set, "text12-diagram-1200", 0, "", in) &&
         rendered(diagram_svg(1000, {"DejaVu Serif"}), set, "text12-diagram-1000", 0, "", in) &&
         rendered(diagram_svg(1400, {"Liberation Sans", "DejaVu Sans Mono"}), set, "text12-diagram-1400", 0, "", in);
    if (!ok) {
        std::cerr << "rsvg-convert or ImageMagick could not make the bench inputs\n";
        return std::nullopt;
    }
    return in;
}

std::string cell(const std::optional<Measure>& m, double Measure::*field, const char* format)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, m ? (*m).*field : NAN);
    return buffer;
}

int compare(const fs::path& folder, const std::string& self, std::string_view only,
            const std::vector<std::string>& flags)
{
    auto inputs = make_inputs(folder);
    if (!inputs)
        return 1;
    std::erase_if(*inputs, [&](const Input& in) { return in.name.find(only) == std::string::npos; });
    const std::string bench = tracer::testing::source_dir() + "/tracer/bench/";
    std::string with;
    for (const std::string& flag : flags)
        with += " " + flag;
    std::printf("our trace on %s threads, the window's default settings%s; whole-process times, best of 5 runs; "
                "ratio = our time / the peer's; decode+alpha: median of our runs\n",
                std::getenv("TRACE_THREADS"), with.c_str());
    std::printf("%-20s %10s | %8s %8s %8s %6s | %6s %6s %6s dB | %5s %5s %5s paths | %s\n", "input", "size", "ours",
                "vector", "imgtrace", "ratio", "ours", "vector", "imgtr", "ours", "vect", "imgtr", "decode+alpha");
    const fs::path scratch = folder / "render.png";
    for (const Input& in : *inputs) {
        const auto rgba = decode_file(in.file);
        if (!rgba) {
            std::cerr << "cannot read " << in.file << ": " << rgba.error().message << "\n";
            return 1;
        }
        const RgbRaster source = peer::on_white(*rgba);
        const int runs = 5;
        const fs::path ours_svg = folder / (in.name + "-ours.svg"), vec_svg = folder / (in.name + "-vectorizer.svg"),
                       it_svg = folder / (in.name + "-imagetracer.svg");
        std::vector<std::string> ours = {self, "trace", in.file.string(), ours_svg.string()};
        ours.insert(ours.end(), flags.begin(), flags.end());
        const auto us = measure(ours, ours_svg, source, scratch, runs);
        if (!us) {
            std::cerr << "our trace of " << in.name << " failed\n";
            return 1;
        }
        const auto vec = measure({"node", bench + "vectorizer_peer.mjs", in.file.string(), vec_svg.string()}, vec_svg,
                                 source, scratch, runs);
        // The JavaScript tracer needs minutes on the largest inputs.
        const auto it = source.pixel_count() > 5'000'000
                             ? std::nullopt
                             : measure({"node", bench + "imagetracer_peer.mjs", in.file.string(), it_svg.string()},
                                       it_svg, source, scratch, runs);
        const std::string size = std::to_string(source.width) + "x" + std::to_string(source.height);
        std::printf("%-20s %10s | %8.0f %8s %8s %6.3f | %6.2f %6s %6s    | %5zu %5s %5s       | %4.1f %%\n",
                    in.name.c_str(), size.c_str(), us->ms, cell(vec, &Measure::ms, "%.0f").c_str(),
                    cell(it, &Measure::ms, "%.0f").c_str(), vec ? us->ms / vec->ms : NAN, us->psnr,
                    cell(vec, &Measure::psnr, "%.2f").c_str(), cell(it, &Measure::psnr, "%.2f").c_str(), us->paths,
                    vec ? std::to_string(vec->paths).c_str() : "-", it ? std::to_string(it->paths).c_str() : "-",
                    100.0 * us->decode_share);
        std::fflush(stdout);
    }

    if (!only.empty())
        return 0;
    std::printf("\nbilevel versions of the bench icons against potrace (in-process trace, process for potrace)\n");
    for (const char* icon : {"image-x-generic", "input-gaming", "printer"}) {
        const auto rgba = decode_file(tracer::testing::bench_image(std::string(icon) + ".png"));
        if (!rgba)
            return 1;
        const RgbRaster bw = bilevel(peer::on_white(*rgba));
        tracer::TraceOptions two;
        two.colours = 2;
        double best = INFINITY;
        std::optional<tracer::TraceOutput> out;
        for (int i = 0; i < 5; ++i) {
            const Clock::time_point start = Clock::now();
            auto traced = tracer::trace_image_uncancellable(bw, two);
            best = std::min(best, ms_since(start));
            if (!traced)
                return 1;
            out = std::move(*traced);
        }
        const fs::path svg = folder / (std::string(icon) + "-bw-ours.svg"), pbm = folder / (std::string(icon) + ".pbm"),
                       potrace_svg = folder / (std::string(icon) + "-bw-potrace.svg");
        std::ofstream(svg) << out->svg;
        write_pbm(pbm, bw);
        const auto peer = measure({"potrace", "-s", pbm.string(), "-o", potrace_svg.string()}, potrace_svg, bw, scratch, 5);
        const auto psnr = render_psnr(svg, bw, scratch);
        std::printf("%-20s %8.1f %8s ms %6.3f | %6.2f %6s dB | %5zu %5s paths\n", icon, best,
                    cell(peer, &Measure::ms, "%.1f").c_str(), peer ? best / peer->ms : NAN, psnr ? *psnr : NAN,
                    cell(peer, &Measure::psnr, "%.2f").c_str(), std::size_t(out->path_count),
                    peer ? std::to_string(peer->paths).c_str() : "-");
    }
    return 0;
}

template <typename T>
bool parse(const char* text, T& value)
{
    const char* end = text + std::char_traits<char>::length(text);
    const auto r = std::from_chars(text, end, value);
    return r.ec == std::errc() && r.ptr == end;
}

// The options a trace of the program starts from: the window's defaults
// (output style 0, seamless shapes), with no matte until the analysis finds one.
tracer::TraceOptions program_options()
{
    return kl::make_trace_options(kl::Settings{}, std::nullopt);
}

// The trace flags from argv[first] on; false after a message on a bad one.
bool parse_trace_flags(int argc, char** argv, int first, tracer::TraceOptions& options)
{
    for (int i = first; i < argc; ++i) {
        const std::string flag = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        bool ok = true;
        if (flag == "--seamless" || flag == "--editable") {
            options.seamless = flag == "--seamless";
            continue;
        }
        if (flag == "--colours") {
            std::uint64_t v = 0;
            ok = parse(value, v);
            options.colours = std::clamp<std::uint64_t>(v, 2, 128);
        } else if (flag == "--noise") {
            std::uint32_t v = 0;
            ok = parse(value, v);
            options.noise = std::max<std::uint32_t>(v, 1);
        } else if (flag == "--smoothing" || flag == "--tolerance" || flag == "--corners") {
            double v = 0;
            ok = parse(value, v);
            if (flag == "--smoothing")
                options.smoothing = v;
            else if (flag == "--tolerance")
                options.tolerance = v;
            else
                options.corner_angle = 60.0 - 0.5 * std::clamp(v, 0.0, 100.0);
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "bad option " << flag << " " << value << "\n";
            return false;
        }
        ++i;
    }
    return true;
}

// As the opening does it: an opaque image the decoder hands over as colour
// samples needs no flattening, any other goes through the analysis; the
// matte it finds is what the trace removes.
tracer::AlphaAnalysis analysed(kl::RasterImage& opened, const tracer::RgbaRaster& rgba, RgbRaster&& opaque,
                               tracer::TraceOptions& options)
{
    tracer::AlphaAnalysis alpha;
    if (!opaque.data.empty())
        alpha.image = std::move(opaque);
    else
        alpha = tracer::analyse_alpha(rgba, opened.take_flattening());
    options.remove_colour = alpha.matte;
    options.removed_colour = alpha.matte_colour;
    return alpha;
}

int trace_one(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: " << argv[0] << " trace IN OUT.svg [--colours N] [--noise N] [--smoothing X] "
                  << "[--tolerance X] [--corners X] [--seamless | --editable]\n";
        return 2;
    }
    tracer::TraceOptions options = program_options();
    if (!parse_trace_flags(argc, argv, 4, options))
        return 2;

    const Clock::time_point begin = Clock::now();
    Clock::time_point start = begin;
    auto opened = kl::RasterImage::open(argv[2]);
    if (!opened) {
        std::cerr << "cannot open " << argv[2] << ": " << opened.error().message << "\n";
        return 1;
    }
    const double open_ms = ms_since(start);
    const auto decoded = opened->decode();
    const double pixels_ms = ms_since(start);
    RgbRaster opaque;
    auto rgba = decoded ? opened->take_rgba(&opaque) : tracer::Result<RgbaRaster>(std::unexpected(decoded.error()));
    if (!rgba) {
        std::cerr << "cannot decode " << argv[2] << ": " << rgba.error().message << "\n";
        return 1;
    }
    const double decode_ms = ms_since(start);

    start = Clock::now();
    const tracer::AlphaAnalysis alpha = analysed(*opened, *rgba, std::move(opaque), options);
    const double alpha_ms = ms_since(start);

    const auto out = tracer::trace_image_uncancellable(alpha.image, options, alpha.matte ? &*rgba : nullptr);
    if (!out) {
        std::cerr << out.error().message << "\n";
        return 1;
    }
    start = Clock::now();
    std::ofstream(argv[3]) << out->svg;
    const double write_ms = ms_since(start);

    std::printf("%llu x %llu px on %llu threads\n", static_cast<unsigned long long>(out->width),
                static_cast<unsigned long long>(out->height), static_cast<unsigned long long>(tracer::trace_thread_count()));
    std::printf("decode %.1f ms (header %.1f, pixels %.1f, to RGBA %.1f), alpha analysis %.1f ms (matte %s), "
                "segmentation %.1f ms, vectorising %.1f ms, writing %.1f ms, in-process total %.1f ms\n",
                decode_ms, open_ms, pixels_ms - open_ms, decode_ms - pixels_ms, alpha_ms, alpha.matte ? "yes" : "no", out->segmentation_ms, out->vectorise_ms, write_ms,
                ms_since(begin));
    std::printf("%llu colours used, %llu paths (%llu lines, %llu curves), edge width %.1f, smoothing %.2f, "
                "tolerance %.3f, minimum region %u px, %llu bytes of SVG\n",
                static_cast<unsigned long long>(out->colours_used), static_cast<unsigned long long>(out->path_count),
                static_cast<unsigned long long>(out->line_count), static_cast<unsigned long long>(out->curve_count),
                out->edge_width, out->smoothing, out->tolerance, out->min_region_size,
                static_cast<unsigned long long>(out->svg_length));
    return 0;
}

// How long a stop takes to be answered: the image traced once whole, then
// stopped at `runs` moments spread over that time (each stop in a fresh run, on
// a thread as the program runs it); the time from raising the flag to the
// trace's return, per moment, and its min / median / max.
int stop_latency(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " stop IN [--runs N] [trace flags]\n";
        return 2;
    }
    int first_flag = 3;
    std::uint64_t runs = 12;
    if (argc > 4 && std::string_view(argv[3]) == "--runs") {
        if (!parse(argv[4], runs) || runs == 0) {
            std::cerr << "bad option --runs " << argv[4] << "\n";
            return 2;
        }
        first_flag = 5;
    }
    tracer::TraceOptions options = program_options();
    if (!parse_trace_flags(argc, argv, first_flag, options))
        return 2;
    auto opened = kl::RasterImage::open(argv[2]);
    if (!opened || !opened->decode()) {
        std::cerr << "cannot decode " << argv[2] << "\n";
        return 1;
    }
    RgbRaster opaque;
    auto rgba = opened->take_rgba(&opaque);
    if (!rgba) {
        std::cerr << "cannot decode " << argv[2] << ": " << rgba.error().message << "\n";
        return 1;
    }
    const tracer::AlphaAnalysis alpha = analysed(*opened, *rgba, std::move(opaque), options);
    const RgbaRaster* unflattened = alpha.matte ? &*rgba : nullptr;

    // Twice, the faster one: the first run also pays for touching fresh memory.
    Clock::time_point start = Clock::now();
    auto whole = tracer::trace_image_uncancellable(alpha.image, options, unflattened);
    double whole_ms = ms_since(start);
    if (!whole) {
        std::cerr << whole.error().message << "\n";
        return 1;
    }
    start = Clock::now();
    whole = tracer::trace_image_uncancellable(alpha.image, options, unflattened);
    whole_ms = std::min(whole_ms, ms_since(start));
    std::printf("%llu paths, whole trace %.0f ms (segmentation %.0f, vectorising %.0f)\n",
                static_cast<unsigned long long>(whole->path_count), whole_ms, whole->segmentation_ms,
                whole->vectorise_ms);
    std::vector<double> answers;
    for (std::uint64_t k = 0; k < runs; ++k) {
        const double at_ms = whole_ms * double(k + 1) / double(runs + 1);
        tracer::CancelFlag cancel{false};
        Clock::time_point returned;
        bool finished = false;
        std::thread worker([&] {
            const auto out = tracer::trace_image(alpha.image, options, cancel, unflattened);
            returned = Clock::now();
            finished = out && out->has_value();
        });
        start = Clock::now();
        std::this_thread::sleep_until(start + std::chrono::duration<double, std::milli>(at_ms));
        const Clock::time_point raised = Clock::now();
        cancel.store(true);
        worker.join();
        const double answer = std::chrono::duration<double, std::milli>(returned - raised).count();
        if (answer < 0.0)
            std::printf("stop at %6.0f ms: the trace had finished\n", at_ms);
        else
            std::printf("stop at %6.0f ms: %s %.1f ms later\n", at_ms, finished ? "finished" : "stopped", answer);
        if (!finished)
            answers.push_back(answer);
    }
    if (answers.empty())
        return 0;
    std::sort(answers.begin(), answers.end());
    std::printf("stopped %zu of %llu: answer min %.1f / median %.1f / max %.1f ms\n", answers.size(),
                static_cast<unsigned long long>(runs), answers.front(), answers[answers.size() / 2], answers.back());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "trace")
        return trace_one(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "stop")
        return stop_latency(argc, argv);
    const fs::path self = fs::absolute(fs::path(argv[0]));
    const fs::path folder = self.parent_path() / "trace_bench_data";
    fs::create_directories(folder);
    setenv("TRACE_THREADS", "8", 0);
    const bool only = argc > 2 && std::string_view(argv[1]) == "only";
    return compare(folder, self.string(), only ? argv[2] : "",
                   only ? std::vector<std::string>(argv + 3, argv + argc) : std::vector<std::string>{});
}
