/*
 * Checks the EPS text written for small scenes, and the building blocks under it: paths, colours,
 * string literals, ASCII85 and image blocks. The document tests fill a Scene, pass a fixed time so
 * that the output is repeatable, and compare exact text or whole lines, so a change in number
 * formatting or operator order shows up here. Encoded data is read back by an independent route:
 * ascii85_decode undoes the text encoding and inflate then undoes the zlib compression. The tests
 * share no state and can run in any order.
 */
#include "tracer/eps_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include <zlib.h>

#include "scene_fixtures.h"

namespace {

using namespace tracer;
using namespace fixtures;

// A final newline ends the last line and adds no empty one, so "a\n" and "a" both give one line.
// Empty lines in the middle are kept.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The whole line must be equal, so extra text at either end counts as a miss. Tests that expect a
// line to be absent therefore need a plain find when the text could sit inside a longer line.
bool has_line(const std::string& text, const std::string& line)
{
    const auto all = lines_of(text);
    return std::find(all.begin(), all.end(), line) != all.end();
}

// The limit counts characters without the newline. Tabs and carriage returns fail as well as bytes
// above 126. A failed ASSERT here returns from this helper alone, and the calling test goes on.
void expect_clean_lines(const std::string& text, std::size_t limit)
{
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    for (char c : text)
        ASSERT_TRUE(c == '\n' || (c >= 32 && c <= 126)) << int(static_cast<unsigned char>(c));
    for (const std::string& line : lines_of(text))
        EXPECT_LE(line.size(), limit) << line.substr(0, 40);
}

// Reads up to the "~" of the terminator, so text that follows the data may be passed in too.
// Newlines and spaces are skipped, which the encoder relies on for its line breaks. A "z" is
// expected between groups, since it writes four zero bytes without touching the digits gathered so
// far.
std::string ascii85_decode(std::string_view text)
{
    std::string out;
    std::uint32_t value = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '~')
            break;
        if (c == '\n' || c == ' ')
            continue;
        if (c == 'z') {
            out.append(4, '\0');
            continue;
        }
        value = value * 85 + std::uint32_t(c - '!');
        if (++count == 5) {
            for (int k = 3; k >= 0; --k)
                out.push_back(char(value >> (8 * k)));
            value = 0;
            count = 0;
        }
    }
    // A tail of n digits stands for n - 1 bytes. The missing digits are filled with 84, the
    // highest digit, so that the dropped low part cannot pull the kept bytes down. For "rr" the
    // digits 81 81 84 84 84 give 4278608874, whose top byte is 0xff, the one byte kept.
    if (count > 0) {
        const int kept = count - 1;
        for (int k = count; k < 5; ++k)
            value = value * 85 + 84;
        for (int k = 3; k >= 4 - kept; --k)
            out.push_back(char(value >> (8 * k)));
    }
    return out;
}

// The output buffer holds 1 MiB; larger data makes uncompress report an error and fails the test.
// size goes in as the capacity and comes back as the real length, to which the result is cut.
std::string inflate(std::string_view data)
{
    std::string out(1 << 20, '\0');
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(data.data()), data.size()),
              Z_OK);
    out.resize(size);
    return out;
}

