// Helpers of the EPS peer checks: running the peers without a shell, files, and
// comparing two renderings.
#pragma once

#include "peer_kit.h"
#include "tracer/postscript/eps_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zlib.h>

namespace eps_peer {

namespace fs = std::filesystem;

// Runs a program without a shell, its output discarded; the exit code.
inline int run_tool(const std::vector<std::string>& argv) { return peer::run_quiet(argv); }

inline bool have(const char* tool) { return peer::have_tool(tool); }

using peer::read_file;
using peer::write_file;

using peer::Image;

// Binary PPM (P6, maxval 255), as pdftoppm and Ghostscript's ppmraw write it.
inline Image read_ppm(const fs::path& p)
{
    const peer::Image pnm = peer::read_pnm(p);
    if (pnm.empty() || pnm.channels != 3)
        return {};
    return pnm;
}

// The file names of the plates Ghostscript's separation device writes for
// `input` into the new folder `out`.
inline std::set<std::string> separation_plates(const fs::path& out, const fs::path& input)
{
    fs::create_directory(out);
    EXPECT_EQ(run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-r36", "-sDEVICE=tiffsep",
                        "-sOutputFile=" + (out / "p.tif").string(), input.string()}),
              0);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(out))
        names.insert(entry.path().filename().string());
    return names;
}

using peer::differing_share;

// The EPS without its %%HiResBoundingBox line: Ghostscript crops to that box, we
// to the plain one, so renderings of files that give both would be offset.
inline std::string with_plain_box_only(std::string eps)
{
    const std::size_t at = eps.find("%%HiResBoundingBox:");
    if (at != std::string::npos)
        eps.erase(at, eps.find('\n', at) + 1 - at);
    return eps;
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

// Pages of text drawn with stand-in fonts differ in glyph shapes, not in layout:
// the rows that carry ink (lines of text, rules) and the inked area's bounds must
// agree with Ghostscript's rendering of the EPS at 72 dpi, to a pixel or two.
inline void expect_same_layout(const fs::path& dir_, const std::string& name, const std::string& eps_bytes)
{
    write_file(dir_ / (name + "-layout.eps"), eps_bytes);
    auto page = tracer::postscript::interpret_eps(eps_bytes);
    ASSERT_TRUE(page) << name << ": " << page.error().message;
    write_file(dir_ / (name + "-layout.pdf"), page->document.write_bytes().value());
    ASSERT_EQ(run_tool({"pdftoppm", "-r", "72", "-singlefile", (dir_ / (name + "-layout.pdf")).string(),
                        (dir_ / (name + "-layout-ours")).string()}),
              0);
    ASSERT_EQ(run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-r72", "-sDEVICE=ppmraw",
                        "-sOutputFile=" + (dir_ / (name + "-layout-gs.ppm")).string(),
                        (dir_ / (name + "-layout.eps")).string()}),
              0);
    const Image images[2] = {read_ppm(dir_ / (name + "-layout-ours.ppm")), read_ppm(dir_ / (name + "-layout-gs.ppm"))};
    ASSERT_GT(images[0].width, 0);
    ASSERT_GT(images[1].width, 0);
    const int w = std::min(images[0].width, images[1].width), h = std::min(images[0].height, images[1].height);
    std::vector<bool> rows[2];
    int bounds[2][4];
    for (int k = 0; k < 2; ++k) {
        rows[k].assign(static_cast<std::size_t>(h), false);
        int* b = bounds[k];
        b[0] = w, b[1] = h, b[2] = -1, b[3] = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto at = static_cast<std::size_t>((y * images[k].width + x) * 3);
                if (images[k].samples[at + 1] >= 160)
                    continue;
                rows[k][static_cast<std::size_t>(y)] = true;
                b[0] = std::min(b[0], x), b[1] = std::min(b[1], y), b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
            }
    }
    ASSERT_GE(bounds[1][2], 0) << name << ": Ghostscript drew nothing";
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(std::abs(bounds[0][i] - bounds[1][i]), 3) << name << " bound " << i;
    int differing = 0;
    for (int y = 0; y < h; ++y) {
        bool matched = false;
        for (int dy = -2; dy <= 2 && !matched; ++dy)
            matched = y + dy >= 0 && y + dy < h && rows[0][static_cast<std::size_t>(y)] == rows[1][static_cast<std::size_t>(y + dy)];
        differing += matched ? 0 : 1;
    }
    EXPECT_LT(differing, std::max(2, h / 50)) << name;
}

// A test with a private folder that cannot run when a peer it needs is not installed.
class PeerFolderTest : public ::testing::Test {
protected:
    PeerFolderTest(std::vector<const char*> tools, std::string prefix)
        : tools_(std::move(tools)), prefix_(std::move(prefix))
    {
    }
    void SetUp() override
    {
        for (const char* tool : tools_)
            if (!have(tool))
                KL_CANNOT_RUN(tool << " is not installed");
        std::string pattern = "/tmp/" + prefix_ + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            fs::remove_all(dir_);
    }
    fs::path dir_;

private:
    std::vector<const char*> tools_;
    std::string prefix_;
};

// The whole of a gzip-compressed file, as the documentation packages ship PostScript;
// empty when it cannot be read.
inline std::string gunzip(const fs::path& p)
{
    std::string out;
    gzFile f = gzopen(p.c_str(), "rb");
    if (!f)
        return out;
    char buf[65536];
    for (int n; (n = gzread(f, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    gzclose(f);
    return out;
}

} // namespace eps_peer
