// What the peer checks share: a scratch folder removed afterwards, running a real
// reader with an argument vector (never a shell) with its output kept, whole files
// read and written, and binary PNM images (as pdftoppm and Ghostscript write them)
// and PNG images (as rsvg-convert writes them) read back.
#pragma once

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cannot_run.h"
#include "tracer/raster.h"

extern char** environ;

namespace peer {

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Scratch {
    std::filesystem::path dir;
    explicit Scratch(const std::string& prefix = "kl-peer")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        dir = mkdtemp(pattern.data());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    void write(const std::string& name, std::string_view bytes) const { write_file(dir / name, bytes); }
    std::string read(const std::string& name) const { return read_file(dir / name); }
};

struct RunResult {
    int status = -1;    // exit code; -1 when it could not start or was killed
    std::string output; // standard output and standard error together
};

// Runs argv[0] found on PATH with its output captured in a file of `scratch`.
inline RunResult run(const std::vector<std::string>& argv, const Scratch& scratch)
{
    const std::string log = scratch.path("run.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    RunResult result;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.output = read_file(log);
    return result;
}

// Runs a program when no output is wanted; the exit code, -1 when it could not run.
inline int run_quiet(const std::vector<std::string>& argv)
{
    Scratch scratch("kl-run");
    return run(argv, scratch).status;
}

// True when `tool` is an executable file in one of PATH's folders.
inline bool have_tool(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && access((std::string(folder) + "/" + tool).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// Inside a test or its SetUp: each named reader must be installed, or the check
// cannot run (skipped, failed on CI).
#define KL_NEED_TOOLS(...)                                                                          \
    do {                                                                                            \
        for (const char* needed_tool_ : {__VA_ARGS__})                                              \
            if (!::peer::have_tool(needed_tool_))                                                   \
                KL_CANNOT_RUN(needed_tool_ << " is not installed");                                 \
    } while (false)

// A binary PNM (P5 grey or P6 colour, maxval 255), samples as read; empty on any fault.
struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> samples;
    bool empty() const { return samples.empty(); }
    const std::uint8_t* at(int x, int y) const { return &samples[(std::size_t(y) * width + x) * channels]; }
};

inline Image read_pnm(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    Image image;
    std::string magic;
    in >> magic;
    image.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    const auto next_number = [&] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        int v = 0;
        in >> v;
        return v;
    };
    image.width = next_number();
    image.height = next_number();
    const int max = next_number();
    in.get();
    if (image.channels == 0 || max != 255 || image.width <= 0 || image.height <= 0)
        return {};
    image.samples.resize(std::size_t(image.width) * image.height * image.channels);
    in.read(reinterpret_cast<char*>(image.samples.data()), std::streamsize(image.samples.size()));
    if (!in)
        return {};
    return image;
}

// A PNG of any kind as 8-bit RGBA; none when it cannot be read.
inline std::optional<tracer::RgbaRaster> read_png(const std::filesystem::path& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    tracer::RgbaRaster raster{image.width, image.height, tracer::FreshBytes(PNG_IMAGE_SIZE(image), 0)};
    if (!png_image_finish_read(&image, nullptr, raster.data.data(), 0, nullptr))
        return std::nullopt;
    return raster;
}

// The raster flattened on white, as the program shows a transparent image.
inline tracer::RgbRaster on_white(const tracer::RgbaRaster& in)
{
    tracer::RgbRaster out{in.width, in.height, tracer::FreshBytes(3 * in.pixel_count(), 0)};
    for (std::size_t p = 0; p < in.pixel_count(); ++p) {
        const unsigned a = in.data[4 * p + 3];
        for (std::size_t c = 0; c < 3; ++c)
            out.data[3 * p + c] = std::uint8_t((in.data[4 * p + c] * a + 255 * (255 - a)) / 255);
    }
    return out;
}

// Share of pixels, over the area both images cover, that match no pixel of the
// other image within one pixel of them by a quarter of the range on every
// channel: two readers anti-alias edges and clip boundaries differently, shapes
// and colours must agree. Images that are not RGB differ whole.
inline double differing_share(const Image& a, const Image& b)
{
    const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    if (w <= 0 || h <= 0 || a.channels != 3 || b.channels != 3)
        return 1.0;
    long differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool matched = false;
            for (int dy = -1; dy <= 1 && !matched; ++dy)
                for (int dx = -1; dx <= 1 && !matched; ++dx) {
                    const int bx = x + dx, by = y + dy;
                    if (bx < 0 || by < 0 || bx >= w || by >= h)
                        continue;
                    const std::uint8_t* p = a.at(x, y);
                    const std::uint8_t* q = b.at(bx, by);
                    matched = std::abs(p[0] - q[0]) <= 64 && std::abs(p[1] - q[1]) <= 64 && std::abs(p[2] - q[2]) <= 64;
                }
            differing += matched ? 0 : 1;
        }
    return static_cast<double>(differing) / (static_cast<double>(w) * h);
}

} // namespace peer
