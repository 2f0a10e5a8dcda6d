// Tiling patterns and mesh shadings on small pages made here: what the scene
// shows of them, and what the cut goes round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pdf_fixture.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/pdf_import.h"
#include "tracer/polygon.h"
#include "tracer/svg_writer.h"

using namespace tracer;
using namespace tracer::import;
using tracer::import::testing::PdfFixture;

namespace {

constexpr double kPx = 4.0 / 3.0; // px per point

ImportedArtwork import_ok(PdfFixture& fixture)
{
    auto result = import_pdf_bytes(fixture.bytes(), {});
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    return result ? *result : ImportedArtwork{};
}

std::string tiling(const std::string& paint_type, const std::string& extra = "")
{
    return "<< /PatternType 1 /PaintType " + paint_type + " /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 " +
           extra + " /Resources << >> >>";
}

// A mesh vertex of 8-bit coordinates (in points, on a 0..255 decode) and colour.
std::string vertex(int flag, int x, int y, int r, int g, int b)
{
    std::string v;
    if (flag >= 0)
        v.push_back(char(flag));
    for (int c : {x, y, r, g, b})
        v.push_back(char(c));
    return v;
}

std::string mesh_dict(int type, const std::string& extra = "")
{
    return "<< /ShadingType " + std::to_string(type) + " /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
           "/BitsPerComponent 8 " + (type == 5 ? "" : "/BitsPerFlag 8 ") + extra +
           " /Decode [0 255 0 255 0 1 0 1 0 1] >>";
}

// The colour of a mesh picture at a point of the page in points.
std::array<int, 4> picture_at(const ArtworkObject& o, double x_pt, double y_pt)
{
    const ShapeImage& image = *o.image;
    const double x = x_pt * kPx, y = (150 - y_pt) * kPx;
    const auto& t = image.transform; // axis-aligned: scale and offset
    const auto u = static_cast<std::uint32_t>((x - t[4]) / t[0]), v = static_cast<std::uint32_t>((y - t[5]) / t[3]);
    if (u >= image.pixels->width || v >= image.pixels->height)
        return {0, 0, 0, 0};
    const std::uint8_t* p = image.pixels->data.data() + (std::size_t(v) * image.pixels->width + u) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void expect_colour_near(const std::array<int, 4>& got, const std::array<int, 3>& want, int slack)
{
    EXPECT_EQ(got[3], 255);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], slack) << "channel " << i;
}

double outline_area(const CutOutline& outline)
{
    double area = 0;
    for (const auto* list : {&outline.outers, &outline.holes})
        for (const ScenePath& p : *list)
            area += signed_ring_area(flatten_path(p, 0.01));
    return area;
}

} // namespace