// A line's own ends, bevel, limit and dashes are set inside its own
// gsave/grestore: the cut line after it is drawn plain.
TEST(EpsDocument, ALinesOwnEndsJoinsAndDashesStayWithIt)
{
    Scene s;
    s.page_size = {100, 100};
    s.shapes = {dashed_line(rect(10, 10, 90, 90), 2)};
    s.cut_layers = {*new_cut_layer(kCutContour, {rect(5, 5, 95, 95)})};
    const auto eps = write_scene_eps_at(s, "dashes", 1766300000);
    ASSERT_TRUE(eps.has_value()) << eps.error().message;
    // The text runs from the colour to the grestore, so a match also proves that nothing comes
    // between the stroke and the restored state.
    const std::string line = "0 0 0 k\n2 setlinewidth 2 setlinejoin\n2 setlinecap 10 setmiterlimit [3 1.5] 0.5 setdash\n"
                             "n 10 10 m 90 10 l 90 90 l 10 90 l h\nS\ngrestore\n";
    const std::size_t at = eps->find(line);
    ASSERT_NE(at, std::string::npos) << *eps;
    // The six characters before the match must open the group; otherwise the grestore at its end
    // would undo some outer state.
    EXPECT_EQ(eps->substr(at - 6, 6), "gsave\n");
    const std::size_t cut = eps->find("% CutContour layer");
    ASSERT_NE(cut, std::string::npos);
    EXPECT_GT(cut, at);
    // The search starts at the cut layer's label, because the dashed line above it contains a
    // setdash of its own.
    EXPECT_EQ(eps->find("setdash", cut), std::string::npos);
}

// Pins the full text, and with it the painting order: bleed first, then the artwork inside the
// trim clip, then the spot layers with overprint on, after the clip has been restored. A clip left
// open would cut off the cut line, which runs outside the artwork.
TEST(EpsDocument, WholeDocumentOfALayeredScene)
{
    Scene s = print_and_cut();
    // Without a trim_box the path clips the artwork but leaves the page box alone, so the bounding
    // box stays 300 by 225 points.
    s.trim_path = std::vector<ScenePath>{rect(10, 10, 390, 290)};
    // Shows up as a stroke of width 1 in the shape's own fill colour, drawn before the fill and
    // within its own gsave and grestore so that the line settings do not leak.
    s.seam_stroke_width = 1.0;
    // The bleed is painted before the clip is set, since it lies outside the trim path: this
    // square starts at 0, the trim at 10.
    s.bleed.push_back(filled({rect(0, 0, 20, 20)}, SceneColour::cmyk(0.1f, 0.2f, 0.3f, 0.4f)));
    const auto eps = write_scene_eps_at(s, "Logo (blue)\\final", 1766300000);
    ASSERT_TRUE(eps.has_value()) << eps.error().message;
    const std::string expected =
        "%!PS-Adobe-3.0 EPSF-3.0\n"
        "%%BoundingBox: 0 0 300 225\n"
        "%%HiResBoundingBox: 0 0 300.0000 225.0000\n"
        "%%Creator: Kestraline\n"
        "%%Title: (Logo _blue__final)\n"
        "%%CreationDate: (2025-12-21 06:53:20 UTC)\n"
        "%%DocumentData: Clean7Bit\n"
        "%%DocumentCustomColors: (RUR_White) (RUR_Gloss) (CutContour)\n"
        "%%CMYKCustomColor: 0.25 0 0 0 (RUR_White)\n"
        "%%CMYKCustomColor: 0 0 0.25 0 (RUR_Gloss)\n"
        "%%CMYKCustomColor: 0 1 0 0 (CutContour)\n"
        "%%LanguageLevel: 2\n"
        "%%Pages: 1\n"
        "%%EndComments\n"
        "%%BeginProlog\n"
        "/TessavalDict 16 dict def TessavalDict begin\n"
        "/m /moveto load def /l /lineto load def /c /curveto load def /h /closepath load def\n"
        "/k /setrgbcolor load def /f /fill load def /f* /eofill load def /S /stroke load def /n /newpath load def\n"
        "end\n"
        "%%EndProlog\n"
        "%%Page: 1 1\n"
        "TessavalDict begin\n"
        "gsave\n"
        "0 225 translate 0.75 -0.75 scale\n"
        "0.1 0.2 0.3 0.4 setcmykcolor\n"
        "n 0 0 m 20 0 l 20 20 l 0 20 l h\n"
        "f*\n"
        "gsave\n"
        "n 10 10 m 390 10 l 390 290 l 10 290 l h\n"
        "eoclip n\n"
        "gsave 1 setlinewidth 0 setlinejoin 2 setmiterlimit\n"
        "1 0.501961 0 k\n"
        "n 50 50 m 350 50 l 350 250 l 50 250 l h\n"
        "S\n"
        "grestore\n"
        "1 0.501961 0 k\n"
        "n 50 50 m 350 50 l 350 250 l 50 250 l h\n"
        "f\n"
        "grestore\n"
        "gsave true setoverprint\n"
        "% RUR_White layer: spot-colour ink (filled, even-odd), overprint on\n"
        "[/Separation /RUR_White /DeviceCMYK {dup 0.25 mul exch dup 0 mul exch dup 0 mul exch 0 mul}] setcolorspace 1 setcolor\n"
        "n 60 60 m 200 60 l 200 240 l 60 240 l h\n"
        "f*\n"
        "% RUR_Gloss layer: spot-colour ink (filled, even-odd), overprint on\n"
        "[/Separation /RUR_Gloss /DeviceCMYK {dup 0 mul exch dup 0 mul exch dup 0.25 mul exch 0 mul}] setcolorspace 1 setcolor\n"
        "n 210 60 m 340 60 l 340 240 l 210 240 l h\n"
        "f*\n"
        "% CutContour layer: spot-colour cut path (stroke), overprint on\n"
        "[/Separation /CutContour /DeviceCMYK {dup 0 mul exch dup 1 mul exch dup 0 mul exch 0 mul}] setcolorspace 1 setcolor\n"
        "0.33 setlinewidth 1 setlinejoin\n"
        "n 40 40 m 360 40 l 360 260 l 40 260 l h\n"
        "S\n"
        "grestore\n"
        "grestore\n"
        "end\n"
        "showpage\n"
        "%%Trailer\n"
        "%%EOF\n";
    EXPECT_EQ(*eps, expected);
}

