// The grouped sample designs are EPS files made by our own EPS writer from the
// scenes below; the first test proves the committed files are exactly that
// (run it with KL_WRITE_NEST_SAMPLES=1 to write them afresh).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "tracer/eps_writer.h"
#include "tracer/nest/fixtures.h"
#include "test_paths.h"

namespace tracer {
namespace {

constexpr std::int64_t kSampleDate = 1766275200; // fixed, so the files do not change

// Needs at least one point. The first point is not repeated at the end, since the closing edge is
// implied.
ScenePath polygon(const std::vector<Point>& points)
{
    ScenePath path;
    path.start = points.front();
    for (std::size_t i = 1; i < points.size(); ++i)
        path.segments.push_back(PathSegment::line(points[i]));
    return path;
}

// A polygon of 48 corners on the circle, so its edges run slightly inside it: about 0.09 at most
// for a radius of 44.
ScenePath circle(double cx, double cy, double r)
{
    std::vector<Point> points;
    for (int i = 0; i < 48; ++i) {
        const double a = i * 2 * std::numbers::pi / 48;
        points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return polygon(points);
}

// Sets a fill and no stroke, so the cut lines checked after loading are not drawn in these scenes.
SceneShape filled(std::vector<ScenePath> rings, RgbColour c, bool even_odd = false)
{
    SceneShape s;
    s.rings = std::move(rings);
    s.fill = SceneColour::rgb(c.red, c.green, c.blue);
    s.even_odd = even_odd;
    return s;
}

struct Sample {
    std::string file;
    std::string title;
    Scene scene;
};

// The order must match grouped_fixture_entries(), because the first test compares the two lists by
// index.
std::vector<Sample> samples()
{
    std::vector<Sample> out;
    {
        // A disc with a star over it: two objects that make one design.
        Scene s;
        s.page_size = {120, 120};
        s.shapes.push_back(filled({circle(60, 60, 44)}, {112, 145, 236}));
        std::vector<Point> star;
        // Ten corners, 36 degrees apart, alternate between radius 36 and 15, starting at (60, 24).
        // The tips stay inside the disc of radius 44, so the star adds no outer cut line of its
        // own.
        for (int k = 0; k < 10; ++k) {
            const double b = k * std::numbers::pi / 5 - std::numbers::pi / 2;
            const double r = k % 2 == 0 ? 36 : 15;
            star.push_back({60 + r * std::cos(b), 60 + r * std::sin(b)});
        }
        s.shapes.push_back(filled({polygon(star)}, {250, 220, 80}));
        out.push_back({"grouped_badge.eps", "Grouped badge", s});
    }
    {
        // Two labels with a gap between them: two outer cut lines.
        Scene s;
        s.page_size = {160, 110};
        // This label ends at y = 50 and the next starts at y = 62; the gap of 12 keeps them two
        // separate parts.
        s.shapes.push_back(filled({polygon({{10, 10}, {150, 10}, {150, 50}, {10, 50}})}, {217, 130, 155}));
        s.shapes.push_back(filled({polygon({{10, 62}, {110, 62}, {110, 100}, {10, 100}})}, {91, 188, 171}));
        out.push_back({"two_part_label.eps", "Two-part label", s});
    }
    {
        // A ring with a dot in its hole.
        Scene s;
        s.page_size = {110, 110};
        // Both circles run in the same direction, so a nonzero fill would cover the hole; the
        // even-odd rule keeps it open. The dot of radius 10 then stands free in a hole of radius
        // 25.
        s.shapes.push_back(filled({circle(55, 55, 45), circle(55, 55, 25)}, {237, 178, 91}, true));
        s.shapes.push_back(filled({circle(55, 55, 10)}, {190, 137, 219}));
        out.push_back({"ring_with_dot.eps", "Ring with dot", s});
    }
    return out;
}

// Reads in binary mode, so line ends reach the comparison unchanged. A file that cannot be opened
// gives an empty string, which shows up as a mismatch.
std::string read_whole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(GroupedSamples, CommittedFilesAreWhatTheWriterMakes)
{
    const std::filesystem::path folder = testing::nest_samples_source();
    // Only the presence of the variable counts: setting it to 0 or to nothing also rewrites the
    // files.
    const bool rewrite = std::getenv("KL_WRITE_NEST_SAMPLES") != nullptr;
    const std::vector<GroupedFixtureEntry> entries = grouped_fixture_entries();
    const std::vector<Sample> made = samples();
    ASSERT_EQ(entries.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(made[i].file);
        EXPECT_EQ(entries[i].first, made[i].title);
        EXPECT_EQ(entries[i].second, made[i].file);
        // The fixed date makes the output repeatable, so whole files can be compared byte for
        // byte.
        const auto eps = write_scene_eps_at(made[i].scene, made[i].title, kSampleDate);
        ASSERT_TRUE(eps) << eps.error().message;
        if (rewrite) {
            // The unnamed stream closes at the end of this statement, so the file is complete
            // before it is read back below.
            std::ofstream(folder / made[i].file, std::ios::binary) << *eps;
        }
        EXPECT_EQ(read_whole(folder / made[i].file), *eps);
    }
}

TEST(GroupedSamples, LoadAsFiveCopiesEachWithOneCutLayer)
{
    const auto designs = load_grouped_fixtures_from(testing::nest_samples_source(), grouped_fixture_entries());
    ASSERT_TRUE(designs) << designs.error().message;
    // The loop indexes the entries and the expected cut counts by position, so any other number of
    // designs must stop the test here.
    ASSERT_EQ(designs->size(), 3u);
    // Outer cut lines: the badge is one, the label two, the ring one and the dot in its hole another.
    const std::size_t outer_cuts[] = {1, 2, 2};
    for (std::size_t i = 0; i < designs->size(); ++i) {
        const NestDesign& d = (*designs)[i];
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.name, grouped_fixture_entries()[i].first);
        EXPECT_EQ(d.copies, 5u);
        ASSERT_EQ(d.scene.cut_layers.size(), 1u);
        ASSERT_TRUE(d.scene.cut_layers[0].stroke);
        // One ring for each outer cut line, all in a single layer: two parts of a design do not
        // become two layers.
        EXPECT_EQ(d.scene.cut_layers[0].rings.size(), outer_cuts[i]);
        EXPECT_FALSE(d.footprint.empty());
        EXPECT_EQ(d.source_pdf.rfind("%PDF-", 0), 0u);
    }
}

// An installed program has no source tree: it reads the folder beside its own file.
TEST(GroupedSamples, TheFolderIsBesideTheRunningProgram)
{
    // On Linux this link names the running executable, so the result does not depend on the
    // current directory. Only the paths are compared; the folder need not exist for this test.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(std::filesystem::path(grouped_fixture_folder()), self.parent_path() / "nest_samples");
}

TEST(GroupedSamples, AFileThatDoesNotLoadFailsTheWholeSet)
{
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "kl-nest-samples-test";
    std::filesystem::create_directories(scratch);
    // Overwriting matters because the scratch folder has a fixed name: a run that stopped early
    // leaves its files behind, and a plain copy would then fail.
    std::filesystem::copy_file(std::filesystem::path(testing::nest_samples_source()) / "grouped_badge.eps",
                               scratch / "good.eps", std::filesystem::copy_options::overwrite_existing);
    // The header is well formed, but the string in the last line is never closed, so the failure
    // has to come from reading the content.
    std::ofstream(scratch / "broken.eps") << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n0 0 moveto (unclosed";
    struct Case {
        const char* name;
        // Each set begins with a file that loads, so the test would notice if the designs read
        // before the failure were returned.
        std::vector<GroupedFixtureEntry> entries;
    } cases[] = {
        {"missing", {{"Good", "good.eps"}, {"Gone", "no_such_file.eps"}}},
        {"broken", {{"Good", "good.eps"}, {"Broken", "broken.eps"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto designs = load_grouped_fixtures_from(scratch.string(), c.entries);
        ASSERT_FALSE(designs);
        // Only the start of the message is fixed; the rest may differ between a missing and a
        // broken file.
        EXPECT_EQ(designs.error().message.rfind("Supplied EPS fixture: ", 0), 0u) << designs.error().message;
    }
    std::filesystem::remove_all(scratch);
}

} // namespace
} // namespace tracer