TEST(ImportPaint, TilingPatternsShowTheirCellRepeated)
{
    // A coloured cell keeps its colours; an uncoloured one paints in the colour
    // given with it, each use its own. The cell sits in pattern space scaled to
    // px, the pattern's matrix on the page's taking it onto the page.
    PdfFixture fixture;
    fixture.add_resource("/Pattern", "/C", fixture.stream("1 0 0 rg 0 0 4 4 re f", tiling("1", "/Matrix [2 0 0 2 6 0]")));
    fixture.add_resource("/Pattern", "/U", fixture.stream("1 0 0 rg 0 0 4 4 re f 0 0 m 9 9 l S", tiling("2")));
    fixture.add_resource("/ColorSpace", "/UP", fixture.parse("[/Pattern /DeviceRGB]"));
    fixture.contents = {"/Pattern cs /C scn 0 0 100 100 re f /UP cs 0 1 0 /U scn 100 0 50 50 re f "
                        "1 0 1 /U scn 150 0 50 50 re f"};
    ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 3u);
    EXPECT_TRUE(art.warnings.empty()) << art.warnings.front();
    for (const ArtworkObject& o : art.objects) {
        EXPECT_EQ(o.paint, PaintKind::Pattern);
        ASSERT_TRUE(o.pattern && o.pattern->shown);
    }
    const ShapePattern& coloured = *art.objects[0].pattern->shown;
    ASSERT_EQ(coloured.shapes.size(), 1u);
    EXPECT_EQ(coloured.shapes[0].fill, SceneColour(RgbColour{255, 0, 0}));
    // The cell's corner (4, 4) lands at 2 * 4 + 6 points across, 8 up.
    const Affine& t = coloured.transform;
    const Point corner = {coloured.cell[0] + 4 * (coloured.cell[2] - coloured.cell[0]) / 10,
                          coloured.cell[1] + 4 * (coloured.cell[3] - coloured.cell[1]) / 10};
    EXPECT_NEAR(t[0] * corner.x + t[2] * corner.y + t[4], 14 * kPx, 1e-9);
    EXPECT_NEAR(t[1] * corner.x + t[3] * corner.y + t[5], (150 - 8) * kPx, 1e-9);
    // In the cell's own space a step is about its size in px.
    EXPECT_NEAR(coloured.x_step, 10 * 2 * kPx, 1e-9);

    const auto colours = [](const ArtworkObject& o) {
        std::vector<SceneColour> seen;
        for (const SceneShape& s : o.pattern->shown->shapes) {
            if (s.fill)
                seen.push_back(*s.fill);
            if (s.stroke)
                seen.push_back(s.stroke->colour);
        }
        return seen;
    };
    EXPECT_EQ(colours(art.objects[1]), (std::vector<SceneColour>{SceneColour(RgbColour{0, 255, 0}), SceneColour(RgbColour{0, 255, 0})}));
    EXPECT_EQ(colours(art.objects[2]), (std::vector<SceneColour>{SceneColour(RgbColour{255, 0, 255}), SceneColour(RgbColour{255, 0, 255})}));

    const auto scene = artwork_to_scene(art, {}, false);
    ASSERT_TRUE(scene);
    const std::string svg = *write_scene_svg(*scene, false);
    for (const char* expected : {"<pattern id=\"pat1\"", "fill=\"url(#pat1)\"", "fill=\"url(#pat3)\""})
        EXPECT_NE(svg.find(expected), std::string::npos) << expected << "\n" << svg;
}

TEST(ImportPaint, LinesPaintedWithATilingPatternShowItsCells)
{
    // A coloured cell keeps its colours along the line; an uncoloured one paints
    // in the line's colour, not the fill's. The cell's first colour stands in
    // for writers without patterns on lines; the written SVG strokes with the tiles.
    PdfFixture fixture;
    fixture.add_resource("/Pattern", "/C", fixture.stream("1 0 0 rg 0 0 4 4 re f 0 0 1 rg 5 5 4 4 re f", tiling("1")));
    fixture.add_resource("/Pattern", "/U", fixture.stream("0 0 4 4 re f", tiling("2")));
    fixture.add_resource("/ColorSpace", "/UP", fixture.parse("[/Pattern /DeviceRGB]"));
    fixture.contents = {"0 1 0 rg 8 w /Pattern CS /C SCN 10 10 60 40 re S "
                        "/UP CS 1 0 1 /U SCN 1 J 20 100 m 120 100 l S /Pattern CS /C SCN /UP cs 0 1 0 /U scn 10 60 40 20 re B"};
    ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 3u);
    const auto scene = artwork_to_scene(art, {}, false);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->shapes.size(), 3u);
    struct Case {
        const char* what;
        SceneColour standing_in;
        std::vector<SceneColour> cell;
    };
    const SceneColour red{RgbColour{255, 0, 0}}, blue{RgbColour{0, 0, 255}}, magenta{RgbColour{255, 0, 255}};
    const Case cases[] = {{"coloured cell", red, {red, blue}},
                          {"uncoloured cell", magenta, {magenta}},
                          {"filled and stroked", red, {red, blue}}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const SceneShape& shape = scene->shapes[i];
        ASSERT_TRUE(shape.stroke) << c.what;
        ASSERT_TRUE(shape.stroke->pattern) << c.what;
        EXPECT_FALSE(shape.stroke->gradient) << c.what;
        EXPECT_EQ(shape.stroke->colour, c.standing_in) << c.what;
        EXPECT_NEAR(shape.stroke->width, 8 * kPx, 1e-9) << c.what;
        std::vector<SceneColour> cell;
        for (const SceneShape& s : shape.stroke->pattern->shapes)
            cell.push_back(*s.fill);
        EXPECT_EQ(cell, c.cell) << c.what;
    }
    // The filled one's fill is its own pattern, in its own colour.
    ASSERT_TRUE(scene->shapes[2].pattern);
    EXPECT_EQ(scene->shapes[2].pattern->shapes.at(0).fill, SceneColour(RgbColour{0, 255, 0}));

    const std::string svg = *write_scene_svg(*scene, false);
    for (const char* expected : {"<pattern id=\"pat1\"", "stroke=\"url(#pat1)\"", "stroke=\"url(#pat2)\"",
                                 "fill=\"url(#pat3)\"", "stroke=\"url(#pat4)\""})
        EXPECT_NE(svg.find(expected), std::string::npos) << expected << "\n" << svg;
}