// Scene units become points at 0.75, and the negative y scale turns the downward scene axis into
// the upward one of PostScript. The width 793.7007874 gives 595.2756, which the whole-number box
// rounds up to 596 so that it encloses the page.
TEST(EpsDocument, PageBoxesAndTransform)
{
    Scene a4;
    a4.page_size = {793.7007874, 1122.519685};
    const auto eps = write_scene_eps_at(a4, "", 0);
    ASSERT_TRUE(eps.has_value());
    EXPECT_TRUE(has_line(*eps, "%%BoundingBox: 0 0 596 842"));
    EXPECT_TRUE(has_line(*eps, "%%HiResBoundingBox: 0 0 595.2756 841.8898"));
    EXPECT_TRUE(has_line(*eps, "0 841.889764 translate 0.75 -0.75 scale"));
    EXPECT_TRUE(has_line(*eps, "%%CreationDate: (1970-01-01 00:00:00 UTC)"));
    EXPECT_TRUE(has_line(*eps, "%%LanguageLevel: 2"));
    EXPECT_FALSE(has_line(*eps, "gsave true setoverprint"));
    EXPECT_EQ(eps->find("%%DocumentCustomColors"), std::string::npos);
    EXPECT_EQ(eps->find("%%CMYKCustomColor"), std::string::npos);
    // An empty scene still writes a balanced gsave and grestore around the page transform.
    EXPECT_NE(eps->find("\ngsave\n0 841.889764 translate 0.75 -0.75 scale\ngrestore\nend\nshowpage\n"),
              std::string::npos);

    Scene trimmed = a4;
    // The trim box becomes the page: 400 by 300 units give 300 by 225 points. Its left edge, 10,
    // moves by -7.5, and its bottom edge, 320, needs 240 to land on zero.
    trimmed.trim_box = TrimBox{{10, 20}, {410, 320}};
    trimmed.trim_path = std::vector<ScenePath>{rect(10, 20, 410, 320)};
    // A time before 1970 is written as the epoch itself, the same as time 0.
    const auto cut = write_scene_eps_at(trimmed, "", -5);
    ASSERT_TRUE(cut.has_value());
    EXPECT_TRUE(has_line(*cut, "%%BoundingBox: 0 0 300 225"));
    EXPECT_TRUE(has_line(*cut, "-7.5 240 translate 0.75 -0.75 scale"));
    EXPECT_TRUE(has_line(*cut, "%%CreationDate: (1970-01-01 00:00:00 UTC)"));
    // The first grestore ends the clip and the second the page transform; both are needed even
    // when nothing is drawn inside the clip.
    EXPECT_NE(cut->find("eoclip n\ngrestore\ngrestore\nend\n"), std::string::npos) << "two grestores";
}

