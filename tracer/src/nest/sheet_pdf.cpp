// The sheet is assembled with qpdf: each design's prepared file is parsed, its
// first page turned into a form in that file's own object space and the form
// copied into the sheet, which brings every object it reaches along under new
// numbers. Streams of the sources keep their encoding; the form and the sheet
// content are written uncompressed.
#include "tracer/nest/sheet_pdf.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "tracer/import/pdf_values.h"

namespace tracer {
namespace {

constexpr double kPxToPt = 0.75;
constexpr double kPtToPx = 1.3333333333333333;
constexpr double kMaxPageSide = 14400.0;
// Bounds the walk up the page tree, so a file whose /Parent entries form a loop cannot hold it
// forever.
constexpr int kMaxTreeDepth = 32;

std::string fixed(double v, int digits)
{
    // Room for the longest fixed notation: a double can have 309 digits before the point, to which
    // the sign, the point and the decimals are added. to_chars ignores the locale, so the
    // separator is always a point.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    return std::string(buf, r.ptr);
}

// The fewest digits that read back as the same float, without an exponent, since PDF numbers have
// no exponent form.
std::string shortest_float(float v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// Matrices follow the PDF convention of row vectors, with entries 4 and 5 as the translation. The
// product applies m first and n second, so swapping the arguments changes the placement.
SheetMatrix multiply(const SheetMatrix& m, const SheetMatrix& n)
{
    return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],
            m[2] * n[0] + m[3] * n[2],        m[2] * n[1] + m[3] * n[3],
            m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

std::string text_of(const std::shared_ptr<Buffer>& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// A failure of the object model reported in its own words.
struct PdfFailure {
    std::string text;
};

// The page handle refers to objects owned by pdf, so the two travel together and the handle must
// not be used once pdf is gone.
struct Source {
    std::unique_ptr<QPDF> pdf;
    QPDFObjectHandle page;
};

Result<Source> open_first_page(const std::string& bytes)
{
    Source source{std::make_unique<QPDF>(), {}};
    try {
        source.pdf->setSuppressWarnings(true);
        // qpdf reads the caller's memory in place and makes no copy, so bytes must outlive the
        // returned source.
        source.pdf->processMemoryFile("design.pdf", bytes.data(), bytes.size());
        std::vector<QPDFObjectHandle> pages = source.pdf->getAllPages();
        if (pages.empty())
            return fail("Source PDF has no page");
        source.page = pages.front();
        // A damaged page tree can list something else as a page; the later steps read keys and
        // need a dictionary.
        if (!source.page.isDictionary())
            return fail(import::pdf_error_text(std::runtime_error("page object is not a dictionary")));
    } catch (const std::exception& e) {
        return fail(import::pdf_error_text(e));
    }
    return source;
}

// The page's content streams decoded and joined; a line feed goes between two
// streams when the first does not already end in white space, so that the
// last token of one cannot run into the first of the next.
std::string joined_content(QPDFObjectHandle page)
{
    std::string out;
    for (QPDFObjectHandle stream : QPDFPageObjectHelper(page).getPageContents()) {
        if (!out.empty() && out.back() != '\n' && out.back() != '\r' && out.back() != ' ' && out.back() != '\t')
            out.push_back('\n');
        // Decoded because streams with different filters cannot be joined in encoded form, and a
        // form has one stream where a page may have several.
        out += text_of(stream.getStreamData(qpdf_dl_all));
    }
    return out;
}

// The page's own direct Resources (or an empty dictionary), completed from the
// resource dictionaries the page and its ancestors name (page first): a
// category present already is never merged further.
Result<QPDFObjectHandle> merged_resources(QPDFObjectHandle page)
{
    QPDFObjectHandle merged = QPDFObjectHandle::newDictionary();
    std::vector<QPDFObjectHandle> inherited;
    QPDFObjectHandle node = page;
    for (int depth = 0; depth < kMaxTreeDepth && node.isDictionary(); ++depth) {
        if (node.hasKey("/Resources")) {
            QPDFObjectHandle r = node.getKey("/Resources");
            if (depth == 0 && !r.isIndirect() && r.isDictionary())
                merged = r.shallowCopy();
            else if (!r.isNull())
                inherited.push_back(r);
        }
        if (!node.hasKey("/Parent"))
            break;
        node = node.getKey("/Parent");
    }
    for (QPDFObjectHandle r : inherited) {
        if (!r.isDictionary())
            return fail(import::pdf_error_text(std::runtime_error(
                "resource dictionary " + r.unparse() + " is not a dictionary")));
        // The nearest dictionary comes first, so it wins. If the page's own has /Font and the
        // parent's has /Font and /XObject, the result takes /Font from the page and only /XObject
        // from the parent.
        for (const std::string& key : r.getKeys())
            if (!merged.hasKey(key))
                merged.replaceKey(key, r.getKey(key));
    }
    return merged;
}

// Where a placed copy's page starts: the first and fourth entries of its
// MediaBox, which must be a direct array of at least four numbers.
Result<std::pair<double, double>> page_corner(QPDFObjectHandle page)
{
    QPDFObjectHandle box = page.hasKey("/MediaBox") ? page.getKey("/MediaBox") : QPDFObjectHandle::newNull();
    if (box.isIndirect())
        return fail("operation for Array attempted on object of type reference: MediaBox must be given directly");
    QPDFObjectHandle array = TRY(import::pdf_array(box));
    if (array.getArrayNItems() < 4)
        return fail("MediaBox has " + std::to_string(array.getArrayNItems()) +
                    " entries where four numbers are needed");
    // PDF's y axis points up, so for a box listed as left, bottom, right, top, these two entries
    // are the top left corner, which the placement maps to the design's origin.
    const double x0 = TRY(import::pdf_array_number(array, 0));
    const double y1 = TRY(import::pdf_array_number(array, 3));
    return std::pair{x0, y1};
}

struct CarriedDesign {
    QPDFObjectHandle form;
    // Kept as a result and not unwrapped here: a design with an unusable MediaBox fails the sheet
    // only when an instance places it.
    Result<std::pair<double, double>> corner;
};

Result<CarriedDesign> carry_design(QPDF& sheet, const NestDesign& design)
{
    Source source = TRY(open_first_page(design.source_pdf));
    try {
        QPDFObjectHandle page = source.page;
        if (!page.hasKey("/MediaBox"))
            return fail(import::pdf_error_text(std::runtime_error("page has no MediaBox entry")));
        const std::string content = joined_content(page);
        QPDFObjectHandle resources = TRY(merged_resources(page));
        // The form is made inside the source document because its resources refer to objects
        // there. Copying it afterwards lets qpdf follow those references and renumber them for the
        // sheet.
        QPDFObjectHandle form = QPDFObjectHandle::newStream(source.pdf.get(), content);
        QPDFObjectHandle dict = form.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        dict.replaceKey("/FormType", QPDFObjectHandle::newInteger(1));
        // The page's box becomes the form's clipping box, so content outside the page stays
        // invisible on the sheet as well.
        dict.replaceKey("/BBox", page.getKey("/MediaBox"));
        dict.replaceKey("/Resources", resources);
        // The page's transparency group goes along; without it blending inside the design could
        // come out differently.
        if (page.hasKey("/Group") && !page.getKey("/Group").isNull())
            dict.replaceKey("/Group", page.getKey("/Group"));
        CarriedDesign carried{sheet.copyForeignObject(form), page_corner(page)};
        return carried;
    } catch (const std::exception& e) {
        return fail(import::pdf_error_text(e));
    }
}

} // namespace

SheetMatrix sheet_placement_matrix(double x0, double y1, Point origin, const NestInstance& instance, double length)
{
    // Takes page points with y up to scene pixels with y down, putting the corner (x0, y1) exactly
    // on origin.
    const SheetMatrix m1{kPtToPx, 0.0, 0.0, -kPtToPx, origin.x - x0 * kPtToPx, origin.y + y1 * kPtToPx};
    const double t = instance.rotation * kNestRadiansPerDegree;
    const double c = std::cos(t);
    const double s = std::sin(t);
    // With y pointing down, a positive angle turns the design clockwise as seen on the sheet. The
    // turn is about the scene's zero point, and the instance position is added after it.
    const SheetMatrix r{c, s, -s, c, instance.x, instance.y};
    // Back to points, flipped about the sheet length. Unrotated, with y1 = 72, origin (0, 0), an
    // instance at (96, 48) and a length of 960, the corner (0, 72) goes to (0, 0), then (96, 48),
    // and ends at (72, 720 - 36) = (72, 684).
    const SheetMatrix m2{kPxToPt, 0.0, 0.0, -kPxToPt, 0.0, length * kPxToPt};
    return multiply(multiply(m1, r), m2);
}

Result<void> check_sheet_page_size(const NestLayout& layout)
{
    const double w = layout.media.width;
    const double l = layout.length;
    // Both sides are limited to 14400 points, which is 19200 pixels. A side exactly at the limit
    // still passes.
    if (w * kPxToPt <= kMaxPageSide && l * kPxToPt <= kMaxPageSide)
        return {};
    const double w_m = w / kPxPerMm / 1000.0;
    std::string sentence = "This layout needs " + fixed(l / kPxPerMm / 1000.0, 2) + " m of roll";
    // The width is named only when it is itself beyond the limit, so the usual message speaks of
    // the roll length alone.
    if (w_m > 5.08)
        sentence += " on " + fixed(w_m, 2) + " m wide media";
    sentence += "; one PDF page can hold at most 5.08 m. Split the job into smaller quantities.";
    return fail(sentence);
}

Result<std::string> write_nested_sheet_pdf(const std::vector<NestDesign>& designs, const NestLayout& layout)
{
    TRY(validate_layout(designs, layout));
    // Checked before any design is parsed, so an oversized layout ends with its message without
    // the PDF work.
    TRY(check_sheet_page_size(layout));
    try {
        QPDF sheet;
        sheet.emptyPDF();
        QPDFObjectHandle root = sheet.getRoot();
        QPDFObjectHandle tree = root.getKey("/Pages");

        std::vector<CarriedDesign> carried;
        carried.reserve(designs.size());
        // Each design is copied once, however many instances it has. The vector stays parallel to
        // designs, and the same index is used in the name /N0, /N1 and so on, so the order must
        // not change between here and the content stream.
        for (const NestDesign& design : designs)
            carried.push_back(TRY(carry_design(sheet, design)));

        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        for (std::size_t i = 0; i < carried.size(); ++i)
            xobjects.replaceKey("/N" + std::to_string(i), carried[i].form);

        // The miter limit is set outside the q and Q pairs, so it holds for all placements.
        std::string content = "10 M\n";
        for (const NestInstance& instance : layout.instances) {
            const NestDesign& design = designs[instance.design];
            const auto [x0, y1] = TRY(carried[instance.design].corner);
            // Without a trim box the page corner is placed at the scene's zero point.
            const Point origin = design.scene.trim_box ? design.scene.trim_box->min : Point{0.0, 0.0};
            const SheetMatrix m = sheet_placement_matrix(x0, y1, origin, instance, layout.length);
            // cm multiplies into the current matrix, so each copy is wrapped in q and Q; otherwise
            // every placement would build on the one before it.
            content += "q ";
            for (std::size_t k = 0; k < m.size(); ++k) {
                content += fixed(m[k], 9);
                content += k + 1 < m.size() ? " " : "";
            }
            content += " cm /N" + std::to_string(instance.design) + " Do Q\n";
        }

        QPDFObjectHandle contents = QPDFObjectHandle::newStream(&sheet, content);
        QPDFObjectHandle media_box = QPDFObjectHandle::newArray();
        media_box.appendItem(QPDFObjectHandle::newInteger(0));
        media_box.appendItem(QPDFObjectHandle::newInteger(0));
        media_box.appendItem(QPDFObjectHandle::newReal(shortest_float(static_cast<float>(layout.media.width * kPxToPt))));
        media_box.appendItem(QPDFObjectHandle::newReal(shortest_float(static_cast<float>(layout.length * kPxToPt))));
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);

        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/Parent", tree);
        page.replaceKey("/MediaBox", media_box);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", contents);
        // The entries of /Kids have to be references, so the page becomes an indirect object
        // before it is added. /Parent, /Kids and /Count are set by hand here and must agree with
        // each other.
        page = sheet.makeIndirectObject(page);
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        kids.appendItem(page);
        tree.replaceKey("/Kids", kids);
        tree.replaceKey("/Count", QPDFObjectHandle::newInteger(1));

        // A separate handler, so that failures while writing are reported as output errors and not
        // as faults of a PDF.
        try {
            QPDFWriter writer(sheet);
            writer.setOutputMemory();
            writer.forcePDFVersion("1.7");
            writer.setCompressStreams(false);
            // Together with the line above this writes streams as they are: source images and
            // fonts keep their filters, and the new content stays plain text.
            writer.setDecodeLevel(qpdf_dl_none);
            writer.setObjectStreamMode(qpdf_o_disable);
            // The file ID is derived from the content and not from the time, so equal sheets can
            // come out byte for byte equal.
            writer.setDeterministicID(true);
            writer.write();
            // The buffer exists only after write() has finished; it is copied into the returned
            // string.
            return text_of(writer.getBufferSharedPointer());
        } catch (const std::exception& e) {
            return fail(import::io_error_text(e));
        }
    } catch (const std::exception& e) {
        return fail(import::pdf_error_text(e));
    }
}

} // namespace tracer