// Where a shading's ends do not go on (unset, they don't), nothing is painted
// past them: in the scene, and in the SVG written of it, whose padding past such
// an end is clear. Painted by `sh` and as a pattern alike.
TEST(ImportPaint, ShadingsStopAtEndsThatDoNotGoOn)
{
    const char* ramp = "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
    struct Case {
        const char* extend;
        bool start, end;
    };
    const Case cases[] = {{"", false, false},
                          {"/Extend [true false]", true, false},
                          {"/Extend [false true]", false, true},
                          {"/Extend [true true]", true, true},
                          {"/Extend true", false, false}};
    for (const Case& c : cases)
        for (const bool as_pattern : {false, true}) {
            const std::string what = std::string(c.extend) + (as_pattern ? ", as a pattern" : ", by sh");
            PdfFixture fixture;
            const std::string shading =
                std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 80 0] ") + ramp + " " + c.extend + " >>";
            fixture.add_resource("/Shading", "/Sh", fixture.parse(shading));
            fixture.add_resource("/Pattern", "/P", fixture.parse("<< /PatternType 2 /Shading " + shading + " >>"));
            fixture.contents = {as_pattern ? "/Pattern cs /P scn 0 0 100 50 re f" : "q 0 0 100 50 re W n /Sh sh Q"};
            ImportedArtwork art = import_ok(fixture);
            ASSERT_EQ(art.objects.size(), 1u) << what;
            const auto scene = artwork_to_scene(art, {}, false);
            ASSERT_TRUE(scene && scene->shapes.size() == 1 && scene->shapes[0].gradient) << what;
            const ShapeGradient& g = *scene->shapes[0].gradient;
            EXPECT_EQ(g.extend_start, c.start) << what;
            EXPECT_EQ(g.extend_end, c.end) << what;
            const std::string svg = *write_scene_svg(*scene, false);
            const std::size_t from = svg.find("<linearGradient"), to = svg.find("</linearGradient>");
            ASSERT_NE(to, std::string::npos) << what << "\n" << svg;
            const std::string stops = svg.substr(from, to - from);
            const std::size_t clear = stops.find("stop-opacity=\"0\""), clear_last = stops.rfind("stop-opacity=\"0\"");
            const std::size_t first_stop = stops.find("<stop"), last_stop = stops.rfind("<stop");
            EXPECT_EQ(!c.start, clear != std::string::npos && stops.rfind("<stop", clear) == first_stop) << what << stops;
            EXPECT_EQ(!c.end, clear_last != std::string::npos && stops.rfind("<stop", clear_last) == last_stop)
                << what << stops;
        }
}