// Parentheses and backslashes would end or alter the PostScript string, so each becomes an
// underscore. A character outside ASCII gives one underscore however many bytes it has: two for
// the accented letter, four for the emoji.
TEST(EpsDocument, TitlesAreMadeSafe)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Logo (blue)\\final", "%%Title: (Logo _blue__final)"},
        {"Caf\xc3\xa9", "%%Title: (Caf_)"},
        {"tab\there \xf0\x9f\x98\x80!", "%%Title: (tab_here _!)"},
    };
    for (const auto& [title, line] : cases) {
        const auto eps = write_scene_eps_at(print_and_cut(), title, 0);
        ASSERT_TRUE(eps.has_value());
        EXPECT_TRUE(has_line(*eps, line)) << title;
    }
    const auto long_title = write_scene_eps_at(print_and_cut(), std::string(1000, 'x'), 0);
    ASSERT_TRUE(long_title.has_value());
    expect_clean_lines(*long_title, 255);
}

// A spot name appears escaped in the header comments and again as the colour space name in the
// body. A space would end a name written with a slash, so such a name is written as a string and
// converted with cvn.
TEST(EpsDocument, SpotNamesInTheHeaderAndTheBody)
{
    Scene s;
    s.page_size = {10, 10};
    SpotColour spaced{"Cut Contour", {0, 1, 0, 0}, {1, 2, 3}};
    SpotColour accented{"Vernis \xc3\xa9", {0, 0, 0.5f, 0}, {1, 2, 3}};
    SceneShape line = *new_cut_layer(kCutContour, {rect(0, 0, 5, 5)});
    // The layer was made as a cut contour but now carries another spot, which proves that the
    // header, the colour space and the layer label take the name from the stroke colour.
    line.stroke->colour = SceneColour::spot(spaced);
    s.shapes.push_back(filled({rect(0, 0, 1, 1)}, SceneColour::spot(accented)));
    s.cut_layers = {line};
    const auto eps = write_scene_eps_at(s, "", 0);
    ASSERT_TRUE(eps.has_value());
    EXPECT_TRUE(has_line(*eps, "%%DocumentCustomColors: (Vernis \\303\\251) (Cut Contour)"));
    EXPECT_TRUE(has_line(*eps, "%%CMYKCustomColor: 0 0 0.5 0 (Vernis \\303\\251)"));
    EXPECT_TRUE(has_line(*eps, "[/Separation (Cut Contour) cvn /DeviceCMYK {dup 0 mul exch dup 1 mul exch dup 0 "
                               "mul exch 0 mul}] setcolorspace 1 setcolor"));
    EXPECT_TRUE(has_line(*eps, "% Cut Contour layer: spot-colour cut path (stroke), overprint on"));
    expect_clean_lines(*eps, 255);

    // Many spots wrap onto continuation lines; a name too long for a line is refused.
    Scene many;
    // Forty different names of about twenty characters cannot fit in one line of 255, so the list
    // has to continue on lines that start with "%%+".
    for (int i = 0; i < 40; ++i) {
        SpotColour spot{"Spot_colour_number_" + std::to_string(i), {0, 0, 0, 1}, {0, 0, 0}};
        many.shapes.push_back(filled({rect(0, 0, 1, 1)}, SceneColour::spot(spot)));
    }
    const auto wrapped = write_scene_eps_at(many, "", 0);
    ASSERT_TRUE(wrapped.has_value());
    expect_clean_lines(*wrapped, 255);
    EXPECT_NE(wrapped->find("\n%%+ (Spot_colour_number_"), std::string::npos);

    Scene too_long;
    SpotColour huge{std::string(120, 'Q'), {0, 0, 0, 1}, {0, 0, 0}};
    too_long.shapes.push_back(filled({rect(0, 0, 1, 1)}, SceneColour::spot(huge)));
    // The call returns an error and no document, rather than one with a shortened ink name.
    EXPECT_FALSE(write_scene_eps_at(too_long, "", 0).has_value());
}

