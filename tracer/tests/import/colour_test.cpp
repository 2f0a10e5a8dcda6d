// Colour spaces and PDF functions, seen through the colours of imported objects.
#include <gtest/gtest.h>

#include "../../src/import/pdf_function.h"
#include "pdf_fixture.h"
#include "tracer/import/pdf_import.h"

using namespace tracer;
using namespace tracer::import;
using tracer::import::testing::PdfFixture;

namespace {

// Checks PDF functions directly, by parsing and running small programs and function dictionaries,
// and checks colours through whole imports. A colour test adds resources to a PdfFixture, sets the
// page content, passes the fixture's bytes to import_pdf_bytes and reads the objects by index, so
// paint order in the content string decides which expectation applies to which object. The
// calculator tests go through a helper that parses, then runs, and gives an empty vector when
// either step fails. ASSERT guards stand before indexing and dereferencing that a failed import or
// a short result would make invalid.
std::vector<double> run(const std::string& program, std::vector<double> in)
{
    auto parsed = parse_calculator(program);
    EXPECT_TRUE(parsed) << program << ": " << (parsed ? "" : parsed.error().message);
    // EXPECT_TRUE records a failure but lets the function go on, so this return is what keeps the
    // next call from dereferencing a program that was never made.
    if (!parsed)
        return {};
    auto out = run_calculator(**parsed, in);
    EXPECT_TRUE(out) << program << ": " << (out ? "" : out.error().message);
    // An empty result is also what a failed run gives, so the caller's size check fails as well
    // wherever a case expects values.
    return out ? *out : std::vector<double>{};
}

} // namespace

TEST(ImportFunctions, CalculatorPrograms)
{
    struct Case {
        const char* program;
        // Both vectors are whole stacks, bottom first: in is what the program starts with, out is
        // all it leaves. For { 1 exch sub 0 exch } on 0.3 the stack goes 0.3 1, then 1 0.3, then
        // 0.7, then 0.7 0, and ends as 0 0.7.
        std::vector<double> in, out;
    };
    // Booleans come out as 1 and 0, since results are all doubles, and a nonzero number such as
    // 0.5 serves as a true condition for if. Angles are in degrees, so 90 sin is 1. Halves round
    // upwards, which makes -2.5 round to -2, while mod keeps the sign of its left operand, so -7 2
    // mod is -1.
    const Case cases[] = {
        {"{ 2 mul 1 add }", {0.25}, {1.5}},
        {"{ dup 0.5 gt { pop 1 } { 0 mul } ifelse }", {0.7}, {1}},
        {"{ dup 0.5 gt { pop 1 } { 0 mul } ifelse }", {0.2}, {0}},
        {"{ 1 exch sub 0 exch }", {0.3}, {0, 0.7}},
        {"{ 3 1 roll exch }", {1, 2, 3}, {3, 2, 1}},
        {"{ 1 2 3 3 copy 2 index }", {}, {1, 2, 3, 1, 2, 3, 1}},
        {"{ 7 2 idiv 7 2 mod -7 2 mod }", {}, {3, 1, -1}},
        {"{ 1 4 bitshift 256 -4 bitshift 6 3 and 6 3 or 6 3 xor }", {}, {16, 16, 2, 7, 5}},
        {"{ true false or not 1 2 lt 2 2 ne }", {}, {0, 1, 0}},
        {"{ 1 0 atan 90 sin 0 cos 2.5 floor 2.5 ceiling -2.5 round -2.5 truncate }", {}, {90, 1, 1, 2, 3, -2, -2}},
        {"{ 100 log 1 ln 16 sqrt 2 10 exp 3.7 cvi -3 abs 5 neg }", {}, {2, 0, 4, 1024, 3, 3, -5}},
        {"{ % a comment\n 0.5 { 1 } if }", {}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<double> out = run(c.program, c.in);
        // The loop below indexes the expected values by the size of the actual ones, so a
        // difference in size has to stop the test here.
        ASSERT_EQ(out.size(), c.out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], c.out[i], 1e-9);
    }
}