TEST(ImportPaint, PatternsAndShadingsThatCantBeReadAreSaid)
{
    // Without steps, without mesh data, or inside themselves over and over: the
    // areas show empty and the import says so; what can be read is not counted.
    PdfFixture fixture;
    fixture.add_resource("/Pattern", "/NoSteps",
                         fixture.stream("0 0 5 5 re f", "<< /PatternType 1 /PaintType 1 /TilingType 1 "
                                                        "/BBox [0 0 10 10] /Resources << >> >>"));
    fixture.add_resource("/Pattern", "/Good", fixture.stream("0 0 5 5 re f", tiling("1")));
    QPDFObjectHandle self = fixture.stream("/Pattern cs /Self scn 0 0 10 10 re f", tiling("1"));
    QPDFObjectHandle self_resources = fixture.parse("<< /Pattern << >> >>");
    self_resources.getKey("/Pattern").replaceKey("/Self", self);
    self.getDict().replaceKey("/Resources", self_resources);
    fixture.add_resource("/Pattern", "/Self", self);
    fixture.add_resource("/Shading", "/NoData", fixture.parse(mesh_dict(4)));
    fixture.add_resource("/Shading", "/Mesh",
                         fixture.stream(vertex(0, 10, 10, 255, 0, 0) + vertex(0, 60, 10, 0, 255, 0) +
                                            vertex(0, 10, 60, 0, 0, 255),
                                        mesh_dict(4)));
    fixture.contents = {"/Pattern cs /NoSteps scn 0 0 40 40 re f /Good scn 50 0 40 40 re f "
                        "/Self scn 100 0 40 40 re f /NoData sh /Mesh sh"};
    ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 5u);
    EXPECT_FALSE(art.objects[0].pattern);
    EXPECT_TRUE(art.objects[1].pattern);
    // The self-containing pattern is read a few levels deep, then shows empty there.
    EXPECT_TRUE(art.objects[2].pattern);
    EXPECT_FALSE(art.objects[3].image);
    EXPECT_TRUE(art.objects[4].image);
    EXPECT_EQ(std::count(art.warnings.begin(), art.warnings.end(),
                         "2 area(s) of this page are filled with a pattern or shading that can't be shown, and are "
                         "shown empty."),
              1)
        << (art.warnings.empty() ? "no warning" : art.warnings.front());
}

