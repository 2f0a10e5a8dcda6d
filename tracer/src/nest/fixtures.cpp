/*
 * Builds ready-made designs for nesting, either from outlines in millimetres held in the code or
 * from EPS files in a folder. A built-in outline becomes a scene with a fill and a cut layer, is
 * written to PDF, and then scene and PDF together are prepared as a design that receives its copy
 * count last. The EPS route joins at the same preparation step, but takes its scene and cut line
 * from the imported artwork. Built-in data that fails stops the program, while a file that fails
 * returns an error to the caller. Outlines and copy counts are matched by position, so their order
 * matters.
 */
#include "tracer/nest/fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "tracer/cutline.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/file_source.h"
#include "tracer/import/pdf_import.h"
#include "tracer/import/prepared.h"
#include "tracer/layers.h"
#include "tracer/nest/prepare.h"
#include "tracer/pdf_writer.h"

namespace tracer {
namespace {

// Scale from the outlines' millimetres to scene units. kFixturePage is in scene units already: 100
// by 70 mm.
constexpr double kMm = 3.7795275590551185;
constexpr PageSize kFixturePage{377.9527559055118, 264.5669291338583};
constexpr std::uint64_t kGroupedCopies = 5;

// Fixed data that does not prepare is a programming error.
[[noreturn]] void fixture_fault(const std::string& what)
{
    std::fprintf(stderr, "Valid benchmark fixture: %s\n", what.c_str());
    std::abort();
}

// The first point becomes the start and no closing segment is added, so n points give n - 1 lines.
// The list must not be empty; fixture_scene checks that first.
ScenePath ring_of(const std::vector<Point>& points_mm)
{
    ScenePath path;
    path.start = {points_mm.front().x * kMm, points_mm.front().y * kMm};
    for (std::size_t i = 1; i < points_mm.size(); ++i)
        path.segments.push_back(PathSegment::line({points_mm[i].x * kMm, points_mm[i].y * kMm}));
    return path;
}

// Samples an ellipse at a0 + i * step. For a full turn the step is 2 pi / n, so the last point
// stops one step short and the start is not repeated.
std::vector<Point> polar(std::size_t n, double cx, double cy, double rx, double ry, double a0, double step)
{
    std::vector<Point> out;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = static_cast<double>(i) * step + a0;
        out.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
    return out;
}

} // namespace

// The tests run in order and the L test is broad: any name with a capital L that was not matched
// above it takes that colour. Names without a match, such as "Irregular sticker", get the last
// one.
RgbColour fixture_colour(std::string_view name)
{
    if (name.starts_with("Circle"))
        return {112, 145, 236};
    if (name == "Crescent")
        return {91, 188, 171};
    if (name == "Star")
        return {190, 137, 219};
    if (name.find('L') != std::string_view::npos)
        return {237, 178, 91};
    if (name == "Narrow strip")
        return {217, 130, 155};
    return {102, 173, 216};
}

Scene fixture_scene(const std::string& name, const std::vector<Point>& points_mm, bool bleed_and_white)
{
    if (points_mm.empty())
        fixture_fault(name + ": empty outline");
    const ScenePath ring = ring_of(points_mm);
    const RgbColour colour = fixture_colour(name);
    Scene scene;
    scene.page_size = kFixturePage;
    SceneShape fill;
    fill.rings = {ring};
    fill.fill = SceneColour::rgb(colour.red, colour.green, colour.blue);
    scene.shapes.push_back(fill);
    // The cut follows the same ring as the fill, so the artwork ends exactly on the cut line
    // unless bleed is added.
    std::optional<SceneShape> cut = new_cut_layer("CutContour", {ring});
    if (!cut)
        fixture_fault(name + ": no cut layer");
    scene.cut_layers.push_back(std::move(*cut));
    if (bleed_and_white) {
        const OffsetCutResult grown =
            offset_cut_lines(CutOutline{{ring}, {}, false}, false, 1.0, kMm, 0, kCutPointLimit);
        // Starts as a copy of the fill to keep its colour; only the rings are replaced by the
        // grown ones.
        SceneShape bleed = fill;
        bleed.rings = grown.outlines;
        scene.bleed.push_back(std::move(bleed));
        scene.bleed_sources.push_back(0);
        std::optional<InkLayer> white = new_ink_layer({ring}, {}, false);
        // Unlike a missing cut layer, a missing white layer is simply left out.
        if (white)
            scene.ink_layers = {std::move(*white)};
    }
    // Runs last, when the cut, bleed and white layers are already in the scene.
    fit_bounds_to_layers(scene, 2.0);
    return scene;
}

NestDesign build_benchmark_fixture(const std::string& name, const std::vector<Point>& points_mm,
                                   std::uint64_t copies, bool bleed_and_white)
{
    Scene scene = fixture_scene(name, points_mm, bleed_and_white);
    // The PDF must be written before the scene is moved into prepare_nest_design, because both
    // come from the same scene.
    Result<std::string> pdf = write_scene_pdf(scene, name);
    if (!pdf)
        fixture_fault(name + ": " + pdf.error().message);
    Result<NestDesign> design = prepare_nest_design(name, std::move(scene), std::move(*pdf));
    if (!design)
        fixture_fault(name + ": " + design.error().message);
    design->copies = copies;
    return std::move(*design);
}

// Takes the fixtures by value because each outline is released once used. There may be fewer
// fixtures than counts, and the spare counts are ignored; more would read past the array, so that
// stops the program.
std::vector<NestDesign> build_fixture_designs(std::vector<FixtureShape> fixtures,
                                              const std::array<std::uint64_t, 6>& copies)
{
    if (fixtures.size() > copies.size())
        fixture_fault("more fixtures than copy counts");
    std::vector<NestDesign> out;
    out.reserve(fixtures.size());
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        // Only the first fixture gets bleed and white, so whichever shape stands first in the list
        // is the one that carries them.
        out.push_back(build_benchmark_fixture(fixtures[i].name, fixtures[i].outline, copies[i], i == 0));
        // Swapping with an empty vector frees the memory at once; clear() would keep the capacity.
        std::vector<Point>().swap(fixtures[i].outline);
    }
    return out;
}