// Separates what the parser refuses from what only running can reveal. Bad structure fails at
// parsing: missing or unclosed braces, an unknown operator, a procedure that no if or ifelse uses,
// and a hundred nested braces.
TEST(ImportFunctions, CalculatorErrors)
{
    EXPECT_FALSE(parse_calculator("1 2 add"));
    EXPECT_FALSE(parse_calculator("{ 1 2 add"));
    EXPECT_FALSE(parse_calculator("{ 1 frob }"));
    EXPECT_FALSE(parse_calculator("{ { 1 } }"));
    EXPECT_FALSE(parse_calculator(std::string(100, '{') + std::string(100, '}')));
    // These are well formed, so parsing has to succeed and the run has to fail: add and 5 index
    // find too few values on an empty stack, and the others give an operator a value outside its
    // range, such as dividing by 0.
    for (const char* program : {"{ add }", "{ 1 0 div }", "{ -1 sqrt }", "{ 0 ln }", "{ 5 index }"}) {
        auto parsed = parse_calculator(program);
        ASSERT_TRUE(parsed) << program;
        EXPECT_FALSE(run_calculator(**parsed, std::vector<double>{})) << program;
    }
    // A stack that grows without end stops at its limit.
    auto parsed = parse_calculator("{ 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 "
                                   "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 "
                                   "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 }");
    ASSERT_TRUE(parsed);
    // The program only pushes constants, so no operator can run short of operands; comparing the
    // message confirms that the stack limit is what ended the run.
    EXPECT_EQ(run_calculator(**parsed, std::vector<double>{}).error().message, "calculator stack overflow");
}

TEST(ImportFunctions, SampledExponentialAndStitching)
{
    PdfFixture fixture;
    // The explicit length is needed because the data begins with a zero byte, which would end a
    // plain C string at once. Size 2 and the two outputs given by Range call for four samples of 8
    // bits, exactly the four bytes here.
    QPDFObjectHandle sampled = fixture.stream(std::string("\x00\xff\xff\x00", 4),
                                              "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1] /Size [2] "
                                              "/BitsPerSample 8 >>");
    auto f0 = PdfFunction::parse(sampled);
    ASSERT_TRUE(f0) << f0.error().message;
    std::vector<double> half{0.25};
    auto out = f0->evaluate(half);
    ASSERT_EQ(out.size(), 2u);
    // The input 0.25 lies a quarter of the way from the first pair of samples to the second, and
    // each output is interpolated between its own two samples.
    EXPECT_NEAR(out[0], 0.25, 1e-9);
    EXPECT_NEAR(out[1], 0.75, 1e-9);

    // A type 2 function gives C0 + x^N * (C1 - C0) for each output. With N = 2 and x = 0.5 the
    // weight is 0.25, so the first output rises from 0 to 0.25 and the second falls from 1 to
    // 0.75.
    auto f2 = PdfFunction::parse(fixture.parse("<< /FunctionType 2 /Domain [0 1] /C0 [0 1] /C1 [1 0] /N 2 >>"));
    ASSERT_TRUE(f2);
    out = f2->evaluate(std::vector<double>{0.5});
    EXPECT_NEAR(out[0], 0.25, 1e-9);
    EXPECT_NEAR(out[1], 0.75, 1e-9);
    // Inputs are clipped to the domain.
    EXPECT_NEAR(f2->evaluate(std::vector<double>{3})[0], 1, 1e-9);

    // Bounds splits the domain at 0.5, and Encode maps each part onto its function's input: 0 to
    // 0.5 becomes 0 to 1, and 0.5 to 1 becomes 1 to 0. So 0.25 reaches the first function as 0.5
    // and gives 0.5, while 0.75 reaches the second as 0.5 and gives 5.
    auto f3 = PdfFunction::parse(fixture.parse(
        "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 1 0] /Functions ["
        "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> "
        "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [10] /N 1 >> ] >>"));
    ASSERT_TRUE(f3) << f3.error().message;
    EXPECT_NEAR(f3->evaluate(std::vector<double>{0.25})[0], 0.5, 1e-9);
    EXPECT_NEAR(f3->evaluate(std::vector<double>{0.75})[0], 5, 1e-9);

    // In order: an unknown function type, a domain with half a pair, C0 and C1 of different
    // lengths, stitching with no functions to stitch, and an object that is not a dictionary at
    // all.
    for (const char* bad : {"<< /FunctionType 9 /Domain [0 1] >>", "<< /FunctionType 2 /Domain [0] /N 1 >>",
                            "<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1] /N 1 >>",
                            "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [] >>", "5"})
        EXPECT_FALSE(PdfFunction::parse(fixture.parse(bad))) << bad;
    // Size 4 with one 8-bit output needs four bytes and the stream has one; the mismatch is
    // refused at parsing, before any input is evaluated.
    QPDFObjectHandle short_table = fixture.stream("\x01", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4] /BitsPerSample 8 >>");
    EXPECT_FALSE(PdfFunction::parse(short_table));
}

