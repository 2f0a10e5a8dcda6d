// Tracing side by side with its peers, in one run, and a developer tool.
//
//   bench_trace_bench            compares our trace with the npm colour tracer
//                                (@neplex/vectorizer, Poster preset) on gvim.svg
//                                rendered at 4000 px (16 MP) and on the bench
//                                icons, and with potrace on bilevel versions:
//                                time ratio, render-back PSNR, path count.
//   bench_trace_bench trace IN OUT.svg [--colours N] [--noise N] [--smoothing X]
//                                [--tolerance X] [--corners X] [--seamless]
//                                traces one image (PNG, or anything ImageMagick
//                                reads) as the program does and prints the
//                                time of every stage.
//
// Render-back PSNR: the SVG rendered with rsvg-convert at the source size,
// flattened on white, against the source flattened on white. Our trace runs
// with TRACE_THREADS (8 unless set). Inputs and outputs go to trace_bench_data/
// beside this program.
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
#include <vector>

#include "peer_kit.h"
#include "test_paths.h"
#include "tracer/alpha.h"
#include "tracer/trace.h"

// Handed to posix_spawnp in run, so started programs inherit this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tracer::RgbaRaster;
using tracer::RgbRaster;

// Fractional milliseconds since start; the steady clock keeps a change of the system time out of
// the figures.
double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs a program without a shell; its standard output is returned when asked for.
std::optional<std::string> run(std::vector<std::string> args, bool capture = false)
{
    // The pointers refer to the buffers of args, which is taken by value so that they are writable
    // and live until the function returns. The list must end in a null pointer.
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
        // The child's standard output becomes the write end of the pipe, and the child drops the
        // read end, which it has no use for. Standard error is left alone, so messages of the
        // program still reach the terminal.
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::string out;
    if (capture) {
        // The parent's copy of the write end has to go before reading: while it is open, read
        // would never report the end of the output.
        close(pipe_fds[1]);
        char buffer[4096];
        // Reads to the end before waitpid. The other way round, a child that fills the pipe would
        // block on writing while this process waits for it to exit.
        for (ssize_t n; spawned == 0 && (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, std::size_t(n));
        close(pipe_fds[0]);
    }
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    // A program killed by a signal or ending with a non-zero status counts as failed, and output
    // already captured is dropped. Without capture, success is an empty string, so callers test
    // the optional and not the text.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

// Turns each pixel black or white by its weighted brightness, writing the same value to all three
// channels. write_pbm relies on that, as it looks at one channel only.
RgbRaster bilevel(const RgbRaster& in)
{
    RgbRaster out = in;
    for (std::size_t p = 0; p < in.pixel_count(); ++p) {
        const std::uint8_t* c = in.data.data() + 3 * p;
        // The weights add up to 1000, so the result stays in 0 to 255. Pure red gives 76245 / 1000
        // = 76 and turns black; pure green gives 149685 / 1000 = 149 and turns white.
        const std::uint8_t v = (c[0] * 299 + c[1] * 587 + c[2] * 114) / 1000 < 128 ? 0 : 255;
        std::fill_n(out.data.data() + 3 * p, 3, v);
    }
    return out;
}

void write_bytes(const fs::path& path, const void* data, std::size_t size)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a program started next reads it.
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
}

// Writes bare RGBA bytes without a header; the reader has to be told width and height separately,
// as npm_tracer does on the command line.
void write_rgba(const fs::path& path, const RgbRaster& in)
{
    // Filling with 255 first makes every pixel opaque; the loop then overwrites only the three
    // colour bytes.
    std::vector<std::uint8_t> rgba(4 * in.pixel_count(), 255);
    for (std::size_t p = 0; p < in.pixel_count(); ++p)
        std::copy_n(in.data.data() + 3 * p, 3, rgba.data() + 4 * p);
    write_bytes(path, rgba.data(), rgba.size());
}

// Black pixels of a bilevel image as a binary PBM for potrace.
void write_pbm(const fs::path& path, const RgbRaster& in)
{
    const std::string header = "P4\n" + std::to_string(in.width) + " " + std::to_string(in.height) + "\n";
    // PBM rows start on a whole byte, so the width is rounded up: 10 pixels take (10 + 7) / 8 = 2
    // bytes, and the 6 spare bits stay 0.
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

// Scores an SVG by drawing it and comparing it with source channel by channel. Source must already
// be flattened on white, like the rendering. The scratch file is overwritten on each call and
// shared by all the measurements, so calls with the same scratch path must not overlap.
std::optional<double> render_psnr(const fs::path& svg, const RgbRaster& source, const fs::path& scratch)
{
    if (!run({"rsvg-convert", "-w", std::to_string(source.width), "-h", std::to_string(source.height),
              "-b", "white", "-o", scratch.string(), svg.string()}))
        return std::nullopt;
    const auto rendered = peer::read_png(scratch);
    // The loop below indexes both images with one counter, so a rendering of another size has to
    // be turned away here.
    if (!rendered || rendered->width != source.width || rendered->height != source.height)
        return std::nullopt;
    const RgbRaster flat = peer::on_white(*rendered);
    double sum = 0.0;
    for (std::size_t i = 0; i < flat.data.size(); ++i) {
        const double d = double(flat.data[i]) - double(source.data[i]);
        sum += d * d;
    }
    const double mse = sum / double(flat.data.size());
    // Identical images have no error to divide by and score infinity. A difference of 1 in every
    // channel gives a mean square of 1 and 10 * log10(65025), about 48.1 dB.
    return mse == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::size_t count_paths(const fs::path& svg)
{
    std::ifstream in(svg);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t n = 0;
    // Steps over the 5 characters of the match, or find would return the same place for ever.
    for (std::size_t pos = 0; (pos = text.find("<path", pos)) != std::string::npos; pos += 5)
        ++n;
    return n;
}

// One tracer's result on one input: the time in milliseconds, the render-back PSNR in dB and the
// number of paths.
struct Measure {
    double ms = 0.0;
    double psnr = 0.0;
    std::size_t paths = 0;
};

// Times only the call to the tracer and keeps the fastest run; writing the SVG and rendering it
// come after the clock has stopped. runs must be at least 1, since the output of the last run is
// dereferenced after the loop. The path count comes from the tracer itself, whereas the peers'
// paths are counted in their SVG files.
std::optional<Measure> ours(const RgbRaster& image, const tracer::TraceOptions& options, const fs::path& svg,
                            const fs::path& scratch, int runs)
{
    Measure m;
    m.ms = INFINITY;
    std::optional<tracer::TraceOutput> kept;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        auto out = tracer::trace_image_uncancellable(image, options);
        const double ms = ms_since(start);
        if (!out) {
            std::cerr << "our trace failed: " << out.error().message << "\n";
            return std::nullopt;
        }
        m.ms = std::min(m.ms, ms);
        kept = std::move(*out);
    }
    // The stream closes with this statement, so the SVG is on hand when render_psnr starts the
    // renderer.
    std::ofstream(svg) << kept->svg;
    m.paths = kept->path_count;
    const auto psnr = render_psnr(svg, image, scratch);
    if (!psnr)
        return std::nullopt;
    m.psnr = *psnr;
    return m;
}

// Hands the pixels to a Node script as a raw file and takes the time from what the script prints,
// not from a clock around the process. The script does the repeated runs itself, unlike in
// potrace, where each run is a new process.
std::optional<Measure> npm_tracer(const RgbRaster& image, const fs::path& folder, const std::string& name, int runs)
{
    const fs::path raw = folder / (name + ".rgba"), svg = folder / (name + "-npm.svg");
    write_rgba(raw, image);
    const std::string script = tracer::testing::source_dir() + "/tracer/bench/vectorizer_peer.mjs";
    const auto out = run({"node", script, raw.string(), std::to_string(image.width), std::to_string(image.height),
                          svg.string(), std::to_string(runs)},
                         true);
    // Removed before the result is checked, so the file, 64 MB for 16 megapixels, does not stay
    // behind when the script fails.
    fs::remove(raw);
    if (!out)
        return std::nullopt;
    Measure m;
    const char* p = out->data();
    const char* end = p + out->size();
    // The output must begin with the number, as from_chars skips no leading white space; whatever
    // follows the number is ignored.
    auto parsed = std::from_chars(p, end, m.ms);
    if (parsed.ec != std::errc())
        return std::nullopt;
    const auto psnr = render_psnr(svg, image, folder / "render.png");
    if (!psnr)
        return std::nullopt;
    m.psnr = *psnr;
    m.paths = count_paths(svg);
    return m;
}

std::optional<Measure> potrace(const RgbRaster& image, const fs::path& folder, const std::string& name, int runs)
{
    const fs::path pbm = folder / (name + ".pbm"), svg = folder / (name + "-potrace.svg");
    write_pbm(pbm, image);
    Measure m;
    m.ms = INFINITY;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        if (!run({"potrace", "-s", pbm.string(), "-o", svg.string()}))
            return std::nullopt;
        // The time spans the whole process: starting it, reading the bitmap and writing the SVG.
        // The bitmap is written once, before the clock starts.
        m.ms = std::min(m.ms, ms_since(start));
    }
    const auto psnr = render_psnr(svg, image, folder / "render.png");
    if (!psnr)
        return std::nullopt;
    m.psnr = *psnr;
    m.paths = count_paths(svg);
    return m;
}

// A peer without a result shows as nan with 0 paths, so the row still appears. A ratio below 1
// means our trace was faster: 50 ms against 200 ms prints 0.250.
void print_row(const std::string& input, const std::string& peer, const Measure& us, const std::optional<Measure>& them)
{
    std::printf("%-22s %-9s %9.1f %9.1f ms %6.3f  %6.2f %6.2f dB  %6zu %6zu\n", input.c_str(), peer.c_str(), us.ms,
                them ? them->ms : NAN, them ? us.ms / them->ms : NAN, us.psnr, them ? them->psnr : NAN, us.paths,
                them ? them->paths : std::size_t(0));
}

// Traces each input twice, in colour against the npm tracer and in black and white against
// potrace. A failure of our own trace ends the comparison with 1; a failing peer only leaves its
// columns empty of figures.
int compare(const fs::path& folder)
{
    struct Input {
        std::string name;
        RgbRaster image;
        int runs;
    };
    std::vector<Input> inputs;
    const fs::path logo_png = folder / "gvim-4000.png";
    // The rendering is kept between runs of the program and made only when absent. With just the
    // width given, the height follows from the drawing's proportions.
    if (!fs::exists(logo_png) &&
        !run({"rsvg-convert", "-w", "4000", tracer::testing::bench_image("gvim.svg"), "-o", logo_png.string()})) {
        std::cerr << "rsvg-convert could not render gvim.svg\n";
        return 1;
    }
    // The first entry spells out its pair type because the element type of the list is deduced
    // from it; the plain braces after it are converted to that type.
    for (const auto& [name, path] : {std::pair{std::string("gvim-4000"), logo_png.string()},
                                     {"image-x-generic", tracer::testing::bench_image("image-x-generic.png")},
                                     {"input-gaming", tracer::testing::bench_image("input-gaming.png")},
                                     {"printer", tracer::testing::bench_image("printer.png")}}) {
        const auto rgba = peer::read_png(path);
        if (!rgba) {
            std::cerr << "cannot read " << path << "\n";
            return 1;
        }
        // Above a million pixels one run has to do; smaller images take the best of 5, since short
        // times vary more from run to run.
        inputs.push_back({name, peer::on_white(*rgba), rgba->pixel_count() > 1'000'000 ? 1 : 5});
    }

    // Needs TRACE_THREADS to be set, which main does before calling compare; getenv would
    // otherwise give a null pointer to printf.
    std::printf("our trace on %s threads; times are the best of 5 runs (1 for the 16 MP logo)\n",
                std::getenv("TRACE_THREADS"));
    std::printf("%-22s %-9s %9s %12s %6s  %6s %6s     %6s %6s\n", "input", "peer", "ours", "peer", "ratio", "ours",
                "peer", "ours", "peer");
    const fs::path scratch = folder / "render.png";
    for (const Input& in : inputs) {
        const tracer::TraceOptions colour_options;
        const auto us = ours(in.image, colour_options, folder / (in.name + "-ours.svg"), scratch, in.runs);
        if (!us)
            return 1;
        print_row(in.name, "npm", *us, npm_tracer(in.image, folder, in.name, in.runs));

        tracer::TraceOptions two;
        // The bilevel image holds nothing but black and white, so two colours put our trace on the
        // same task as potrace.
        two.colours = 2;
        const RgbRaster bw = bilevel(in.image);
        const auto us_bw = ours(bw, two, folder / (in.name + "-bw-ours.svg"), scratch, in.runs);
        if (!us_bw)
            return 1;
        // The "-bw" in the name keeps these files apart from those of the colour run on the same
        // input.
        print_row(in.name + " (bilevel)", "potrace", *us_bw, potrace(bw, folder, in.name + "-bw", in.runs));
    }
    std::printf("ratio = our time / peer time (potrace's includes starting its process); PSNR against the source "
                "flattened on white\n");
    return 0;
}

// Accepts the text only if the number takes up all of it: "12" passes, while "12x" fails because
// reading stops at the x, and an empty text fails as no number.
template <typename T>
bool parse(const char* text, T& value)
{
    const char* end = text + std::char_traits<char>::length(text);
    const auto r = std::from_chars(text, end, value);
    return r.ec == std::errc() && r.ptr == end;
}

// Reads the options, decodes the input, settles its transparency, traces and writes, then prints
// the stage times. Returns 2 for a wrong command line and 1 when a stage fails.
int trace_one(int argc, char** argv, const fs::path& folder)
{
    if (argc < 4) {
        std::cerr << "usage: " << argv[0] << " trace IN OUT.svg [--colours N] [--noise N] [--smoothing X] "
                  << "[--tolerance X] [--corners X] [--seamless]\n";
        return 2;
    }
    tracer::TraceOptions options;
    for (int i = 4; i < argc; ++i) {
        const std::string flag = argv[i];
        // A flag at the very end gets an empty value, which parse rejects, so a missing value is
        // reported as a bad option.
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        bool ok = true;
        if (flag == "--seamless") {
            options.seamless = true;
            // This flag takes no value, so it skips the extra step at the end of the loop that
            // passes over one.
            continue;
        }
        if (flag == "--colours") {
            std::uint64_t v = 0;
            ok = parse(value, v);
            // Out-of-range counts are pulled in and not refused: 1 becomes 2 and 500 becomes 128.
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
            return 2;
        }
        ++i;
    }

    Clock::time_point start = Clock::now();
    fs::path input = argv[2];
    std::ifstream probe(input, std::ios::binary);
    // Zero-filled, so a file that is missing or shorter than 8 bytes does not match the signature
    // and goes to ImageMagick, whose failure is then reported.
    char signature[8] = {};
    probe.read(signature, 8);
    if (std::string_view(signature, 8) != "\x89PNG\r\n\x1a\n") {
        const fs::path converted = folder / "input.png";
        if (!run({"convert", input.string(), "-depth", "8", converted.string()})) {
            std::cerr << "ImageMagick cannot read " << input << "\n";
            return 1;
        }
        input = converted;
    }
    const auto rgba = peer::read_png(input);
    if (!rgba) {
        std::cerr << "cannot decode " << input << "\n";
        return 1;
    }
    // Includes the conversion by ImageMagick when the input was not a PNG.
    const double decode_ms = ms_since(start);

    start = Clock::now();
    const tracer::AlphaAnalysis alpha = tracer::analyse_alpha(*rgba);
    // The findings on transparency have to reach the options before tracing, and the trace below
    // works on the image from this analysis, not on the decoded pixels.
    options.remove_colour = alpha.matte;
    options.removed_colour = alpha.matte_colour;
    const double alpha_ms = ms_since(start);

    // Not timed here; the segmentation and vectorising times printed below come with the result.
    const auto out = tracer::trace_image_uncancellable(alpha.image, options);
    if (!out) {
        std::cerr << out.error().message << "\n";
        return 1;
    }
    start = Clock::now();
    std::ofstream(argv[3]) << out->svg;
    const double write_ms = ms_since(start);

    std::printf("%llu x %llu px on %llu threads\n", static_cast<unsigned long long>(out->width),
                static_cast<unsigned long long>(out->height), static_cast<unsigned long long>(tracer::trace_thread_count()));
    std::printf("decode %.1f ms, alpha analysis %.1f ms (matte %s), segmentation %.1f ms, vectorising %.1f ms, "
                "writing %.1f ms\n",
                decode_ms, alpha_ms, alpha.matte ? "yes" : "no", out->segmentation_ms, out->vectorise_ms, write_ms);
    std::printf("%llu colours used, %llu paths (%llu lines, %llu curves), edge width %.1f, smoothing %.2f, "
                "tolerance %.3f, minimum region %u px, %llu bytes of SVG\n",
                static_cast<unsigned long long>(out->colours_used), static_cast<unsigned long long>(out->path_count),
                static_cast<unsigned long long>(out->line_count), static_cast<unsigned long long>(out->curve_count),
                out->edge_width, out->smoothing, out->tolerance, out->min_region_size,
                static_cast<unsigned long long>(out->svg_length));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Built from the path the program was started with, so the data lands beside the program and
    // not in the working directory.
    const fs::path folder = fs::absolute(fs::path(argv[0])).parent_path() / "trace_bench_data";
    fs::create_directories(folder);
    if (argc > 1 && std::string_view(argv[1]) == "trace")
        return trace_one(argc, argv, folder);
    // The last argument 0 leaves a value the user has set in place. This has to come before
    // compare, which prints the variable and runs the traces.
    setenv("TRACE_THREADS", "8", 0);
    return compare(folder);
}