std::vector<FixtureShape> builtin_fixture_outlines()
{
    const double pi = std::numbers::pi;
    // The outer edge is the left half of a circle, from (32, 62) through (2, 32) to (32, 2).
    std::vector<Point> crescent = polar(33, 32, 32, 30, 30, pi / 2, pi * (1.0 / 32));
    for (std::size_t j = 0; j < 33; ++j) {
        // The inner edge runs back from (32, 2) through (15, 32) to (32, 62), since its x radius
        // is 17 instead of 30. The crescent is thus 13 mm thick at its middle and closes to a
        // point at both tips.
        const double d = 3 * pi / 2 - static_cast<double>(j) * pi * (1.0 / 32);
        crescent.push_back({32 + 17 * std::cos(d), 32 + 30 * std::sin(d)});
    }
    // The position in this list selects the copy count, and the first entry is also the one
    // circles_fixture keeps.
    return {
        {"Circle · bleed + white", polar(64, 25, 25, 22, 22, 0, 2 * pi * (1.0 / 64))},
        {"Star",
         {{58, 30}, {39.70820393249937, 37.05342302750968}, {38.65247584249853, 56.6295824562643},
          {26.29179606750063, 41.412678195541844}, {7.347524157501475, 46.457987064189254}, {18, 30},
          {7.347524157501471, 13.542012935810757}, {26.29179606750063, 18.587321804458156},
          {38.65247584249852, 3.370417543735698}, {39.708203932499366, 22.94657697249032}}},
        {"Crescent", std::move(crescent)},
        {"L-shape", {{2, 2}, {52, 2}, {52, 14}, {14, 14}, {14, 52}, {2, 52}}},
        {"Narrow strip", {{2, 2}, {92, 2}, {92, 14}, {2, 14}}},
        {"Irregular sticker", {{2, 12}, {17, 2}, {49, 8}, {60, 28}, {42, 50}, {24, 43}, {5, 55}, {12, 30}}},
    };
}

// The small set has 36 copies in all and the large one 150. Counts follow the outline list, so the
// star gets 6 or 24.
std::vector<NestDesign> builtin_fixture_shapes(bool large)
{
    const std::array<std::uint64_t, 6> small_set{8, 6, 5, 7, 4, 6};
    const std::array<std::uint64_t, 6> large_set{28, 24, 20, 24, 30, 24};
    return build_fixture_designs(builtin_fixture_outlines(), large ? large_set : small_set);
}

