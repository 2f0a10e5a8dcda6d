// Soft masks, blend modes and transparency groups of a page, as the display shows
// them: the page is imported, turned into a scene and written as the display SVG,
// which is drawn here the way the window draws it and read back at a few points.
#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf_fixture.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/pdf_import.h"
#include "tracer/import/svg_library.h"
#include "tracer/svg_writer.h"

using namespace tracer;
using namespace tracer::import;
using tracer::import::testing::PdfFixture;

namespace {

using Rgb = std::array<int, 3>;

// The SVG drawn over white at one pixel per px; the colour at a point given in
// the page's points (y upward, as the content has it).
class Drawn {
public:
    // A constructor cannot use the fatal ASSERT macros, so a missing library or unreadable SVG is
    // recorded by EXPECT and the work goes on without a handle. The surface is then still made and
    // painted white, so at() has pixels to read and the probes fail by their colours.
    explicit Drawn(const std::string& svg)
    {
        const auto library = tracer::svg::load();
        EXPECT_TRUE(library) << (library ? "" : library.error().message);
        const tracer::svg::Library* rsvg = library ? *library : nullptr;
        GError* error = nullptr;
        RsvgHandle* handle =
            rsvg ? rsvg->rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error)
                 : nullptr;
        EXPECT_NE(handle, nullptr) << (error ? error->message : "");
        // An error can only come from the call above, which is made when rsvg is set, so rsvg is
        // not null here.
        if (error)
            rsvg->g_error_free(error);
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cairo_t* cr = cairo_create(surface_);
        // A new ARGB32 surface is transparent. Painting it white first makes the pixels opaque, so
        // the premultiplied bytes that at() reads are the plain colours.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        if (handle) {
            const RsvgRectangle viewport{0, 0, kWidth, kHeight};
            EXPECT_TRUE(rsvg->rsvg_handle_render_document(handle, cr, &viewport, nullptr));
            rsvg->g_object_unref(handle);
        }
        cairo_destroy(cr);
        // Cairo may hold back drawing; the flush must come before the pixel memory is read
        // directly.
        cairo_surface_flush(surface_);
    }
    ~Drawn() { cairo_surface_destroy(surface_); }
    // The destructor destroys the surface, so a copy would destroy the same one twice.
    Drawn(const Drawn&) = delete;
    Drawn& operator=(const Drawn&) = delete;

    // Points become pixels by 4/3, and y is turned over because rows count downward: (75, 75)
    // reads column 100, row 100. Keep x_pt below 300 and y_pt above 0; y_pt = 0 would give row
    // 200, one past the last.
    Rgb at(double x_pt, double y_pt) const
    {
        const int x = int(x_pt * 4 / 3), y = int((150 - y_pt) * 4 / 3);
        const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        // Cairo stores a pixel as a 32-bit word in the machine's own byte order, so this order of
        // bytes is that of a little-endian machine.
        const unsigned char* p = row + 4 * x; // BGRA, opaque over the white
        return {p[2], p[1], p[0]};
    }

private:
    static constexpr int kWidth = 400, kHeight = 200; // the 300 x 150 pt page
    cairo_surface_t* surface_ = nullptr;
};

struct Probe {
    double x, y;
    Rgb colour;
};

// One page and the colours expected on it. The names carry their leading slash, since they go to
// the fixture as they are and are compared with what getName() returns.
struct Case {
    const char* what;
    const char* content;
    // ExtGState entries by name, and forms by name (content, extra dictionary entries).
    std::vector<std::pair<const char*, const char*>> states;
    struct Form {
        const char* name;
        const char* content;
        // A string that owns its text, because the cases build it by concatenation and a pointer
        // into that temporary would dangle.
        std::string extra; // entries of its dictionary besides the form's own
    };
    std::vector<Form> forms;
    std::vector<Probe> probes;
};

// The BBox is the whole page, so a form clips nothing and uses the page's coordinates. The extra
// entries add its /Group and, where it needs states of its own, its /Resources.
QPDFObjectHandle form(PdfFixture& fixture, const char* content, const std::string& extra)
{
    return fixture.stream(content, "<< /Type /XObject /Subtype /Form /BBox [0 0 300 150] " + extra + " >>");
}

