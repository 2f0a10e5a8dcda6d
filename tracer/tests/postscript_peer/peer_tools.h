// Helpers of the EPS peer checks: running the peers without a shell, files, and
// comparing two renderings.
#pragma once

#include "tracer/postscript/eps_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace eps_peer {

namespace fs = std::filesystem;

// Runs a program without a shell; its output goes to /dev/null. Returns the exit code.
inline int run_tool(const std::vector<std::string>& argv)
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
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool have(const char* tool)
{
    return run_tool({"sh", "-c", std::string("command -v ") + tool}) == 0;
}

inline std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, std::string_view bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Image {
    int width = 0, height = 0;
    std::string rgb;
};

// Binary PPM (P6, maxval 255), as pdftoppm and Ghostscript's ppmraw write it;
// the header may hold comment lines.
inline Image read_ppm(const fs::path& p)
{
    const std::string data = read_file(p);
    std::size_t pos = 0;
    auto field = [&]() -> std::string {
        for (;;) {
            while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos])))
                ++pos;
            if (pos < data.size() && data[pos] == '#') {
                while (pos < data.size() && data[pos] != '\n')
                    ++pos;
                continue;
            }
            break;
        }
        const std::size_t start = pos;
        while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos])))
            ++pos;
        return data.substr(start, pos - start);
    };
    Image img;
    if (field() != "P6")
        return {};
    img.width = std::atoi(field().c_str());
    img.height = std::atoi(field().c_str());
    if (field() != "255" || pos >= data.size())
        return {};
    img.rgb = data.substr(pos + 1);
    if (img.rgb.size() < static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 3)
        return {};
    return img;
}

// Share of pixels, over the area both images cover, that match no pixel of the
// other image within one pixel of them by a quarter of the range: the two readers
// anti-alias edges and clip boundaries differently, shapes and colours must agree.
inline double differing_share(const Image& a, const Image& b)
{
    const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    if (w <= 0 || h <= 0)
        return 1.0;
    auto pixel = [](const Image& img, int x, int y, int c) {
        return static_cast<int>(static_cast<unsigned char>(img.rgb[static_cast<std::size_t>((y * img.width + x) * 3 + c)]));
    };
    auto close = [&](int x, int y, int bx, int by) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(pixel(a, x, y, c) - pixel(b, bx, by, c)) > 64)
                return false;
        return true;
    };
    long differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool matched = false;
            for (int dy = -1; dy <= 1 && !matched; ++dy)
                for (int dx = -1; dx <= 1 && !matched; ++dx) {
                    const int bx = x + dx, by = y + dy;
                    matched = bx >= 0 && by >= 0 && bx < w && by < h && close(x, y, bx, by);
                }
            differing += matched ? 0 : 1;
        }
    return static_cast<double>(differing) / (static_cast<double>(w) * h);
}

// Our page of the EPS against Ghostscript's rendering of the EPS itself.
inline void expect_same_rendering(const fs::path& dir_, const std::string& name, const std::string& eps_bytes)
{
    write_file(dir_ / (name + ".eps"), eps_bytes);
    auto page = tracer::postscript::interpret_eps(eps_bytes);
    ASSERT_TRUE(page) << name << ": " << page.error().message;
    const auto pdf = page->document.write_bytes();
    ASSERT_TRUE(pdf);
    write_file(dir_ / (name + ".pdf"), *pdf);
    EXPECT_EQ(run_tool({"qpdf", "--check", (dir_ / (name + ".pdf")).string()}), 0) << name;
    ASSERT_EQ(run_tool({"pdftoppm", "-r", "288", "-singlefile", (dir_ / (name + ".pdf")).string(),
                        (dir_ / (name + "-ours")).string()}),
              0);
    ASSERT_EQ(run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-r288",
                        "-dGraphicsAlphaBits=4", "-dTextAlphaBits=4", "-sDEVICE=ppmraw",
                        "-sOutputFile=" + (dir_ / (name + "-gs.ppm")).string(), (dir_ / (name + ".eps")).string()}),
              0);
    const Image ours = read_ppm(dir_ / (name + "-ours.ppm"));
    const Image theirs = read_ppm(dir_ / (name + "-gs.ppm"));
    ASSERT_GT(ours.width, 0);
    ASSERT_GT(theirs.width, 0);
    EXPECT_LE(std::abs(ours.width - theirs.width), 4) << name;
    EXPECT_LE(std::abs(ours.height - theirs.height), 4) << name;
    EXPECT_LT(differing_share(ours, theirs), 0.005) << name;
}


} // namespace eps_peer