std::vector<NestDesign> circles_fixture()
{
    std::vector<FixtureShape> shapes = builtin_fixture_outlines();
    // Keeps only the circle. Of the counts passed below just the first is read, and its 8 is then
    // replaced by 60.
    shapes.resize(1);
    std::vector<NestDesign> out = build_fixture_designs(std::move(shapes), {8, 6, 5, 7, 4, 6});
    out.front().copies = 60;
    return out;
}

std::vector<NestDesign> tilted_sticker_fixture()
{
    // A rectangle of 140 by 20 mm turned by about 37 degrees around (90, 90). Its upright bounding
    // box is about 124 by 100 mm, far larger than the shape itself.
    const std::vector<Point> outline{{90, 90},
                                     {201.808971406621, 174.25410324128677},
                                     {189.77267094358004, 190.22681344223264},
                                     {77.96369953695904, 105.97271020094585}};
    std::vector<NestDesign> out;
    out.push_back(build_benchmark_fixture("Tilted sticker · bleed + white", outline, 1, true));
    return out;
}

std::string grouped_fixture_folder()
{
    // Beside the running program, as it is installed and as it is built, so
    // that no folder of the machine that built it is kept in the program.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the folder stays empty and the result is the relative path
    // "nest_samples".
    const std::filesystem::path folder = ec ? std::filesystem::path() : self.parent_path();
    return (folder / "nest_samples").string();
}

std::vector<GroupedFixtureEntry> grouped_fixture_entries()
{
    return {{"Grouped badge", "grouped_badge.eps"},
            {"Two-part label", "two_part_label.eps"},
            {"Ring with dot", "ring_with_dot.eps"}};
}

Result<std::vector<NestDesign>> load_grouped_fixtures(const std::vector<GroupedFixtureEntry>& entries)
{
    return load_grouped_fixtures_from(grouped_fixture_folder(), entries);
}

// Stops at the first file that fails and returns only the error, dropping designs already loaded.
// The message names the stage that failed.
Result<std::vector<NestDesign>> load_grouped_fixtures_from(const std::string& folder,
                                                           const std::vector<GroupedFixtureEntry>& entries)
{
    import::PosixFileSource files;
    std::vector<NestDesign> out;
    out.reserve(entries.size());
    for (const auto& [name, file] : entries) {
        const std::string path = folder + "/" + file;
        Result<import::ImportedArtwork> artwork = import::import_vector_file(path, std::nullopt, true, files);
        if (!artwork)
            return fail("Supplied EPS fixture: " + artwork.error().message);
        // One entry per imported object. The same mask goes to the outline, the scene and the PDF,
        // so all three treat the objects alike.
        const std::vector<std::uint8_t> mask(artwork->objects.size(), 0);
        Result<CutOutline> outline = import::outline_artwork(*artwork, mask, {});
        if (!outline)
            return fail("Supplied EPS fixture: " + path + ": " + outline.error().message);
        std::optional<Scene> scene = import::artwork_to_scene(*artwork, mask, false);
        // Only the outer contours become cut lines.
        std::optional<SceneShape> cut = new_cut_layer("CutContour", outline->outers);
        if (!scene || !cut)
            return fail("Supplied EPS fixture: " + path + " has no artwork to cut around");
        scene->cut_layers = {std::move(*cut)};
        // Must come before the PDF is saved, which reads the scene's trim box and page size, and
        // before the scene is moved away below.
        fit_bounds_to_layers(*scene, 1.0);
        import::PreparedLayers layers;
        layers.cut_layers = scene->cut_layers;
        layers.program_cut_layers = true;
        Result<std::string> pdf =
            import::save_prepared_pdf(*artwork, mask, layers, scene->trim_box, scene->page_size, name);
        if (!pdf)
            return fail("Prepared EPS PDF: " + pdf.error().message);
        Result<NestDesign> design = prepare_nest_design(name, std::move(*scene), std::move(*pdf));
        if (!design)
            return fail("Prepared source fixture: " + design.error().message);
        design->copies = kGroupedCopies;
        out.push_back(std::move(*design));
    }
    return out;
}

} // namespace tracer