// Builds the page from a case and takes it through import, scene and SVG. A failed import or scene
// gives an empty string, which the test checks before drawing.
std::string display_svg(const Case& c)
{
    PdfFixture fixture;
    // The forms are made before the states, because a soft mask has to point at a finished form
    // object.
    std::vector<std::pair<std::string, QPDFObjectHandle>> forms;
    for (const auto& [name, content, extra] : c.forms)
        forms.emplace_back(name, form(fixture, content, extra));
    for (const auto& [name, made] : forms)
        fixture.add_resource("/XObject", name, made);
    for (const auto& [name, text] : c.states) {
        // The state's text cannot refer to a stream made by the fixture, so its mask holds a name
        // such as /G0 in place of the group until the loop below swaps in the form.
        QPDFObjectHandle state = fixture.parse(text);
        // A soft mask's group is named by the form of that name.
        if (state.hasKey("/SMask") && state.getKey("/SMask").isDictionary()) {
            QPDFObjectHandle mask = state.getKey("/SMask");
            // After the swap /G is no longer a name, so later forms leave it alone. A mask of
            // /None is not a dictionary and never gets here.
            for (const auto& [form_name, made] : forms)
                if (mask.getKey("/G").isName() && mask.getKey("/G").getName() == form_name)
                    mask.replaceKey("/G", made);
            state.replaceKey("/SMask", mask);
        }
        fixture.add_resource("/ExtGState", name, state);
    }
    fixture.contents = {c.content};
    auto art = import_pdf_bytes(fixture.bytes());
    EXPECT_TRUE(art) << (art ? "" : art.error().message);
    if (!art)
        return {};
    const auto scene = artwork_to_scene(*art, {}, false);
    EXPECT_TRUE(scene);
    return scene ? *write_scene_svg(*scene, false) : std::string();
}

} // namespace

TEST(ImportTransparency, TheDisplayComposesAsThePagePrints)
{
    const std::string group = "/Group << /S /Transparency >>";
    const std::string isolated = "/Group << /S /Transparency /I true >>";
    const std::string knockout = "/Group << /S /Transparency /I true /K true >>";
    // Red covers x 0 to 100 and blue 50 to 150, so probes at 25, 75 and 125 meet red alone, the
    // overlap and blue alone. Faded as one group, the overlap is half blue with no red showing
    // through.
    const char* boxes = "1 0 0 rg 0 0 100 150 re f 0 0 1 rg 50 0 100 150 re f";
    const Rgb white{255, 255, 255}, red{255, 0, 0}, blue{0, 0, 255}, half_blue{128, 128, 255},
        half_red{255, 128, 128}, yellow{255, 255, 0}, cyan{0, 255, 255}, green{0, 255, 0};
    // Multiply works by channel: yellow (1, 1, 0) times cyan (0, 1, 1) gives green (0, 1, 0). In
    // the luminosity masks, white lets the paint through, 0.5 grey lets half through, and the area
    // the mask form leaves unpainted counts as black unless /BC says otherwise. The transfer
    // function has C0 1 and C1 0, which maps v to 1 - v: the white part hides, the grey stays at
    // half and the unpainted part shows.
    const Case cases[] = {
        {"multiply", "1 1 0 rg 0 0 100 150 re f /B gs 0 1 1 rg 50 0 100 150 re f", {{"/B", "<< /BM /Multiply >>"}}, {},
         {{25, 75, yellow}, {75, 75, green}, {125, 75, cyan}}},
        {"the first known mode of a list", "1 1 0 rg 0 0 100 150 re f /B gs 0 1 1 rg 50 0 100 150 re f",
         {{"/B", "<< /BM [/NoSuchMode /Multiply] >>"}}, {}, {{75, 75, green}}},
        {"luminosity mask", "/M gs 0 0 1 rg 0 0 300 150 re f",
         {{"/M", "<< /SMask << /S /Luminosity /G /G0 >> >>"}},
         {{"/G0", "1 g 0 0 100 150 re f 0.5 g 100 0 100 150 re f", group}},
         {{50, 75, blue}, {150, 75, half_blue}, {250, 75, white}}},
        {"luminosity over a white backdrop", "/M gs 0 0 1 rg 0 0 300 150 re f",
         {{"/M", "<< /SMask << /S /Luminosity /BC [1] /G /G0 >> >>"}}, {{"/G0", "0 g 0 0 100 150 re f", group}},
         {{50, 75, white}, {150, 75, blue}}},
        {"luminosity turned around by a transfer function", "/M gs 0 0 1 rg 0 0 300 150 re f",
         {{"/M", "<< /SMask << /S /Luminosity /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> "
                 "/G /G0 >> >>"}},
         {{"/G0", "1 g 0 0 100 150 re f 0.5 g 100 0 100 150 re f", group}},
         {{50, 75, white}, {150, 75, half_blue}, {250, 75, blue}}},
        {"alpha mask", "/M gs 0 0 1 rg 0 0 300 150 re f", {{"/M", "<< /SMask << /S /Alpha /G /G0 >> >>"}},
         {{"/G0", "/H gs 0 g 0 0 100 150 re f", group + " /Resources << /ExtGState << /H << /ca 0.5 >> >> >>"}},
         {{50, 75, half_blue}, {150, 75, white}}},
        {"mask taken off", "/M gs 0 0 1 rg 0 0 100 150 re f /Off gs 1 0 0 rg 100 0 100 150 re f",
         {{"/M", "<< /SMask << /S /Luminosity /G /G0 >> >>"}, {"/Off", "<< /SMask /None >>"}},
         {{"/G0", "0.5 g 0 0 300 150 re f", group}}, {{50, 75, half_blue}, {150, 75, red}}},
        {"a group faded as a whole", "/F gs /X Do", {{"/F", "<< /ca 0.5 >>"}}, {{"/X", boxes, isolated}},
         {{25, 75, half_red}, {75, 75, half_blue}, {125, 75, half_blue}}},
        {"a knockout group", "/X Do", {},
         {{"/X", "/H gs 1 0 0 rg 0 0 100 150 re f 0 0 1 rg 50 0 100 150 re f",
           knockout + " /Resources << /ExtGState << /H << /ca 0.5 >> >> >>"}},
         {{25, 75, half_red}, {75, 75, half_blue}}},
        {"multiply in an isolated group meets nothing", "1 1 0 rg 0 0 300 150 re f /X Do", {{"/B", "<< /BM /Multiply >>"}},
         {{"/X", "/B gs 0 1 1 rg 50 0 100 150 re f", isolated}}, {{100, 75, cyan}}},
        {"multiply in a group that is not isolated", "1 1 0 rg 0 0 300 150 re f /X Do", {{"/B", "<< /BM /Multiply >>"}},
         {{"/X", "/B gs 0 1 1 rg 50 0 100 150 re f", group}}, {{100, 75, green}}},
        {"a group multiplied and masked as a whole", "1 1 0 rg 0 0 300 150 re f /M gs /X Do",
         {{"/M", "<< /BM /Multiply /SMask << /S /Luminosity /G /G0 >> >>"}},
         {{"/X", "0 1 1 rg 0 0 300 150 re f", isolated}, {"/G0", "1 g 0 0 100 150 re f", group}},
         {{50, 75, green}, {200, 75, yellow}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string svg = display_svg(c);
        // This ends the whole test, so later cases do not run after a page that could not be made;
        // a wrong colour below lets them go on.
        ASSERT_FALSE(svg.empty());
        const Drawn drawn(svg);
        for (const Probe& p : c.probes) {
            const Rgb got = drawn.at(p.x, p.y);
            // Three steps of 255 leave room for rounding, as half coverage is 127.5 and may come
            // out as 127 or 128.
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], p.colour[k], 3) << "at " << p.x << ", " << p.y << "\n" << svg;
        }
    }
}

