// Live text, forms and patterns, printing annotations.
#include <gtest/gtest.h>

#include "pdf_kit.h"
#include "tracer/nest/pdf_checks.h"

namespace tracer {
namespace {

using nest_test::PdfBuilder;

// Builds small PDF files in memory and checks whether text that would show is found in them,
// whether form and tiling pattern streams are searched, and which annotations count as printing.
// The text tests pass through PdfBuilder::bytes(), so the checker parses a complete written file,
// while the annotation tests hand parsed objects over directly.
TEST(NestLiveText, RenderModesAndSaves)
{
    struct Case {
        const char* content;
        bool live;
    };
    // Modes 3 and 7 paint no glyphs, so text shown in them is not live. Q brings back the mode
    // saved by q, hence the fourth case stays hidden, whereas a Q without a matching q leaves the
    // text live. A mode of 3.7 is read as 3, and a name in place of a number leaves text visible.
    const Case cases[] = {
        {"BT /F1 12 Tf (a) Tj ET", true},
        {"BT 3 Tr /F1 12 Tf (a) Tj ET", false},
        {"BT 0 Tr (a) Tj ET", true},
        {"3 Tr q 0 Tr Q BT (a) Tj ET", false},
        {"3 Tr Q BT (a) Tj ET", true},
        {"BT 7 Tr [(a) 10 (b)] TJ ET", false},
        {"BT 3.7 Tr (a) ' ET", false},
        {"BT 3 Tr 1 2 (a) \" 0 Tr ET", false},
        {"BT /Name Tr (a) Tj ET", true},
        {"0 0 10 10 re f", false},
        {"BT (unterminated Tj ET", true},
    };
    for (const Case& c : cases) {
        PdfBuilder b(c.content);
        EXPECT_EQ(has_live_text(b.bytes()), c.live) << c.content;
    }
    // Input that cannot be read as a PDF is reported as having text, the cautious answer.
    EXPECT_TRUE(has_live_text("not a pdf at all"));
    // A form whose data cannot be decoded is read raw, and unreadable content counts as text.
    PdfBuilder broken;
    QPDFObjectHandle form = broken.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter /FlateDecode >>",
                                          std::string("\x78\x9c\xff\xfe\x01) ]} \x01\x02>>"));
    broken.resources().replaceKey("/XObject", QPDFObjectHandle::newDictionary({{"/Fm0", form}}));
    EXPECT_TRUE(has_live_text(broken.bytes()));
}

TEST(NestLiveText, EveryFormAndTilingPatternIsSearched)
{
    // Listed in the resources but never drawn by the page.
    PdfBuilder unused;
    // The builder's default page draws a plain rectangle, so a positive answer can come from the
    // form alone.
    unused.resources().replaceKey(
        "/XObject", QPDFObjectHandle::newDictionary(
                        {{"/Fm0", unused.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>", "BT (x) Tj ET")}}));
    EXPECT_TRUE(has_live_text(unused.bytes()));

    PdfBuilder pattern;
    pattern.resources().replaceKey(
        "/Pattern",
        QPDFObjectHandle::newDictionary(
            {{"/P0", pattern.stream("<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 >>",
                                    "BT (x) Tj ET")}}));
    EXPECT_TRUE(has_live_text(pattern.bytes()));

    PdfBuilder shading;
    // Pattern type 2 is a shading pattern, which has no content stream to draw, so the text placed
    // in it is not searched.
    shading.resources().replaceKey(
        "/Pattern", QPDFObjectHandle::newDictionary({{"/P0", shading.stream("<< /PatternType 2 >>", "BT (x) Tj ET")}}));
    EXPECT_FALSE(has_live_text(shading.bytes()));

    QPDF& pdf = pattern.pdf;
    // The list holds the pattern's stream but not the page's own content.
    EXPECT_EQ(collect_form_streams(pdf), std::vector<std::string>{"BT (x) Tj ET"});
    EXPECT_FALSE(form_or_pattern_content(QPDFObjectHandle::newInteger(3)));
}

TEST(NestAnnotations, PrintingOnlyWithAppearance)
{
    struct Case {
        const char* annots;
        bool printing;
    };
    // Flag value 4 is the print bit: 6 and 12 contain it, 0 and 2 do not. An appearance entry must
    // exist, though an empty dictionary will do. Array items that are not dictionaries are
    // skipped, and one printing annotation is enough.
    const Case cases[] = {
        {"[<< /Subtype /Stamp /F 4 /AP << /N 1 >> >>]", true},
        {"[<< /Subtype /Stamp /F 4 >>]", false},
        {"[<< /Subtype /Stamp /F 0 /AP << >> >>]", false},
        {"[<< /Subtype /Popup /F 4 /AP << >> >>]", false},
        {"[<< /Subtype /Link /F 4.0 /AP << >> >>]", false},
        {"[<< /F 6 /AP << >> >>]", true},
        {"[7 (text) << /Subtype /Text /F 2 /AP << >> >> << /Subtype /Text /F 12 /AP << >> >>]", true},
        {"[]", false},
    };
    PdfBuilder b;
    for (const Case& c : cases)
        EXPECT_EQ(has_printing_annotations(QPDFObjectHandle::parse(c.annots), b.pdf), c.printing) << c.annots;
    EXPECT_FALSE(has_printing_annotations(QPDFObjectHandle::newNull(), b.pdf));
}

} // namespace
} // namespace tracer