TEST(EpsDocument, OpenShapesImagesWithoutPixelsAndRefusals)
{
    Scene s;
    s.page_size = {10, 10};
    SceneShape open = filled({rect(0, 0, 2, 2)}, SceneColour::rgb(0, 0, 0));
    // An open shape keeps its points but gets no closing "h"; the whole-line comparison below
    // would fail if one were added.
    open.open = true;
    // An image shape with null pixels is skipped without failing the document. Its fill is set so
    // that a fallback to painting the outline would be noticed: 1, 2 and 3 over 255 give 0.003922,
    // 0.007843 and 0.011765.
    SceneShape lost = image_shape(nullptr, {1, 0, 0, 1, 0, 0}, 1, 1);
    lost.fill = SceneColour::rgb(1, 2, 3);
    s.shapes = {open, lost};
    const auto eps = write_scene_eps_at(s, "", 0);
    ASSERT_TRUE(eps.has_value());
    EXPECT_TRUE(has_line(*eps, "n 0 0 m 2 0 l 2 2 l 0 2 l"));
    EXPECT_EQ(eps->find("0.003922 0.007843 0.011765 k"), std::string::npos) << "the lost image is not filled";

    Scene bad = print_and_cut();
    // One coordinate that is not a number, deep inside an ink layer, is enough to refuse the whole
    // scene. The message must carry the general prefix before its detail.
    bad.ink_layers[0].shapes[0].rings[0].start.x = std::numeric_limits<double>::quiet_NaN();
    const auto refused = write_scene_eps_at(bad, "", 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with("the drawing was not written: "));
}

// A line may break between an operand and the next token, but this test asks for more: each line
// has to end with an operator, so a segment's numbers and its letter stay together.
TEST(EpsPath, LongPathsWrapBetweenTokens)
{
    SceneShape shape;
    ScenePath ring;
    ring.start = {0.5, 0.25};
    // Every third segment, starting with the first, is a curve with six numbers; the rest are
    // lines with two. The mixed lengths make the breaks fall at varying columns.
    for (int i = 0; i < 300; ++i)
        ring.segments.push_back(i % 3 ? PathSegment::line({i * 1.25, 1000.5 - i})
                                      : PathSegment::cubic({i + 0.11, 2.22}, {i + 3.33, 4.44}, {i * 2.0, 6.66}));
    shape.rings = {ring, ring};
    std::string out;
    eps_path(out, shape);
    expect_clean_lines(out, 251);
    const auto lines = lines_of(out);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_TRUE(lines[0].starts_with("n 0.5 0.25 m"));
    // Every line holds whole tokens: it ends with an operator letter.
    for (const std::string& line : lines) {
        const char last = line.back();
        EXPECT_TRUE(last == 'm' || last == 'l' || last == 'c' || last == 'h') << line;
    }
    // Both rings go into one path and each is closed by its own "h".
    EXPECT_EQ(std::count(out.begin(), out.end(), 'h'), 2);

    // The column counts the characters already on the line, including the separating space: 1 + 1
    // + 249 is 251. The next token would need two more, so a newline takes the place of the space
    // and the column restarts at the token's length.
    std::string tokens = "n";
    std::size_t column = 1;
    eps_put_token(tokens, column, std::string(249, 'a')); // 1 + 249 reaches the limit: still fits
    EXPECT_EQ(column, 251u);
    eps_put_token(tokens, column, "b");
    EXPECT_EQ(tokens, "n " + std::string(249, 'a') + "\nb");
    EXPECT_EQ(column, 1u);
}