TEST(ImportTransparency, AMaskPaintsNothingOfItsOwnAndTransparentObjectsKeepTheirOutline)
{
    // The mask's own box is no object of the page; the faded group's two boxes and
    // the masked one are, and the cut goes round all three.
    PdfFixture fixture;
    // The mask's form is not added to the page's /XObject resources; it is reached through the
    // state's /SMask alone.
    QPDFObjectHandle mask_group = form(fixture, "1 g 0 0 300 150 re f", "/Group << /S /Transparency >>");
    QPDFObjectHandle state = fixture.parse("<< /SMask << /S /Luminosity >> >>");
    QPDFObjectHandle mask = state.getKey("/SMask");
    mask.replaceKey("/G", mask_group);
    state.replaceKey("/SMask", mask);
    fixture.add_resource("/ExtGState", "/M", state);
    fixture.add_resource("/ExtGState", "/F", fixture.parse("<< /ca 0.3 >>"));
    fixture.add_resource("/XObject", "/X",
                         form(fixture, "0 0 10 10 re f 20 0 10 10 re f", "/Group << /S /Transparency /I true >>"));
    // Q ends the 0.3 opacity of /F before the masked box is drawn, so that box has an opacity of 1
    // of its own. The boxes start at x 0, 20 and 40 and are 10 wide, which leaves gaps of 10
    // between them and gives three separate outer outlines.
    fixture.contents = {"q /F gs /X Do Q /M gs 40 0 10 10 re f"};
    auto art = import_pdf_bytes(fixture.bytes());
    ASSERT_TRUE(art) << art.error().message;
    ASSERT_EQ(art->objects.size(), 3u);
    for (const ArtworkObject& o : art->objects)
        EXPECT_DOUBLE_EQ(o.fill_opacity, 1.0); // the group takes the opacity, not each box
    const CutOutline outline = outline_artwork(*art, {}, {}).value();
    EXPECT_EQ(outline.outers.size(), 3u);
}

TEST(ImportTransparency, AGroupThatChangesNothingLeavesPlainShapes)
{
    // Writers wrap whole pages in isolated groups; where nothing blends they change
    // nothing, and the shapes stay plain ones, drawn by the quicker route.
    PdfFixture fixture;
    // The same isolated form as in the faded test, but drawn with no opacity, blend mode or mask
    // set.
    fixture.add_resource("/XObject", "/X",
                         form(fixture, "0 0 10 10 re f 20 0 10 10 re f", "/Group << /S /Transparency /I true >>"));
    fixture.contents = {"/X Do"};
    auto art = import_pdf_bytes(fixture.bytes());
    ASSERT_TRUE(art) << art.error().message;
    const auto scene = artwork_to_scene(*art, {}, false);
    ASSERT_TRUE(scene);
    // The count is checked first, since the loop below would pass on a scene with no shapes.
    ASSERT_EQ(scene->shapes.size(), 2u);
    for (const SceneShape& shape : scene->shapes)
        EXPECT_FALSE(shape.group || shape.mask || shape.blend != BlendMode::Normal);
}
