// Flattening of optional content in a design's prepared PDF.
#include <gtest/gtest.h>

#include "pdf_kit.h"
#include "tracer/nest/source_page.h"

namespace tracer {
namespace {

using nest_test::PdfBuilder;

// The general refusal, expected by the tests for conflicting form placements and for undecodable
// content. Text blocks and inline images have messages of their own.
const std::string kLayers =
    "This design's PDF layers could not be read. Flatten its layers in your design program and try again.";

// A page with three layers in its resources: /Off hidden, /On shown, /NoPrint
// shown but not printing.
struct Layered : PdfBuilder {
    QPDFObjectHandle off, on, no_print;

    explicit Layered(const std::string& content) : PdfBuilder(content)
    {
        off = layer("off", false);
        on = layer("on", true);
        no_print = layer("no print", true, false);
        // Content names a layer through this dictionary: "/OC /Off BDC" looks up /Off here. A name
        // that is absent, such as /Missing, counts as shown.
        resources().replaceKey("/Properties",
                               QPDFObjectHandle::newDictionary({{"/Off", off}, {"/On", on}, {"/NoPrint", no_print}}));
    }

    void xobject(const std::string& name, QPDFObjectHandle s)
    {
        // The dictionary is created on first use, so later calls add to it and keep the earlier
        // entries.
        if (!resources().hasKey("/XObject"))
            resources().replaceKey("/XObject", QPDFObjectHandle::newDictionary());
        resources().getKey("/XObject").replaceKey(name, s);
    }