// A spot colour carries a small procedure that turns its tint into four process values. For the
// white ink at tint 1, each "dup x mul exch" leaves one product below the tint and the last "mul"
// uses the tint up, giving 0.25 0 0 0. Without that final step a fifth value would stay on the
// stack.
TEST(EpsColours, OneLinePerColour)
{
    const std::pair<SceneColour, const char*> cases[] = {
        {SceneColour::rgb(255, 128, 0), "1 0.501961 0 k\n"},
        {SceneColour::cmyk(0.1f, 0, 1, 0.5f), "0.1 0 1 0.5 setcmykcolor\n"},
        {spot_colour_by_name(kWhiteInk),
         "[/Separation /RUR_White /DeviceCMYK {dup 0.25 mul exch dup 0 mul exch dup 0 mul exch 0 mul}] "
         "setcolorspace 1 setcolor\n"},
        {SceneColour::spot({"", {0, 0, 0, 1}, {0, 0, 0}}),
         "[/Separation () cvn /DeviceCMYK {dup 0 mul exch dup 0 mul exch dup 0 mul exch 1 mul}] "
         "setcolorspace 1 setcolor\n"},
    };
    for (const auto& [colour, line] : cases) {
        std::string out;
        eps_set_colour(out, colour);
        EXPECT_EQ(out, line);
    }
}

// The two helpers treat bytes differently. The literal keeps every byte, writing those outside
// printable ASCII as three octal digits, so 0xc3 0xa9 becomes \303\251. The printable form loses
// them, with one underscore per character, or for a sequence cut short.
TEST(EpsText, LiteralsAndPrintableAscii)
{
    EXPECT_EQ(ps_string_literal("a(b)c\\d"), "(a\\(b\\)c\\\\d)");
    EXPECT_EQ(ps_string_literal("Caf\xc3\xa9"), "(Caf\\303\\251)");
    // The length is given because a string built from the bare literal would stop at the leading
    // zero byte.
    EXPECT_EQ(ps_string_literal(std::string("\0\t~", 3)), "(\\000\\011~)");
    EXPECT_EQ(printable_ascii("Caf\xc3\xa9 \xe2\x82\xac"), "Caf_ _");
    EXPECT_EQ(printable_ascii("broken \xc3"), "broken _");
}

