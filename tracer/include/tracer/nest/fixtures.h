// Ready-made nest designs with copy counts, built without any user file, so
// that the nesting workflow and the nest search can be run on known jobs.
// Each goes through the same preparation as a real design. Outlines are in
// mm, x to the right and y downwards.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tracer/error.h"
#include "tracer/nest/design.h"
#include "tracer/scene.h"

namespace tracer {

struct FixtureShape {
    std::string name;
    std::vector<Point> outline; // mm, closed from the last point to the first
};

// The fill colour of a fixture, chosen from its name.
RgbColour fixture_colour(std::string_view name);

// The fixture's scene on a 100 mm x 70 mm page: the outline filled, its
// "CutContour" cut line and, with bleed and white, a 1 mm bleed and a white
// ink layer; bounds fitted with a 2 mm margin. Aborts on an empty outline.
Scene fixture_scene(const std::string& name, const std::vector<Point>& points_mm, bool bleed_and_white);

// The prepared design; aborts when the fixed data does not prepare.
NestDesign build_benchmark_fixture(const std::string& name, const std::vector<Point>& points_mm,
                                   std::uint64_t copies, bool bleed_and_white);

// One design per fixture in order, fixture i with copies[i]; only the first
// with bleed and white. At most six fixtures.
std::vector<NestDesign> build_fixture_designs(std::vector<FixtureShape> fixtures,
                                              const std::array<std::uint64_t, 6>& copies);

// The six built-in outlines in their fixed order.
std::vector<FixtureShape> builtin_fixture_outlines();

// The six built-in designs: 36 copies in all, or 150 with `large`.
std::vector<NestDesign> builtin_fixture_shapes(bool large);

// The circle with 60 copies.
std::vector<NestDesign> circles_fixture();

// A 140 mm x 20 mm strip turned by 37 degrees, reaching beyond the page; 1 copy.
std::vector<NestDesign> tilted_sticker_fixture();

// A design name and the file name of an EPS file in the grouped sample folder.
using GroupedFixtureEntry = std::pair<std::string, std::string>;

// The folder of supplied sample EPS artwork: "nest_samples" beside the running
// program file.
std::string grouped_fixture_folder();

// The sample EPS files shipped in that folder.
std::vector<GroupedFixtureEntry> grouped_fixture_entries();

// One design per entry, 5 copies each, read with the built-in PostScript
// reader; all or nothing.
Result<std::vector<NestDesign>> load_grouped_fixtures(const std::vector<GroupedFixtureEntry>& entries);
Result<std::vector<NestDesign>> load_grouped_fixtures_from(const std::string& folder,
                                                           const std::vector<GroupedFixtureEntry>& entries);

} // namespace tracer