TEST(ImportPaint, MeshShadingsArePaintedAsPictures)
{
    // Each kind of mesh as a picture with its vertex colours at its corners,
    // blended between them, clear outside, and drawn only where it paints.
    struct Case {
        const char* what;
        std::string dict;
        std::string data;
        std::array<double, 2> red_at, blue_at; // points near a red and a blue corner
        std::array<double, 2> outside;
    };
    auto point16 = [](double x, double y) {
        std::string s;
        for (double v : {x, y}) {
            const auto n = static_cast<std::uint16_t>(v * 100);
            s.push_back(char(n >> 8));
            s.push_back(char(n & 0xff));
        }
        return s;
    };
    std::string coons(1, '\0');
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{10, 10}, {10, 40}, {10, 70}, {10, 100}, {40, 100},
                                                                     {70, 100}, {100, 100}, {100, 70}, {100, 40},
                                                                     {100, 10}, {70, 10}, {40, 10}})
        coons += point16(x, y);
    coons += std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 12);
    std::string tensor = coons.substr(0, 1 + 12 * 4);
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{40, 40}, {40, 70}, {70, 70}, {70, 40}})
        tensor += point16(x, y);
    tensor += std::string("\x00\x55\xaa\xff", 4); // t along the corners, through a function
    const std::string patch_dict = "/ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8";
    const Case cases[] = {
        {"free-form triangles",
         mesh_dict(4),
         vertex(0, 10, 10, 255, 0, 0) + vertex(0, 100, 10, 0, 255, 0) + vertex(0, 10, 100, 0, 0, 255) +
             vertex(1, 100, 100, 255, 255, 0),
         {12, 12}, {12, 97}, {150, 50}},
        {"a lattice",
         mesh_dict(5, "/VerticesPerRow 2"),
         vertex(-1, 10, 10, 255, 0, 0) + vertex(-1, 100, 10, 0, 255, 0) + vertex(-1, 10, 100, 0, 0, 255) +
             vertex(-1, 100, 100, 255, 255, 0),
         {12, 12}, {12, 97}, {150, 50}},
        {"a Coons patch",
         "<< /ShadingType 6 " + patch_dict + " /Decode [0 655.35 0 655.35 0 1 0 1 0 1] >>",
         coons,
         {12, 12}, {98, 98}, {150, 50}},
        {"a tensor patch through a function",
         "<< /ShadingType 7 " + patch_dict + " /Decode [0 655.35 0 655.35 0 1] /Function << /FunctionType 2 "
         "/Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>",
         tensor,
         {12, 12}, {98, 12}, {150, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfFixture fixture;
        fixture.add_resource("/Shading", "/M", fixture.stream(c.data, c.dict));
        fixture.contents = {"/M sh"};
        ImportedArtwork art = import_ok(fixture);
        ASSERT_EQ(art.objects.size(), 1u);
        const ArtworkObject& o = art.objects[0];
        ASSERT_TRUE(o.image && o.image->pixels);
        EXPECT_EQ(o.paint, PaintKind::Shading);
        EXPECT_TRUE(art.warnings.empty()) << art.warnings.front();
        expect_colour_near(picture_at(o, c.red_at[0], c.red_at[1]), {255, 0, 0}, 24);
        expect_colour_near(picture_at(o, c.blue_at[0], c.blue_at[1]), {0, 0, 255}, 24);
        EXPECT_EQ(picture_at(o, c.outside[0], c.outside[1])[3], 0);
        // Its outline is the mesh's, not the page's.
        ASSERT_TRUE(o.bounds);
        EXPECT_NEAR(o.bounds->min.x, 10 * kPx, 0.1);
        EXPECT_NEAR(o.bounds->max.x, 100 * kPx, 0.1);
        EXPECT_NEAR(o.bounds->min.y, 50 * kPx, 0.1);
        const auto scene = artwork_to_scene(art, {}, false);
        ASSERT_TRUE(scene && scene->shapes.size() == 1);
        EXPECT_TRUE(scene->shapes[0].image && scene->shapes[0].clip);
    }
}

TEST(ImportPaint, AMeshFillingAShapeShowsInsideIt)
{
    PdfFixture fixture;
    fixture.add_resource("/Pattern", "/P",
                         fixture.parse("<< /PatternType 2 /Shading " + mesh_dict(4) + " >>"));
    // A parsed dictionary has no data: the stream form is the real one.
    fixture.resources.getKey("/Pattern").getKey("/P").replaceKey(
        "/Shading", fixture.stream(vertex(0, 0, 0, 255, 0, 0) + vertex(0, 200, 0, 0, 255, 0) +
                                       vertex(0, 0, 200, 0, 0, 255),
                                   mesh_dict(4)));
    fixture.contents = {"/Pattern cs /P scn 20 20 40 40 re f"};
    ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 1u);
    const ArtworkObject& o = art.objects[0];
    ASSERT_TRUE(o.image);
    EXPECT_EQ(o.paint, PaintKind::Shading);
    // The picture covers only what can show: the square.
    EXPECT_NEAR(o.image->transform[4], 20 * kPx, 1);
    EXPECT_NEAR(o.image->transform[4] + o.image->width * o.image->transform[0], 60 * kPx, 1);
    // Clicks and the cut keep to the square inside the mesh.
    EXPECT_TRUE(find_object_at_point(art, 40 * kPx, (150 - 40) * kPx).has_value());
    EXPECT_FALSE(find_object_at_point(art, 70 * kPx, (150 - 40) * kPx).has_value());
    EXPECT_NEAR(outline_area(outline_artwork(art, {}, {}).value()), 40 * 40 * kPx * kPx, 1);
}