// Four zero bytes shrink to "z", while a value of 1 needs all five digits, "!" being 0 and the
// quote 1. One byte alone gives two digits, and empty input leaves just the terminator.
TEST(EpsAscii85, GroupsZerosTailsAndLines)
{
    const std::pair<std::string, std::string> cases[] = {
        {std::string(4, '\0'), "z~>\n"},
        {std::string("\0\0\0\1", 4), "!!!!\"~>\n"},
        {"\xff", "rr~>\n"},
        {"", "~>\n"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(eps_ascii85(bytes), text);

    // 76 "z" fill exactly one line: the terminator gets a line of its own.
    EXPECT_EQ(eps_ascii85(std::string(4 * 76, '\0')), std::string(76, 'z') + "\n~>\n");

    // A group whose first digit is "%" (value 4 * 85^4) at the start of a line.
    const std::uint32_t v = 4u * 85 * 85 * 85 * 85;
    // The bytes go in from the highest down, as the encoder groups them. The first digit is 4, and
    // "!" plus 4 is "%".
    const std::string percent_group{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    const std::string text = eps_ascii85(std::string(4 * 76, '\0') + percent_group);
    // A line of data starting with "%" could be taken for a comment by programs that scan the
    // file, so a space goes before it. Decoders skip the space.
    EXPECT_EQ(text, std::string(76, 'z') + "\n %!!!!~>\n");

    std::string bytes;
    // 5001 is 4 * 1250 + 1, so the round trip also covers a last group of a single byte.
    for (int i = 0; i < 5001; ++i)
        bytes.push_back(char((i * 7919) % 251));
    const std::string encoded = eps_ascii85(bytes);
    expect_clean_lines(encoded, 76);
    for (const std::string& line : lines_of(encoded))
        EXPECT_NE(line.front(), '%');
    EXPECT_EQ(ascii85_decode(encoded), bytes);
}

// The samples carry no alpha, so each pixel is blended with white first. Red at alpha 0 becomes ff
// ff ff; at alpha 128 the green and blue fall from 255 to 127, giving ff 7f 7f.
TEST(EpsImage, BlockCompositesOntoWhite)
{
    auto pixels = std::make_shared<RgbaRaster>();
    pixels->width = 2;
    pixels->height = 1;
    pixels->data = {255, 0, 0, 0, 255, 0, 0, 128};
    ShapeImage image;
    image.pixels = pixels;
    image.width = 4;
    image.height = 3;
    image.transform = {1, 0, 0, 1, 5, 6};
    std::string out;
    eps_image_block(out, image, std::vector<ScenePath>{rect(0, 0, 1, 1)});

    const auto lines = lines_of(out);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "gsave");
    EXPECT_EQ(lines[1], "n 0 0 m 1 0 l 1 1 l 0 1 l h");
    EXPECT_EQ(lines[2], "clip n");
    EXPECT_EQ(lines[3], "[2 0 0 3 5 6] concat");
    // The image matrix is the identity, so this matrix does all the placing: 4 / 2 and 3 / 1 scale
    // one raster pixel to its placed size, and 5 6 is the offset.
    EXPECT_EQ(lines[4], "/DeviceRGB setcolorspace");
    EXPECT_EQ(lines[5], "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [0 1 0 1 0 1] "
                        "/ImageMatrix [1 0 0 1 0 0] /DataSource currentfile /ASCII85Decode filter "
                        "/FlateDecode filter >> image");
    EXPECT_EQ(lines.back(), "grestore");
    // The 7 steps over " image\n" to the first data character. The grestore after the data does no
    // harm, as decoding stops at the terminator.
    const std::size_t data = out.find(" image\n") + 7;
    const std::string samples = inflate(ascii85_decode(out.substr(data)));
    EXPECT_EQ(samples, std::string("\xff\xff\xff\xff\x7f\x7f", 6));

    ShapeImage scaled = image;
    auto big = std::make_shared<RgbaRaster>();
    big->width = 100;
    big->height = 50;
    big->data.assign(100 * 50 * 4, 255);
    scaled.pixels = big;
    scaled.width = 200;
    scaled.height = 100;
    scaled.transform = {1, 0, 0, 1, 0, 0};
    std::string block;
    // With no clip path given, the block is still complete; the scale is now 200 / 100 and 100 /
    // 50.
    eps_image_block(block, scaled, std::nullopt);
    EXPECT_TRUE(has_line(block, "[2 0 0 2 0 0] concat"));
    // The data lines keep to 76 characters, but the image dictionary is a single longer line,
    // hence the wider limit for the block as a whole.
    expect_clean_lines(block, 76 + 180);
}

// The Flate filter belongs to PostScript level 3, so a single image raises the declared level from
// the 2 that the scenes without images get.
TEST(EpsDocument, ImagesNeedLanguageLevel3)
{
    Scene s;
    s.page_size = {10, 10};
    s.shapes.push_back(image_shape(raster(3, 3, 10), {1, 0, 0, 1, 0, 0}, 3, 3));
    const auto eps = write_scene_eps_at(s, "", 0);
    ASSERT_TRUE(eps.has_value());
    EXPECT_TRUE(has_line(*eps, "%%LanguageLevel: 3"));
    expect_clean_lines(*eps, 255);
}

} // namespace