TEST(ImportColours, SpacesGiveRgbCmykAndSpotColours)
{
    PdfFixture fixture;
    // Puts the tint in the magenta place: from t the stack becomes 0 t 0 0, read as C, M, Y, K.
    // Half a tint is therefore 0 0.5 0 0.
    QPDFObjectHandle tint = fixture.stream("{ 0 exch 0 0 }", "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] >>");
    // A stream can't be written inside an array's text, so null holds the place of the tint
    // transform at index 3 until the stream replaces it.
    QPDFObjectHandle cut = fixture.parse("[/Separation /CutContour /DeviceCMYK null]");
    cut.setArrayItem(3, tint);
    fixture.add_resource("/ColorSpace", "/Cut", cut);
    fixture.add_resource("/ColorSpace", "/Rgbsep",
                         fixture.parse("[/Separation /Gold /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] "
                                       "/C1 [1 0.8 0] /N 1 >>]"));
    fixture.add_resource("/ColorSpace", "/None",
                         fixture.parse("[/Separation /None /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>]"));
    fixture.add_resource("/ColorSpace", "/All",
                         fixture.parse("[/Separation /All /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>]"));
    // The function has one input and one output, so it could not turn two colorants into CMYK.
    // Object 4 is expected to be 0.2 0 0 0.4 because process colorants go straight to their own
    // channels.
    fixture.add_resource("/ColorSpace", "/Proc",
                         fixture.parse("[/DeviceN [/Cyan /Black] /DeviceCMYK << /FunctionType 2 /Domain [0 1] /N 1 >>]"));
    QPDFObjectHandle devn = fixture.parse("[/DeviceN [/Spot1 /Spot2] /DeviceCMYK null]");
    QPDFObjectHandle tint2 = fixture.stream("{ 0 0 }", "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] >>");
    devn.setArrayItem(3, tint2);
    fixture.add_resource("/ColorSpace", "/Two", devn);
    // The highest index is 1, so the table holds two RGB entries of three bytes each; index 1
    // picks the second, 0 255 0.
    fixture.add_resource("/ColorSpace", "/Ix", fixture.parse("[/Indexed /DeviceRGB 1 <ff000000ff00>]"));
    fixture.add_resource("/ColorSpace", "/Icc", fixture.parse("[/ICCBased null]"));
    // The array is changed through a handle to the one already stored in the resources. Its stream
    // holds no real profile, so the four components have to be taken as CMYK from N alone.
    fixture.resources.getKey("/ColorSpace").getKey("/Icc").setArrayItem(1, fixture.stream("profile", "<< /N 4 >>"));
    fixture.add_resource("/ColorSpace", "/Lab", fixture.parse("[/Lab << /WhitePoint [0.9505 1 1.089] >>]"));
    // The number after each line is the object's index in the expectations below. No q or Q
    // separates the lines, so colour state carries over; each line selects its own space first,
    // and object 10 uses the stroking operators, which leave the fill colour alone.
    fixture.contents = {
        "/Cut cs 0.5 scn 0 0 1 1 re f "       // 0
        "/Rgbsep cs 1 sc 0 0 1 1 re f "       // 1
        "/None cs 1 sc 0 0 1 1 re f "         // 2
        "/All cs 1 sc 0 0 1 1 re f "          // 3
        "/Proc cs 0.2 0.4 sc 0 0 1 1 re f "   // 4
        "/Two cs 1 0.5 sc 0 0 1 1 re f "      // 5
        "/Ix cs 1 sc 0 0 1 1 re f "           // 6
        "/Icc cs 0.1 0.2 0.3 0.4 sc 0 0 1 1 re f " // 7
        "/Lab cs 100 0 0 sc 0 0 1 1 re f "    // 8
        "0.5 g 0 0 1 1 re f "                 // 9
        "/Cut CS 1 SCN 0 0 m 10 0 l S "       // 10
        "/Cut cs 0 0 1 1 re f"                // 11: a new space starts at tint 1
    };
    auto art = import_pdf_bytes(fixture.bytes());
    ASSERT_TRUE(art) << art.error().message;
    // The object painted with /None must still be in the list, or every later index would be off
    // by one.
    ASSERT_EQ(art->objects.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i)
        ASSERT_TRUE(i == 2 || (art->objects[i].fill || art->objects[i].stroke)) << i;
    // Only for objects filled with a spot colour: it dereferences the fill, and std::get throws on
    // another kind of colour. Object 10 is stroked, so its spot is read from stroke instead.
    auto spot = [&](std::size_t i) { return std::get<ArtworkSpot>(*art->objects[i].fill); };
    EXPECT_EQ(spot(0).name, "CutContour");
    EXPECT_NEAR(spot(0).tint, 0.5, 1e-9);
    EXPECT_EQ(spot(0).cmyk, (std::array<float, 4>{0, 0.5f, 0, 0}));
    // The preview is worked out from the alternate colour: magenta 0.5 leaves green at 255 * 0.5 =
    // 127.5, rounded to 128, while red and blue stay at 255.
    EXPECT_EQ(spot(0).preview, (RgbColour{255, 128, 255}));
    EXPECT_EQ(spot(1).name, "Gold");
    EXPECT_EQ(spot(1).preview, (RgbColour{255, 204, 0}));
    // A separation named None leaves no ink, so the object is kept without a colour and marked as
    // always removed.
    EXPECT_FALSE(art->objects[2].fill);
    EXPECT_TRUE(art->objects[2].always_removed);
    EXPECT_EQ(std::get<CmykColour>(*art->objects[3].fill), (CmykColour{1, 1, 1, 1}));
    EXPECT_EQ(std::get<CmykColour>(*art->objects[4].fill), (CmykColour{0.2f, 0, 0, 0.4f}));
    EXPECT_TRUE(std::holds_alternative<CmykColour>(*art->objects[5].fill)); // several spots: their alternate
    EXPECT_EQ(std::get<RgbColour>(*art->objects[6].fill), (RgbColour{0, 255, 0}));
    EXPECT_EQ(std::get<CmykColour>(*art->objects[7].fill), (CmykColour{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(std::get<RgbColour>(*art->objects[8].fill), (RgbColour{255, 255, 255}));
    EXPECT_EQ(std::get<RgbColour>(*art->objects[9].fill), (RgbColour{128, 128, 128}));
    EXPECT_TRUE(art->objects[10].cut_line);
    EXPECT_EQ(std::get<ArtworkSpot>(*art->objects[10].stroke).name, "CutContour");
    EXPECT_NEAR(spot(11).tint, 1.0, 1e-9);
    // CutContour is painted three times and listed once. Spot1 and Spot2 are listed although
    // object 5 itself holds only their CMYK alternate; None, All and the process colorants are
    // left out.
    EXPECT_EQ(art->spot_colours, (std::vector<std::string>{"CutContour", "Gold", "Spot1", "Spot2"}));
}

// Objects painted one after another with the same numbers in other spaces, and
// with more colours than are kept at hand, still get each their own colour; the
// objects painted in one colour hold it once.
TEST(ImportColours, RepeatedNumbersInOtherSpacesKeepTheirOwnColour)
{
    // Every call builds a new document with the same resources, so one paint can be imported by
    // itself and compared with the same paint in the long page.
    auto page = [](const std::string& content) {
        PdfFixture fixture;
        fixture.add_resource("/ColorSpace", "/Gold",
                             fixture.parse("[/Separation /Gold /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] "
                                           "/C1 [1 0.8 0] /N 1 >>]"));
        fixture.add_resource("/ColorSpace", "/Silver",
                             fixture.parse("[/Separation /Silver /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                                           "/C0 [0 0 0 0] /C1 [0 0 0 0.3] /N 1 >>]"));
        fixture.add_resource("/ColorSpace", "/Ix", fixture.parse("[/Indexed /DeviceRGB 1 <ff000000ff00>]"));
        fixture.contents = {content};
        return import_pdf_bytes(fixture.bytes());
    };
    // The same 0.5 recurs in Gold, Silver, grey, RGB and CMYK, with a run of other greys before
    // some colours return. Each entry must set all the colours it paints with, because on the
    // joined page state carries over from the entry before. The entry with CS yields two objects,
    // a stroke and a fill.
    const std::vector<std::string> paints = {
        "/Gold cs 0.5 scn", "/Silver cs 0.5 scn", "/Gold cs 0.5 scn", "0.5 g", "0.5 0.5 0.5 rg", "0 0 0 0.5 k",
        "0.5 g", "/Ix cs 0 sc", "/Ix cs 1 sc", "0 0 0 0.5 k", "0.1 g", "0.2 g", "0.3 g", "0.4 g", "0.6 g", "0.7 g",
        "0.8 g", "0.9 g", "1 g", "0.5 0.5 0.5 rg", "/Silver cs 0.5 scn", "/Gold cs 0.5 scn",
        "/Silver CS 0.5 SCN 0 0 m 5 0 l S 0.25 g", "0.5 0.5 0 rg",
    };
    std::string content;
    for (const std::string& p : paints)
        content += p + " 0 0 1 1 re f ";
    auto art = page(content);
    ASSERT_TRUE(art) << art.error().message;
    // Walks the joined page's objects in step with those of the single imports; it can't be the
    // loop's own index, since one entry paints two objects. The check after the loop catches
    // objects left over.
    std::size_t n = 0;
    for (const std::string& p : paints) {
        SCOPED_TRACE(p);
        auto alone = page(p + " 0 0 1 1 re f");
        ASSERT_TRUE(alone) << alone.error().message;
        for (const ArtworkObject& object : alone->objects) {
            ASSERT_LT(n, art->objects.size());
            EXPECT_EQ(art->objects[n].fill, object.fill);
            EXPECT_EQ(art->objects[n].stroke, object.stroke);
            EXPECT_EQ(art->objects[n].always_removed, object.always_removed);
            ++n;
        }
    }
    EXPECT_EQ(n, art->objects.size());
    EXPECT_EQ(art->spot_colours, (std::vector<std::string>{"Gold", "Silver"}));
    // Entries up to here paint one object each, so object and entry numbers agree: 0 and 2 are
    // Gold at 0.5, 3 and 6 are 0.5 g with RGB and CMYK paints between them, and 1 is Silver with
    // the same number as Gold.
    EXPECT_EQ(art->objects[0].fill.shared(), art->objects[2].fill.shared());
    EXPECT_EQ(art->objects[3].fill.shared(), art->objects[6].fill.shared());
    EXPECT_NE(art->objects[0].fill.shared(), art->objects[1].fill.shared());
    const ImportedArtwork copy = *art;
    EXPECT_EQ(copy, *art);
}

// Spot colours as print-and-cut files bring them: the name and tint of the
// one spot an object lays down, whatever the space carries it, and whether a
// stroke in it is a cut line.
TEST(ImportColours, SpotsComeOutByNameWhateverSpaceCarriesThem)
{
    struct Case {
        const char* what;
        const char* space;  // the colour space, named /S in the resources
        const char* tint;   // a type 4 tint transform, put in the space's null
        const char* paint;  // sets the colour and paints
        const char* spot;   // the spot painted, or nullptr for a process colour
        double tint_value;
        bool cut_line;
    };
    const char* to_cmyk = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>";
    // The cases keep pointers into this string, so it has to outlive the table.
    const std::string sep_cmyk = std::string("[/Separation /CutContour /DeviceCMYK ") + to_cmyk + "]";
    // A DeviceN colour counts as a spot only when that spot is the one colorant above zero: 0 1
    // gives CutContour, while 0.5 1 and 1 0 give a process colour and no cut line. Each type 4
    // program must leave four values, as the Range set below is CMYK; { pop 0 0 } does it by
    // dropping one of three inputs.
    const Case cases[] = {
        {"separation, CMYK alternate", sep_cmyk.c_str(), nullptr, "/S CS 1 SCN 0 0 m 50 0 l S", "CutContour", 1, true},
        {"separation at half tint", sep_cmyk.c_str(), nullptr, "/S CS 0.5 SCN 0 0 m 50 0 l S", "CutContour", 0.5, true},
        {"separation, RGB alternate",
         "[/Separation /CutContour /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 1] /N 1 >>]",
         nullptr, "/S CS 1 SCN 0 0 m 50 0 l S", "CutContour", 1, true},
        {"separation, Lab alternate",
         "[/Separation /CutContour [/Lab << /WhitePoint [0.9505 1 1.089] >>] << /FunctionType 2 /Domain [0 1] "
         "/C0 [100 0 0] /C1 [52 81 -7] /N 1 >>]",
         nullptr, "/S CS 1 SCN 0 0 m 50 0 l S", "CutContour", 1, true},
        {"separation, type 4 tint", "[/Separation /Thru-cut /DeviceCMYK null]", "{ 0 exch 0 0 }",
         "/S CS 1 SCN 0 0 m 50 0 l S", "Thru-cut", 1, true},
        {"white ink filled", "[/Separation /RUR_White /DeviceCMYK null]", "{ 0 0 0 }",
         "/S cs 1 scn 0 0 50 50 re f", "RUR_White", 1, false},
        {"DeviceN: the spot alone", "[/DeviceN [/Cyan /CutContour] /DeviceCMYK null]", "{ 0 0 }",
         "/S CS 0 1 SCN 0 0 m 50 0 l S", "CutContour", 1, true},
        {"DeviceN: the spot alone, filled", "[/DeviceN [/Magenta /RUR_White /Black] /DeviceCMYK null]", "{ pop 0 0 }",
         "/S cs 0 0.8 0 scn 0 0 50 50 re f", "RUR_White", 0.8, false},
        {"DeviceN: spot and process mixed", "[/DeviceN [/Cyan /CutContour] /DeviceCMYK null]", "{ 0 0 }",
         "/S CS 0.5 1 SCN 0 0 m 50 0 l S", nullptr, 0, false},
        {"DeviceN: process alone", "[/DeviceN [/Cyan /CutContour] /DeviceCMYK null]", "{ 0 0 }",
         "/S CS 1 0 SCN 0 0 m 50 0 l S", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfFixture fixture;
        QPDFObjectHandle space = fixture.parse(c.space);
        if (c.tint) {
            // The domain needs one pair for each input: a separation has a single tint, a DeviceN
            // space one for each name in its array, so three colorants give 0 1 0 1 0 1.
            int inputs = space.getArrayItem(0).getName() == "/Separation" ? 1 : space.getArrayItem(1).getArrayNItems();
            std::string domain;
            for (int i = 0; i < inputs; ++i)
                domain += " 0 1";
            space.setArrayItem(3, fixture.stream(c.tint, "<< /FunctionType 4 /Domain [" + domain +
                                                         " ] /Range [0 1 0 1 0 1 0 1] >>"));
        }
        fixture.add_resource("/ColorSpace", "/S", space);
        fixture.contents = {c.paint};
        auto art = import_pdf_bytes(fixture.bytes());
        ASSERT_TRUE(art) << art.error().message;
        ASSERT_EQ(art->objects.size(), 1u);
        const ArtworkObject& o = art->objects[0];
        // An object that is only stroked has its colour in stroke; the filled cases have it in
        // fill.
        const ObjectColour& colour = o.paint == PaintKind::Stroke ? o.stroke : o.fill;
        ASSERT_TRUE(colour);
        const auto* spot = std::get_if<ArtworkSpot>(&*colour);
        if (c.spot) {
            ASSERT_TRUE(spot);
            EXPECT_EQ(spot->name, c.spot);
            EXPECT_NEAR(spot->tint, c.tint_value, 1e-6);
        } else {
            EXPECT_FALSE(spot);
        }
        EXPECT_EQ(o.cut_line, c.cut_line);
    }
}

// A page may name its own colour spaces like the short device names of inline
// images; its own definition is the one painted with.
TEST(ImportColours, APagesOwnSpaceNamedLikeADeviceAbbreviationIsUsed)
{
    for (const char* name : {"/G", "/RGB", "/CMYK"}) {
        SCOPED_TRACE(name);
        PdfFixture fixture;
        fixture.add_resource("/ColorSpace", name,
                             fixture.parse("[/Separation /RUR_Gloss /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                                           "/C0 [0 0 0 0] /C1 [0 0 0.25 0] /N 1 >>]"));
        fixture.contents = {std::string(name) + " cs 1 scn 0 0 50 50 re f"};
        auto art = import_pdf_bytes(fixture.bytes());
        ASSERT_TRUE(art) << art.error().message;
        ASSERT_EQ(art->objects.size(), 1u);
        ASSERT_TRUE(art->objects[0].fill);
        const auto* spot = std::get_if<ArtworkSpot>(&*art->objects[0].fill);
        ASSERT_TRUE(spot);
        EXPECT_EQ(spot->name, "RUR_Gloss");
        EXPECT_EQ(file_ink_objects(*art), (std::vector<std::uint64_t>{0}));
    }
    // Without such a resource the short name still means the device space.
    PdfFixture plain;
    plain.contents = {"/RGB cs 1 0 0 sc 0 0 50 50 re f"};
    auto art = import_pdf_bytes(plain.bytes());
    ASSERT_TRUE(art) << art.error().message;
    ASSERT_EQ(art->objects.size(), 1u);
    EXPECT_EQ(std::get<RgbColour>(*art->objects[0].fill), (RgbColour{255, 0, 0}));
}

TEST(ImportColours, PatternFillsAreMarkedAndCounted)
{
    PdfFixture fixture;
    fixture.add_resource("/Pattern", "/P0", fixture.parse("<< /PatternType 2 /Shading << /ShadingType 2 >> >>"));
    fixture.add_resource("/Pattern", "/P1", fixture.stream("0 0 1 1 re f", "<< /PatternType 1 /PaintType 1 >>"));
    // /Sh0 is not among the resources, yet sh is still expected to give an object and to be
    // counted.
    fixture.contents = {"/Pattern cs /P0 scn 0 0 9 9 re f /P1 scn 0 0 9 9 re f /Sh0 sh"};
    auto art = import_pdf_bytes(fixture.bytes());
    ASSERT_TRUE(art) << art.error().message;
    ASSERT_EQ(art->objects.size(), 3u); // sh paints the page without a clip
    EXPECT_EQ(art->objects[2].kind, ObjectKind::Shading);
    EXPECT_EQ(art->objects[0].paint, PaintKind::Pattern); // its shading is unreadable
    EXPECT_FALSE(art->objects[0].fill);
    EXPECT_EQ(art->unkept.shadings, 2u); // the shading pattern and sh
    // The tiling pattern /P1 is counted here; /P0 is a pattern too, but its type 2 puts it among
    // the shadings.
    EXPECT_EQ(art->unkept.patterns, 1u);
}

// A gradient in a spot colour (a gloss ramp) puts that spot among the file's
// own, whether painted with sh or as a shading pattern's fill.
TEST(ImportColours, GradientsInASpotColourNameTheirSpot)
{
    // Two functions are chained here: the shading's own turns the position along the axis into a
    // tint, and the separation's turns that tint into CMYK. The spot's name is found only in the
    // colour space, not in the resulting colours.
    const std::string gloss = "/ColorSpace [/Separation /RUR_Gloss /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                              "/C0 [0 0 0 0] /C1 [0 0 0.25 0] /N 1 >>] /Function << /FunctionType 2 /Domain [0 1] "
                              "/C0 [0] /C1 [1] /N 1 >>";
    const std::string rgb = "/ColorSpace /DeviceRGB /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] "
                            "/C1 [0 0 1] /N 1 >>";
    struct Case {
        const char* what;
        std::string shading; // its colour space and function
        const char* content;
        std::vector<std::string> spots;
    };
    const Case cases[] = {
        {"painted with sh", gloss, "q 0 0 100 50 re W n /Sh0 sh Q", {"RUR_Gloss"}},
        {"a shading pattern's fill", gloss, "/Pattern cs /P0 scn 0 0 60 60 re f", {"RUR_Gloss"}},
        {"process colours", rgb, "q 0 0 100 50 re W n /Sh0 sh Q /Pattern cs /P0 scn 0 0 60 60 re f", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfFixture fixture;
        const std::string shading = "<< /ShadingType 2 /Coords [0 0 100 0] " + c.shading + " >>";
        fixture.add_resource("/Shading", "/Sh0", fixture.parse(shading));
        fixture.add_resource("/Pattern", "/P0", fixture.parse("<< /PatternType 2 /Shading " + shading + " >>"));
        fixture.contents = {c.content};
        auto art = import_pdf_bytes(fixture.bytes());
        ASSERT_TRUE(art) << art.error().message;
        EXPECT_EQ(art->spot_colours, c.spots);
    }
}

TEST(ImportColours, AxialAndRadialShadingsBecomeGradients)
{
    PdfFixture fixture;
    const char* ramp = "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
    fixture.add_resource("/Shading", "/Sh0",
                         fixture.parse(std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] ") +
                                       ramp + " >>"));
    // The pattern's matrix moves it 10 pt to the right, which tells the pattern's placement apart
    // from the page's own scale in the checks below.
    fixture.add_resource("/Pattern", "/P0",
                         fixture.parse(std::string("<< /PatternType 2 /Matrix [1 0 0 1 10 0] /Shading << /ShadingType 3 "
                                                   "/ColorSpace /DeviceRGB /Coords [0 0 0 0 0 50] ") + ramp + " >> >>"));
    fixture.contents = {"q 0 0 100 50 re W n /Sh0 sh Q /Pattern cs /P0 scn 0 0 60 60 re f"};
    auto art = import_pdf_bytes(fixture.bytes());
    ASSERT_TRUE(art) << art.error().message;
    ASSERT_EQ(art->objects.size(), 2u);
    const ArtworkObject& axial = art->objects[0];
    EXPECT_EQ(axial.kind, ObjectKind::Shading);
    ASSERT_TRUE(axial.gradient);
    EXPECT_FALSE(axial.gradient->radial);
    ASSERT_GE(axial.gradient->stops.size(), 2u);
    EXPECT_EQ(axial.gradient->stops.front().colour, (std::array<std::uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(axial.gradient->stops.back().colour, (std::array<std::uint8_t, 3>{0, 0, 255}));
    // The clip is the shaded area; the gradient's end lands at x = 100 pt.
    ASSERT_TRUE(axial.bounds);
    EXPECT_NEAR(axial.bounds->max.x, 100 * 4.0 / 3, 1e-9);
    const Affine& t = axial.gradient->transform;
    // The transform takes the shading's own coordinates to page pixels, at 4/3 px per point. The
    // axis ends at (100, 0), and with y at 0 only t[0] and t[4] matter for x: 100 pt lands at
    // 133.33 px.
    EXPECT_NEAR(t[0] * 100 + t[4], 100 * 4.0 / 3, 1e-9);
    const ArtworkObject& radial = art->objects[1];
    EXPECT_EQ(radial.paint, PaintKind::Shading);
    ASSERT_TRUE(radial.gradient);
    EXPECT_TRUE(radial.gradient->radial);
    // The geometry keeps the order and units of Coords, so index 5 is the end circle's radius,
    // still 50 and not scaled to pixels; scale and movement are in the transform alone.
    EXPECT_NEAR(radial.gradient->geometry[5], 50, 1e-9);
    EXPECT_NEAR(radial.gradient->transform[4], 10 * 4.0 / 3, 1e-9); // the pattern matrix moved it
    // Both shadings are counted even though each was turned into a gradient.
    EXPECT_EQ(art->unkept.shadings, 2u);
}