TEST(ImportPaint, TheCutGoesRoundWhatPatternsAndMeshesPrint)
{
    // A pattern of spots cuts round each spot inside the shape; a pattern too
    // fine to cut spot by spot cuts round the shape; a mesh round its triangles.
    const auto add_resources = [](PdfFixture& fixture) {
        fixture.add_resource("/Pattern", "/Spots", fixture.stream("2 2 4 4 re f", tiling("1")));
        fixture.add_resource("/Pattern", "/Fine",
                             fixture.stream("0 0 0.1 0.1 re f", "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox "
                                                                "[0 0 0.2 0.2] /XStep 0.2 /YStep 0.2 /Resources << >> >>"));
        fixture.add_resource("/Shading", "/Mesh",
                             fixture.stream(vertex(0, 10, 10, 255, 0, 0) + vertex(0, 70, 10, 0, 255, 0) +
                                                vertex(0, 10, 70, 0, 0, 255),
                                            mesh_dict(4)));
        const std::string ramp = " /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
        for (const auto& [name, dict] : {std::pair{"/Axial", "/ShadingType 2 /Coords [20 0 60 0] /Extend [false false]"},
                                         {"/AxialOn", "/ShadingType 2 /Coords [20 0 60 0] /Extend [true false]"},
                                         {"/Radial", "/ShadingType 3 /Coords [50 50 0 50 50 20] /Extend [false false]"},
                                         {"/Cone", "/ShadingType 3 /Coords [20 50 0 70 50 20] /Extend [false false]"}})
            fixture.add_resource("/Shading", name, fixture.parse(std::string("<< ") + dict + " /ColorSpace /DeviceRGB" + ramp + " >>"));
        fixture.add_resource("/Pattern", "/Stopped",
                             fixture.parse("<< /PatternType 2 /Shading << /ShadingType 2 /Coords [20 0 60 0] "
                                           "/ColorSpace /DeviceRGB" + ramp + " >> >>"));
    };
    struct Case {
        const char* what;
        const char* content;
        std::size_t outers;
        double area_pt2;
    };
    // The hull of a circle of 20 and a point 50 away: the circle, two tangents
    // and the slice of the circle between them.
    const double tangent = std::sqrt(50.0 * 50.0 - 20.0 * 20.0), half = std::acos(20.0 / 50.0);
    const double cone = tangent * 20 + (std::numbers::pi - half) * 400;
    const Case cases[] = {
        {"spots", "/Pattern cs /Spots scn 0 0 40 20 re f", 8, 8 * 16},
        {"spots cut by the shape's edge", "/Pattern cs /Spots scn 0 0 40 4 re f", 4, 4 * 8},
        {"too fine", "/Pattern cs /Fine scn 0 0 100 100 re f", 1, 100 * 100},
        {"a mesh", "/Mesh sh", 1, 60 * 60 / 2.0},
        // A shading that stops at an end prints (and is cut) short of it.
        {"a linear shading stopped at both ends", "q 0 0 100 50 re W n /Axial sh Q", 1, 40 * 50},
        {"a linear shading going on past its start", "q 0 0 100 50 re W n /AxialOn sh Q", 1, 60 * 50},
        {"a turned linear shading", "q 0 1 -1 0 100 0 cm 0 0 100 50 re W n /Axial sh Q", 1, 40 * 50},
        {"a shading pattern filling a shape", "/Pattern cs /Stopped scn 0 0 100 50 re f", 1, 40 * 50},
        {"a radial shading stopped at both ends", "q 0 0 100 100 re W n /Radial sh Q", 1, std::numbers::pi * 400},
        {"a radial shading from a point", "q 0 0 100 100 re W n /Cone sh Q", 1, cone},
        {"a shading whose ends lie outside the shape", "q 70 0 30 50 re W n /Axial sh Q", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfFixture page;
        add_resources(page);
        page.contents = {c.content};
        ImportedArtwork art = import_ok(page);
        const CutOutline outline = outline_artwork(art, {}, {}).value();
        EXPECT_EQ(outline.outers.size(), c.outers);
        EXPECT_NEAR(outline_area(outline), c.area_pt2 * kPx * kPx, c.area_pt2 * kPx * kPx * 0.01);
    }
}
