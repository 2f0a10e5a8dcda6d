/*
 * Checks the nested sheet writer by building small source PDFs in memory, writing them out as one
 * sheet and reading the result back with qpdf. The two helper functions supply a design and a
 * layout in px, and a small wrapper parses the written bytes and reaches the forms on the page.
 * Expected values are mostly exact strings, so number formatting and line order matter as much as
 * geometry. Lengths convert at 0.75 pt per px, and y turns from downward in the layout to upward
 * in the PDF. The last test checks the size limit without writing a sheet.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_kit.h"
#include "tracer/nest/sheet_pdf.h"

namespace tracer {
namespace {

using nest_test::PdfBuilder;

// A design whose prepared page has the given MediaBox and whose footprint is
// a square of `side` px at the origin.
NestDesign design_of(const std::string& media_box, std::uint64_t copies = 1, double side = 96,
                     std::optional<TrimBox> trim = std::nullopt, bool group = false)
{
    PdfBuilder b("0 0 72 72 re f");
    b.page.replaceKey("/MediaBox", QPDFObjectHandle::parse(media_box));
    if (group)
        b.page.replaceKey("/Group", QPDFObjectHandle::parse("<< /S /Transparency /CS /DeviceCMYK >>"));
    NestDesign d;
    d.name = "square";
    d.source_pdf = b.bytes();
    // Set by hand, not derived from the page, so changing the MediaBox leaves the footprint alone.
    // The default 96 px side equals 72 pt, the side of a 72 pt page.
    d.footprint = {{{{0, 0}, {side, 0}, {side, side}, {0, side}}}};
    d.copies = copies;
    d.scene.trim_box = trim;
    return d;
}

// Length comes before width, and both are in px. The default 960 by 960 gives a sheet of 720 by
// 720 pt.
NestLayout layout_of(std::vector<NestInstance> instances, double length = 960, double width = 960)
{
    NestLayout l;
    l.instances = std::move(instances);
    l.media.width = width;
    l.media.allow_rotation = true;
    l.length = length;
    return l;
}

// qpdf reads the caller's buffer in place and fetches stream data on demand, so the string passed
// in must outlive this object.
struct Sheet {
    QPDF pdf;
    QPDFObjectHandle page;
    explicit Sheet(const std::string& bytes)
    {
        pdf.processMemoryFile("sheet.pdf", bytes.data(), bytes.size());
        page = pdf.getAllPages().at(0);
    }
    QPDFObjectHandle form(int i) { return page.getKey("/Resources").getKey("/XObject").getKey("/N" + std::to_string(i)); }
    int form_count()
    {
        // Counts over the whole file and not through the page's resources, so a form that is
        // written twice, or written but never named, still changes the result.
        int n = 0;
        for (QPDFObjectHandle o : pdf.getAllObjects())
            if (o.isStream() && o.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
                ++n;
        return n;
    }
};

TEST(NestedSheetPdf, PlacementMatrixAndContentLine)
{
    struct Case {
        const char* name;
        const char* media_box;
        // Degrees. At 90 the matrix maps a page point (x, y) to (y, 648 - x), so the 72 pt page
        // covers x 0 to 72 and y 576 to 648 on the sheet.
        double rotation;
        // The trim corner shifts the page and the MediaBox origin is taken off: x = 72 + 20 * 0.75
        // - 10 = 77, and y = 720 - 72 - 30 * 0.75 - 82 = 543.5, where 82 is the top of the
        // MediaBox.
        std::optional<TrimBox> trim;
        // For the upright row, 96 px is 72 pt, so x = 72. The sheet is 720 pt high and the page 72
        // pt, so y = 720 - 72 - 72 = 576.
        const char* line;
    } cases[] = {
        {"upright", "[0 0 72 72]", 0, std::nullopt,
         "q 1.000000000 0.000000000 0.000000000 1.000000000 72.000000000 576.000000000 cm /N0 Do Q\n"},
        {"turned", "[0 0 72 72]", 90, std::nullopt,
         "q 0.000000000 -1.000000000 1.000000000 0.000000000 0.000000000 648.000000000 cm /N0 Do Q\n"},
        {"offset page and trim box", "[10 0 82 82]", 0, TrimBox{{20, 30}, {200, 200}},
         "q 1.000000000 0.000000000 0.000000000 1.000000000 77.000000000 543.500000000 cm /N0 Do Q\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At (96, 96) the turned square reaches from x = 0 to 96 and stays on the media.
        const std::vector<NestDesign> designs{design_of(c.media_box, 1, 96, c.trim)};
        const NestLayout layout = layout_of({{0, c.rotation, 96, 96}});
        auto bytes = write_nested_sheet_pdf(designs, layout);
        ASSERT_TRUE(bytes) << bytes.error().message;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(bytes->rfind("%PDF-1.7", 0), 0u);
        Sheet sheet(*bytes);
        EXPECT_EQ(nest_test::page_content(*bytes), std::string("10 M\n") + c.line);
        EXPECT_EQ(sheet.page.getKey("/MediaBox").unparse(), "[ 0 0 720 720 ]");
    }
}

TEST(NestedSheetPdf, OneFormPerDesignWhateverIsPlaced)
{
    // Design 0 twice, design 1 never: two lines name /N0, and both designs
    // still get a form and an /N entry.
    std::vector<NestDesign> designs{design_of("[0 0 72 72]", 2), design_of("[0 0 36 36]", 0, 48, std::nullopt, true)};
    // The second copy sits 200 px to the right, which becomes 150 pt in its line. Both have y =
    // 720 - 72 = 648.
    const NestLayout layout = layout_of({{0, 0, 0, 0}, {0, 0, 200, 0}});
    auto bytes = write_nested_sheet_pdf(designs, layout);
    ASSERT_TRUE(bytes) << bytes.error().message;
    Sheet sheet(*bytes);
    EXPECT_EQ(sheet.form_count(), 2);
    const std::string content = nest_test::page_content(*bytes);
    EXPECT_EQ(content,
              "10 M\n"
              "q 1.000000000 0.000000000 0.000000000 1.000000000 0.000000000 648.000000000 cm /N0 Do Q\n"
              "q 1.000000000 0.000000000 0.000000000 1.000000000 150.000000000 648.000000000 cm /N0 Do Q\n");

    QPDFObjectHandle f0 = sheet.form(0);
    QPDFObjectHandle f1 = sheet.form(1);
    ASSERT_TRUE(f0.isStream());
    ASSERT_TRUE(f1.isStream());
    EXPECT_EQ(f0.getDict().getKey("/BBox").unparse(), "[ 0 0 72 72 ]");
    EXPECT_EQ(f1.getDict().getKey("/BBox").unparse(), "[ 0 0 36 36 ]");
    EXPECT_EQ(f0.getDict().getKey("/FormType").getIntValue(), 1);
    // A transparency group is carried over from a page that has one and is not added to a page
    // that has none.
    EXPECT_FALSE(f0.getDict().hasKey("/Group"));
    EXPECT_EQ(f1.getDict().getKey("/Group").getKey("/S").getName(), "/Transparency");
    // Raw data is the stored bytes before any decoding. They equal the source text because the
    // form has no /Filter, which is checked below.
    auto data = f0.getRawStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), "0 0 72 72 re f");
    EXPECT_FALSE(f0.getDict().hasKey("/Filter"));
}

TEST(NestedSheetPdf, ResourcesMergeByCategoryPageFirst)
{
    PdfBuilder b("/F1 1 Tf /X1 Do\n");
    // Page's own Resources: a Font. The page tree names more by reference: its
    // Font must not be merged into the page's, its XObject is taken whole.
    b.page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"));
    QPDFObjectHandle inherited = b.object(
        "<< /Font << /F9 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> /ExtGState << /G0 << /CA 0.5 >> >> >>");
    b.pdf.getRoot().getKey("/Pages").replaceKey("/Resources", inherited);
    // A second content stream whose first token must not fuse with the last of the first.
    QPDFPageObjectHelper(b.page).addPageContents(b.stream("<< >>", "0 0 1 1 re f"), false);
    NestDesign d = design_of("[0 0 72 72]");
    d.source_pdf = b.bytes();
    auto bytes = write_nested_sheet_pdf({d}, layout_of({{0, 0, 0, 0}}));
    ASSERT_TRUE(bytes) << bytes.error().message;
    Sheet sheet(*bytes);
    QPDFObjectHandle res = sheet.form(0).getDict().getKey("/Resources");
    // The merged dictionary must sit inside the form itself, although half of its content came
    // from an indirect object in the page tree.
    EXPECT_FALSE(res.isIndirect());
    EXPECT_TRUE(res.getKey("/Font").hasKey("/F1"));
    EXPECT_FALSE(res.getKey("/Font").hasKey("/F9"));
    // The page has no /ExtGState of its own, so the inherited category arrives complete.
    EXPECT_EQ(res.getKey("/ExtGState").getKey("/G0").getKey("/CA").getNumericValue(), 0.5);
    // The first stream already ends in a newline, and the joined content holds just that one
    // between the two parts.
    auto data = sheet.form(0).getRawStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
              "/F1 1 Tf /X1 Do\n0 0 1 1 re f");
}

TEST(NestedSheetPdf, RefusalsLeaveNoFile)
{
    PdfBuilder no_page;
    no_page.pdf.getRoot().getKey("/Pages").replaceKey("/Kids", QPDFObjectHandle::newArray());
    no_page.pdf.getRoot().getKey("/Pages").replaceKey("/Count", QPDFObjectHandle::newInteger(0));
    PdfBuilder indirect_box;
    indirect_box.page.replaceKey("/MediaBox", indirect_box.object("[0 0 72 72]"));

    struct Case {
        const char* name;
        std::string source;
        NestLayout layout;
        // Text the error must contain. An empty fragment is found in any string, so those rows
        // rest on the check that the message is not empty.
        const char* fragment;
    } cases[] = {
        {"short MediaBox", design_of("[0 0 72]").source_pdf, layout_of({{0, 0, 0, 0}}), "MediaBox"},
        {"MediaBox entry not a number", design_of("[0 0 72 /Top]").source_pdf, layout_of({{0, 0, 0, 0}}),
         "Integer or Real"},
        {"MediaBox not direct", indirect_box.bytes(), layout_of({{0, 0, 0, 0}}), "MediaBox"},
        {"not a PDF", "this is not a PDF", layout_of({{0, 0, 0, 0}}), ""},
        {"no page", no_page.bytes(), layout_of({{0, 0, 0, 0}}), "Source PDF has no page"},
        {"too long", design_of("[0 0 72 72]").source_pdf, layout_of({{0, 0, 0, 0}}, 19201), "This layout needs"},
        {"invalid layout", design_of("[0 0 72 72]").source_pdf, layout_of({{0, 0, 900, 0}}), ""},
    };
    // The footprint stays the same 96 px square in each row, so a refusal comes from the source
    // PDF or the layout. In the last row the square spans x 900 to 996 and passes the 960 px
    // width.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NestDesign d = design_of("[0 0 72 72]");
        d.source_pdf = c.source;
        auto bytes = write_nested_sheet_pdf({d}, c.layout);
        ASSERT_FALSE(bytes);
        EXPECT_FALSE(bytes.error().message.empty());
        EXPECT_NE(bytes.error().message.find(c.fragment), std::string::npos) << bytes.error().message;
    }
}

TEST(NestedSheetPdf, PageSizeLimit)
{
    // The limit is 19200 px, which is 14400 pt or 200 inches: 200 * 0.0254 = 5.08 m.
    const std::string tail = "; one PDF page can hold at most 5.08 m. Split the job into smaller quantities.";
    struct Case {
        double width;
        double length;
        // Figures are rounded to two decimals, so 19200.01 px still reads 5.08 m. The width is
        // named only when it is over the limit: 19300 px is 5.106 m and reads 5.11.
        std::string sentence; // empty: fits
    } cases[] = {
        {19200, 19200, ""},
        {960, 19200.01, "This layout needs 5.08 m of roll" + tail},
        {19200, 19200.01, "This layout needs 5.08 m of roll" + tail},
        {19300, 960, "This layout needs 0.25 m of roll on 5.11 m wide media" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // No instances are needed, because this check looks at the sheet's size. Note that the
        // arguments are in the opposite order to the fields of Case.
        auto r = check_sheet_page_size(layout_of({}, c.length, c.width));
        if (c.sentence.empty())
            EXPECT_TRUE(r);
        else
            EXPECT_EQ(r ? std::string("fits") : r.error().message, c.sentence);
    }
}

} // namespace
} // namespace tracer