    // A form without its own /Resources depends on where it is placed, which one of the refusals
    // below relies on. With own_resources set, its names no longer depend on the placement.
    QPDFObjectHandle form(const std::string& content, bool own_resources = false)
    {
        QPDFObjectHandle f = stream("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>", content);
        if (own_resources)
            f.getDict().replaceKey("/Resources", QPDFObjectHandle::parse("<< /ProcSet [/PDF] >>"));
        return f;
    }
};

// Turns a refusal into text with a "refused: " prefix, so a table can hold good output and errors
// in the same column.
std::string flattened_content(Layered& file)
{
    auto out = read_source_page_for_nest(file.bytes());
    if (!out)
        return "refused: " + out.error().message;
    return nest_test::page_content(*out);
}

TEST(NestSourcePage, WithoutLayersBytesPassThrough)
{
    // The inline image matters here: together with layers it would be refused, but a file without
    // layers must come back byte for byte, second page included.
    PdfBuilder b("BI /W 1 /H 1 /CS /G /BPC 8 ID \x7f EI");
    QPDFObjectHandle second = b.object("<< /Type /Page /MediaBox [0 0 10 10] >>");
    QPDFPageDocumentHelper(b.pdf).addPage(QPDFPageObjectHelper(second), false);
    const std::string bytes = b.bytes();
    EXPECT_EQ(read_source_page_for_nest(bytes).value(), bytes);
    // Only the start of the message is fixed; what follows the prefix is not checked.
    EXPECT_TRUE(read_source_page_for_nest("%PDF-1.7 nothing else").error().message.starts_with(
        "Prepared PDF is invalid: "));
}

TEST(NestSourcePage, PageContentRules)
{
    struct Case {
        const char* what;
        // Hidden painting operators become n, which ends the path without drawing it. Colour, path
        // and clip operators stay, because they can affect visible content that follows.
        const char* content;
        // Output has one operator per line with its operands. A layer's BDC shrinks to "/OC BMC",
        // so the EMC that closes it still has a partner while the layer's name is gone.
        std::string expected;
    };
    // For hidden quote operators, the line move and spacing outlive the text: 1 2 (b) " leaves 1
    // Tw, 2 Tc and T*. The next one, 3 (c) ", lacks an operand and leaves just T*. Hidden text
    // followed by visible text in one block is refused, since showing text advances the position
    // and removing it would move what comes after.
    const std::vector<Case> cases{
        {"visible layer kept, tag reduced", "/OC /On BDC 0 0 10 10 re f EMC", "/OC BMC\n0 0 10 10 re\nf\nEMC"},
        {"hidden fill ends its path unpainted", "/OC /Off BDC 1 0 0 rg 0 0 10 10 re f 0 0 5 5 re W n EMC",
         "/OC BMC\n1 0 0 rg\n0 0 10 10 re\nn\n0 0 5 5 re\nW\nn\nEMC"},
        {"hidden shading and placement removed", "/OC /Off BDC /Sh0 sh /Im0 Do EMC /Sh0 sh",
         "/OC BMC\nEMC\n/Sh0 sh"},
        {"shown inside hidden is hidden; visible after", "/OC /Off BDC /OC /On BDC 0 0 1 1 re S EMC 0 0 1 1 re s EMC 0 0 1 1 re B",
         "/OC BMC\n/OC BMC\n0 0 1 1 re\nn\nEMC\n0 0 1 1 re\nn\nEMC\n0 0 1 1 re\nB"},
        {"stray EMC kept", "EMC /OC /Off BDC 0 0 1 1 re f* EMC", "EMC\n/OC BMC\n0 0 1 1 re\nn\nEMC"},
        {"unknown property name counts as shown", "/OC /Missing BDC 0 0 1 1 re b EMC", "/OC BMC\n0 0 1 1 re\nb\nEMC"},
        {"other marked content opens a clear level", "/OC /Off BDC /Span << /MCID 0 >> BDC 0 0 1 1 re f EMC EMC",
         "/OC BMC\n/Span << /MCID 0 >> BDC\n0 0 1 1 re\nn\nEMC\nEMC"},
        {"visible then hidden text in one block", "BT (a) Tj /OC /Off BDC (b) Tj EMC ET",
         "BT\n(a) Tj\n/OC BMC\nEMC\nET"},
        {"hidden then visible text in separate blocks", "BT /OC /Off BDC (b) Tj EMC ET BT (a) Tj ET",
         "BT\n/OC BMC\nEMC\nET\nBT\n(a) Tj\nET"},
        {"hidden quote operators keep the line and spacing", "BT /OC /Off BDC (a) ' 1 2 (b) \" 3 (c) \" EMC ET",
         "BT\n/OC BMC\nT*\n1 Tw\n2 Tc\nT*\nT*\nEMC\nET"},
        {"non-printing text goes, its paths stay", "/OC /NoPrint BDC BT (a) Tj ET 0 0 1 1 re f EMC",
         "/OC BMC\nBT\nET\n0 0 1 1 re\nf\nEMC"},
        {"hidden then visible text in one block", "BT /OC /Off BDC (b) Tj EMC (a) Tj ET",
         "refused: This design has hidden-layer text in the same text block as visible text. Flatten its layers in "
         "your design program and try again."},
        {"inline image", "/OC /On BDC BI /W 1 /H 1 /CS /G /BPC 8 ID \x7f EI EMC",
         "refused: This design combines PDF layers with inline images. Flatten its layers in your design program and "
         "try again."},
    };
    for (const Case& c : cases) {
        Layered file(c.content);
        EXPECT_EQ(flattened_content(file), c.expected) << c.what;
    }
}

TEST(NestSourcePage, LayersAndOcEntriesLeaveTheFile)
{
    // All three placements stand inside a visible level, so whether a Do survives depends on the
    // /OC entry of the object it draws.
    Layered file("/OC /On BDC /Fm0 Do /Im0 Do /Fm1 Do EMC");
    QPDFObjectHandle shown = file.form("0 0 1 1 re f");
    shown.getDict().replaceKey("/OC", file.on);
    QPDFObjectHandle hidden_form = file.form("0 0 1 1 re f");
    hidden_form.getDict().replaceKey("/OC", file.off);
    QPDFObjectHandle image = file.stream("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                         "/BitsPerComponent 8 >>",
                                         "\x7f");
    image.getDict().replaceKey("/OC", file.off);
    file.xobject("/Fm0", shown);
    file.xobject("/Fm1", hidden_form);
    file.xobject("/Im0", image);
    const std::string out = read_source_page_for_nest(file.bytes()).value();
    // The image and the second form name the hidden layer, so their Do operators go. The first
    // form names the shown layer and stays.
    EXPECT_EQ(nest_test::page_content(out), "/OC BMC\n/Fm0 Do\nEMC");

    QPDF pdf;
    pdf.processMemoryFile("out.pdf", out.data(), out.size());
    EXPECT_FALSE(pdf.getRoot().hasKey("/OCProperties"));
    QPDFObjectHandle xobjects = QPDFObjectHandle(pdf.getAllPages().front()).getKey("/Resources").getKey("/XObject");
    EXPECT_FALSE(xobjects.getKey("/Fm0").getDict().hasKey("/OC"));
    QPDFObjectHandle fm1 = xobjects.getKey("/Fm1");
    EXPECT_FALSE(fm1.getDict().hasKey("/OC"));
    // The hidden form keeps its name in the resources but its content is emptied, so placing it
    // would draw nothing.
    EXPECT_EQ(fm1.getStreamData(qpdf_dl_all)->getSize(), 0u);
    QPDFObjectHandle im0 = xobjects.getKey("/Im0");
    // An image is treated differently from a form: it keeps its /OC entry and its one byte of
    // data, and disappears from the page because its Do was removed.
    EXPECT_TRUE(im0.getDict().hasKey("/OC"));
    EXPECT_EQ(im0.getStreamData(qpdf_dl_all)->getSize(), 1u);
}

TEST(NestSourcePage, FormsFilteredWithTheirPlacement)
{
    // A form drawn from a non-printing level loses its text.
    {
        // The form has no layer marks of its own. It takes the non-printing state from the level
        // that places it, so its text goes and its path stays.
        Layered file("/OC /NoPrint BDC /Fm0 Do EMC");
        file.xobject("/Fm0", file.form("BT (a) Tj ET 0 0 1 1 re f", true));
        const std::string out = read_source_page_for_nest(file.bytes()).value();
        QPDF pdf;
        pdf.processMemoryFile("out.pdf", out.data(), out.size());
        auto data = QPDFObjectHandle(pdf.getAllPages().front()).getKey("/Resources").getKey("/XObject").getKey("/Fm0").getStreamData(
            qpdf_dl_all);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
                  "BT\nET\n0 0 1 1 re\nf");
    }
    // Placed once inside a non-printing level and once outside any: refused.
    {
        // One stream can hold just one filtered result, so placements in different states
        // conflict. This form has a path and no text, which shows that the states are compared and
        // not the outcome.
        Layered file("/OC /NoPrint BDC /Fm0 Do EMC /Fm0 Do");
        file.xobject("/Fm0", file.form("0 0 1 1 re f", true));
        EXPECT_EQ(flattened_content(file), "refused: " + kLayers);
    }
    // Placed twice from the same kind of level: fine.
    {
        // Outside any level and inside a visible one count as the same state, so the two
        // placements agree.
        Layered file("/Fm0 Do /OC /On BDC /Fm0 Do EMC");
        file.xobject("/Fm0", file.form("0 0 1 1 re f", true));
        EXPECT_EQ(flattened_content(file), "/Fm0 Do\n/OC BMC\n/Fm0 Do\nEMC");
    }
    // A form without resources of its own, placed from the page and from a
    // form with other resources: refused.
    {
        Layered file("/Fm0 Do /Fm1 Do");
        QPDFObjectHandle inner = file.form("0 0 1 1 re f");
        QPDFObjectHandle outer = file.form("/Fm0 Do");
        // The outer form draws the same inner object, but through its own resource dictionary. The
        // inner form's names would then resolve against the page in one placement and against this
        // dictionary in the other.
        outer.getDict().replaceKey("/Resources",
                                   QPDFObjectHandle::newDictionary({{"/XObject", QPDFObjectHandle::newDictionary({{"/Fm0", inner}})}}));
        file.xobject("/Fm0", inner);
        file.xobject("/Fm1", outer);
        EXPECT_EQ(flattened_content(file), "refused: " + kLayers);
    }
}

TEST(NestSourcePage, OnlyTheFirstPageIsRewritten)
{
    Layered file("/OC /Off BDC 0 0 1 1 re f EMC");
    QPDFObjectHandle second = file.object("<< /Type /Page /MediaBox [0 0 10 10] >>");
    // Same content as the first page, so any difference in the result comes from the page's
    // position.
    second.replaceKey("/Contents", file.stream("<< >>", "/OC /Off BDC 0 0 1 1 re f EMC"));
    second.replaceKey("/Resources", file.resources());
    QPDFPageDocumentHelper(file.pdf).addPage(QPDFPageObjectHelper(second), false);
    const std::string out = read_source_page_for_nest(file.bytes()).value();
    QPDF pdf;
    pdf.processMemoryFile("out.pdf", out.data(), out.size());
    ASSERT_EQ(pdf.getAllPages().size(), 2u);
    // Read through the page's /Contents directly, to show that the bytes are unchanged and not
    // merely equivalent.
    auto data = QPDFObjectHandle(pdf.getAllPages()[1]).getKey("/Contents").getStreamData(qpdf_dl_all);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
              "/OC /Off BDC 0 0 1 1 re f EMC");
    EXPECT_EQ(nest_test::page_content(out), "/OC BMC\n0 0 1 1 re\nn\nEMC");
}

TEST(NestSourcePage, UndecodableContentIsRefusedNotRewritten)
{
    Layered file("/OC /Off BDC /Fm0 Do EMC /Fm1 Do");
    // These bytes do not decode with the /FlateDecode filter named on the next line. The form is
    // drawn outside the hidden level, so its content has to be read.
    QPDFObjectHandle broken = file.form(std::string("\x78\x9c\xff\xfe\x01) ]} \x01\x02>>"), true);
    broken.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
    file.xobject("/Fm1", broken);
    file.xobject("/Fm0", file.form("0 0 1 1 re f", true));
    EXPECT_EQ(flattened_content(file), "refused: " + kLayers);
}

} // namespace
} // namespace tracer
