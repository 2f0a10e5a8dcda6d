/*
 * Writes imported artwork out again as a one-page PDF or as EPS, without its removed objects and
 * hidden layer content and with the bleed, ink and cut layers added. Traced artwork goes to the
 * scene writers. Other artwork is parsed again from its source PDF, its streams are edited by
 * operator index, and the page is copied into a new document between two added forms. Those
 * indexes tie the steps together: objects, hidden ranges and byte spans must count the operators
 * of a stream alike, from 0. EPS output tries its routes in order and runs Ghostscript last.
 */
#include "tracer/import/prepared.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "stream_data.h"
#include "tracer/import/pdf_values.h"
#include "tracer/eps_writer.h"
#include "tracer/pdf_writer.h"

namespace tracer::import {

namespace {

using tracer::pdf_number; // the writer's number text, not the reader's number of an object

const char* const kAnnotationsRefusal =
    "this PDF has printing stamps or markup (annotations) that EPS can't keep. "
    "Save it as PDF instead (VersaWorks opens it the same way)";
const char* const kEditedContentRefusal =
    "edited artwork with images, gradients or text can't be saved as EPS. "
    "Save it as PDF instead (VersaWorks opens it the same way)";

// An empty mask counts as nothing removed.
bool any_removed(const std::vector<std::uint8_t>& mask)
{
    return std::any_of(mask.begin(), mask.end(), [](std::uint8_t b) { return b != 0; });
}

// A cut layer without rings draws nothing, so its presence alone doesn't count.
bool any_cut_paths(const PreparedLayers& layers)
{
    return std::any_of(layers.cut_layers.begin(), layers.cut_layers.end(),
                       [](const CutLayer& layer) { return !layer.rings.empty(); });
}

bool has_own_cut_lines(const ImportedArtwork& artwork)
{
    return std::any_of(artwork.objects.begin(), artwork.objects.end(),
                       [](const ArtworkObject& object) { return object.cut_line; });
}

// Tells whether the import counted content that the vector scene doesn't hold. save_prepared_eps
// uses it to choose between writing from paths and going through Ghostscript.
bool has_unkept_content(const ImportedArtwork& artwork)
{
    const UnkeptContent& u = artwork.unkept;
    return u.images + u.shadings + u.text + u.patterns + u.transparency + u.images_not_kept > 0;
}

std::string write_qpdf(QPDF& pdf)
{
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // A static ID keeps qpdf from deriving the file's /ID from things like the current time, so
    // the output doesn't differ from run to run on that account.
    writer.setStaticID(true);
    writer.setCompressStreams(true);
    writer.write();
    // getBuffer hands over ownership, so the pointer must be held and freed here; the bytes are
    // copied into the string before that happens.
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string error_text(const std::exception& error)
{
    std::string text = error.what();
    return text.empty() ? "unknown error" : text;
}

// Operators of one content stream with their byte spans and names, for
// taking the painting of removed objects out of it.
class OperatorSpans final : public QPDFObjectHandle::ParserCallbacks {
public:
    // Spans join without gaps, and the operands and blanks before an operator belong to it. In "1
    // 0 0 rg f" the rg span covers bytes 0 to 8 and the f span 8 to 10, so all spans plus the tail
    // give back the stream exactly.
    struct Span {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string op;
    };
    std::vector<Span> spans; // per operator: from the end of the previous one to its own end

    void handleObject(QPDFObjectHandle object, size_t offset, size_t length) override
    {
        // Operands get no span of their own; the next operator's span takes them in, because it
        // starts where the previous operator ended.
        if (!object.isOperator())
            return;
        spans.push_back({previous_end_, offset + length, object.getOperatorValue()});
        previous_end_ = offset + length;
    }
    void handleObject(QPDFObjectHandle) override {}
    void handleEOF() override {}

private:
    std::size_t previous_end_ = 0;
};

using OperatorRanges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Operators of one content stream with the operands of each, for finding the
// optional content that does not show.
class MarkedContentScan final : public QPDFObjectHandle::ParserCallbacks {
public:
    struct Operation {
        std::string op;
        std::vector<QPDFObjectHandle> operands;
    };
    // Only operators make an entry, as in OperatorSpans, so index 7 here and span 7 there are the
    // same operator of the same data. Hidden ranges found with this scan rely on that.
    std::vector<Operation> operations;

    void handleObject(QPDFObjectHandle object, size_t, size_t) override
    {
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        // The operands are moved into the entry, and the clear afterwards puts the moved-from
        // vector into a known empty state for the next operator.
        operations.push_back({object.getOperatorValue(), std::move(operands_)});
        operands_.clear();
    }
    void handleObject(QPDFObjectHandle) override {}
    void handleEOF() override {}

private:
    std::vector<QPDFObjectHandle> operands_;
};

// A direct object gives no reference. It can then be judged only by its contents, as a membership
// dictionary written in place is.
std::optional<ObjectRef> reference_of(QPDFObjectHandle object)
{
    if (!object.isIndirect())
        return std::nullopt;
    return ObjectRef{static_cast<std::uint32_t>(object.getObjectID()), static_cast<std::uint16_t>(object.getGeneration())};
}

// The operator ranges of a page's content that belong to optional content which
// is off or does not print: marked content tagged /OC with such a group, and forms
// that carry such a group. The prepared page has no optional-content settings of
// its own (a nesting design must not carry them), so this content would otherwise
// print.
OperatorRanges hidden_content_ranges(QPDF& pdf, const std::string& data, QPDFObjectHandle resources,
                                     const ObjectRefSet& off)
{
    OperatorRanges ranges;
    // With no group off nothing can be hidden, so the parse is saved.
    if (off.empty())
        return ranges;
    MarkedContentScan scan;
    // The parser wants a stream object, so the text is wrapped in one. Nothing refers to it, so it
    // doesn't become part of the page.
    QPDFObjectHandle scratch = QPDFObjectHandle::newStream(&pdf, data);
    QPDFObjectHandle::parseContentStream(scratch, &scan);
    // Looks a name up in one category of the resources. Anything missing or of the wrong type
    // gives null, which the callers below treat as content that shows.
    auto resource = [&](const char* category, QPDFObjectHandle name) {
        if (!resources.isDictionary() || !name.isName())
            return QPDFObjectHandle::newNull();
        QPDFObjectHandle dict = resources.getKey(category);
        return dict.isDictionary() ? dict.getKey(name.getName()) : QPDFObjectHandle::newNull();
    };
    // Per open marked-content section: whether it hides what it holds.
    std::vector<bool> open;
    constexpr std::uint32_t kNone = UINT32_MAX;
    std::uint32_t hidden_from = kNone; // where the outermost hiding section began
    for (std::uint32_t i = 0; i < scan.operations.size(); ++i) {
        auto& [op, operands] = scan.operations[i];
        // Both operators open a section that EMC closes, so both push an entry, hiding or not.
        // Without the entry for BMC, its EMC would close the wrong section.
        if (op == "BDC" || op == "BMC") {
            bool hides = false;
            if (op == "BDC" && operands.size() >= 2 && operands[0].isName() && operands[0].getName() == "/OC") {
                QPDFObjectHandle property = operands[1];
                // The property list is either a name to look up in /Properties or a dictionary
                // written in place.
                QPDFObjectHandle object = property.isName() ? resource("/Properties", property) : property;
                hides = is_optional_content_hidden(off, reference_of(object), object);
            }
            if (hides && hidden_from == kNone)
                hidden_from = i;
            open.push_back(hides);
        } else if (op == "EMC" && !open.empty()) {
            const bool hid = open.back();
            open.pop_back();
            // A range ends when the last hiding section closes. With hiding sections opened at 3
            // and 5 and closed at 7 and 9, the EMC at 7 leaves one open and adds nothing, and the
            // one at 9 adds the single range 3 to 9.
            if (hid && hidden_from != kNone && std::find(open.begin(), open.end(), true) == open.end()) {
                ranges.push_back({hidden_from, i});
                hidden_from = kNone;
            }
        } else if (op == "Do" && hidden_from == kNone && !operands.empty()) {
            // The form's name is the operand just before Do. Inside a hidden section this lookup
            // is skipped, as the section's range covers the Do already.
            QPDFObjectHandle form = resource("/XObject", operands.back());
            if (form.isStream() && form.getDict().hasKey("/OC")) {
                QPDFObjectHandle oc = form.getDict().getKey("/OC");
                // Ranges include both ends, so this one takes out just the Do.
                if (is_optional_content_hidden(off, reference_of(oc), oc))
                    ranges.push_back({i, i});
            }
        }
    }
    if (hidden_from != kNone) // a section left open runs to the end of the stream
        ranges.push_back({hidden_from, static_cast<std::uint32_t>(scan.operations.size())});
    return ranges;
}

// Declared ahead because the form pass below needs it. The default for `hidden` comes with the
// definition further down, so calls made before that must pass it.
std::string cut_operator_ranges(QPDF& pdf, const std::string& data, const OperatorRanges& removed,
                                const OperatorRanges& kept, const OperatorRanges& hidden);

// The forms a page draws (and the forms they draw) lose their own hidden
// sections too: a form that shows may hold content in a layer that is off.
void cut_hidden_content_in_forms(QPDF& pdf, QPDFObjectHandle resources, const ObjectRefSet& off,
                                 std::set<QPDFObjGen>& seen, int depth = 0)
{
    // The depth limit bounds the recursion through nested forms, on top of the check for forms
    // already seen.
    if (off.empty() || depth > 32 || !resources.isDictionary())
        return;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary())
        return;
    for (const std::string& key : xobjects.getKeys()) {
        QPDFObjectHandle form = xobjects.getKey(key);
        // The insert comes last in the test, so images don't enter the set. Each form is handled
        // once, with the resources it was first reached through; this also ends the walk when
        // forms draw each other in a circle.
        if (!form.isStream() || !form.getDict().getKey("/Subtype").isNameAndEquals("/Form") ||
            !seen.insert(form.getObjGen()).second)
            continue;
        QPDFObjectHandle own = form.getDict().getKey("/Resources");
        // A form without resources of its own is read with those of the page or form that draws
        // it.
        QPDFObjectHandle form_resources = own.isDictionary() ? own : resources;
        auto data = decode_stream(form, std::size_t{1} << 30);
        if (!data)
            continue;
        const OperatorRanges hidden = hidden_content_ranges(pdf, *data, form_resources, off);
        // The new data is plain, so the filter and its parameters are set to null; with the old
        // filter left in place a reader would try to decode the text.
        if (!hidden.empty())
            form.replaceStreamData(cut_operator_ranges(pdf, *data, {}, {}, hidden), QPDFObjectHandle::newNull(),
                                   QPDFObjectHandle::newNull());
        // Runs for a form with nothing hidden too, since the forms it draws may still hold such
        // content.
        cut_hidden_content_in_forms(pdf, form_resources, off, seen, depth + 1);
    }
}

bool is_path_painting(const std::string& op)
{
    static const std::set<std::string> ops{"f", "F", "f*", "B", "B*", "b", "b*", "S", "s"};
    return ops.contains(op);
}

// The last two operators also move to the next line, which is why shown text is made invisible
// rather than dropped.
bool is_text_showing(const std::string& op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

// An inline image is three operators: the span of ID holds its dictionary and the span of EI its
// data. They have to go together, or the rest would no longer read as content.
bool is_droppable(const std::string& op) { return op == "Do" || op == "sh" || op == "BI" || op == "ID" || op == "EI"; }

// Only what paints is taken out, so the state the rest of the page relies on
// stays: a painting becomes "n" (a clip built with the path still applies),
// shown text becomes invisible (its advance still moves the text position),
// forms, shadings and inline images go. Operators that a kept object also
// spans are left alone.
std::string cut_operator_ranges(QPDF& pdf, const std::string& data, const OperatorRanges& removed,
                                const OperatorRanges& kept, const OperatorRanges& hidden = {})
{
    // With nothing to cut the bytes come back untouched, without a parse.
    if (removed.empty() && hidden.empty())
        return data;
    OperatorSpans spans;
    QPDFObjectHandle scratch = QPDFObjectHandle::newStream(&pdf, data);
    QPDFObjectHandle::parseContentStream(scratch, &spans);
    std::vector<bool> cut(spans.spans.size(), false);
    // The three passes must run in this order, as later ones override earlier ones. Removed 4 to 9
    // and kept 8 to 12 cuts 4 to 7; a hidden range of 8 to 8 then cuts 8 as well. The size check
    // lets a range end at UINT32_MAX to mean the end of the stream.
    for (auto [first, last] : removed)
        for (std::size_t i = first; i <= last && i < cut.size(); ++i)
            cut[i] = true;
    for (auto [first, last] : kept)
        for (std::size_t i = first; i <= last && i < cut.size(); ++i)
            cut[i] = false;
    // Content that does not show is cut whatever object it was read into.
    for (auto [first, last] : hidden)
        for (std::size_t i = first; i <= last && i < cut.size(); ++i)
            cut[i] = true;
    std::string out;
    // The text render mode in force, one entry per open q, starting from the PDF default of 0. The
    // bottom entry is never popped, so back() stays valid when a stream has more Q than q.
    std::vector<std::string> render_modes{"0"};
    for (std::size_t i = 0; i < spans.spans.size(); ++i) {
        const OperatorSpans::Span& span = spans.spans[i];
        std::string_view text(data.data() + span.begin, span.end - span.begin);
        // The state is followed for operators that are cut as well, since q, Q and Tr are copied
        // to the output either way.
        if (span.op == "q")
            render_modes.push_back(render_modes.back());
        else if (span.op == "Q" && render_modes.size() > 1)
            render_modes.pop_back();
        else if (span.op == "Tr") {
            // Drops the two letters of the operator and then trims the blanks, so the span "\n2
            // Tr" gives "2".
            std::string_view operand = text.substr(0, text.size() - 2);
            std::size_t from = operand.find_first_not_of(" \t\r\n\f");
            std::size_t to = operand.find_last_not_of(" \t\r\n\f");
            render_modes.back() = from == std::string_view::npos ? "0" : std::string(operand.substr(from, to - from + 1));
        }
        if (!cut[i]) {
            out.append(text);
        } else if (is_path_painting(span.op)) {
            // Takes off just the operator name, by its own length: "\nf*" becomes "\nn". The blank
            // before it stays and keeps the tokens apart.
            out.append(text.substr(0, text.size() - span.op.size()));
            out.append("n");
        } else if (is_text_showing(span.op)) {
            // Text that also clips keeps clipping, unseen, so what it clips stays as shown.
            const std::string& mode = render_modes.back();
            out.append(mode == "4" || mode == "5" || mode == "6" ? "\n7 Tr" : "\n3 Tr");
            out.append(text);
            // Puts the page's mode back at once, so that kept text after this shows as before. In
            // mode 2, "(a) Tj" ends up between "3 Tr" and "2 Tr".
            out.append("\n" + render_modes.back() + " Tr");
        } else if (is_droppable(span.op)) {
            // The newline stands in for the whole span, operands included, and keeps the
            // neighbouring tokens from running together.
            out.push_back('\n');
        } else {
            // Anything else in a cut range, such as colours, matrices, clips and path building, is
            // kept because later content may depend on it.
            out.append(text);
        }
    }
    // What follows the last operator, such as blanks or a comment, belongs to no span and is
    // copied as it is. Without any operators that is the whole stream.
    std::size_t tail = spans.spans.empty() ? 0 : spans.spans.back().end;
    out.append(data, tail, std::string::npos);
    return out;
}

// Maps the writer's page space (origin at the bottom left of the visible,
// rotated page, in points) into the page's own user space, whose unit is
// `unit` points.
std::array<double, 6> visible_to_user(const PdfBox& view, int rotation, double unit)
{
    double w = view[2] - view[0];
    double h = view[3] - view[1];
    const double u = 1.0 / unit;
    // The offset is the user-space corner that shows at the bottom left after turning. For a view
    // of 0 0 200 100 at 90 degrees and a unit of 1 that is (200, 0), so the visible point (10, 20)
    // maps to (180, 10). A rotation other than 90, 180 or 270 is taken as upright.
    switch (rotation) {
    case 90: return {0, u, -u, 0, view[0] + w, view[1]};
    case 180: return {-u, 0, 0, -u, view[0] + w, view[1] + h};
    case 270: return {0, -u, u, 0, view[0], view[1] + h};
    default: return {u, 0, 0, u, view[0], view[1]};
    }
}

// The six numbers are in PDF matrix order, with the offset last.
std::array<double, 2> apply(const std::array<double, 6>& m, double x, double y)
{
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// A box in px (y down on the visible page) as a PDF rectangle in user space.
PdfBox px_box_to_user(const TrimBox& box, PageSize page, const std::array<double, 6>& m)
{
    // 0.75 turns px into points, and subtracting from the page height turns y upwards. On a page
    // 400 px high, y = 40 px becomes 300 - 30 = 270 points.
    double h_pt = page.height * 0.75;
    auto a = apply(m, box.min.x * 0.75, h_pt - box.min.y * 0.75);
    auto b = apply(m, box.max.x * 0.75, h_pt - box.max.y * 0.75);
    // The flip and the rotation can swap the corners, so they are sorted to put the lower left one
    // first.
    return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]), std::max(a[1], b[1])};
}

QPDFObjectHandle box_array(const PdfBox& box)
{
    QPDFObjectHandle array = QPDFObjectHandle::newArray();
    // Four decimals, with trailing zeros trimmed.
    for (double v : box)
        array.appendItem(QPDFObjectHandle::newReal(v, 4, true));
    return array;
}

// One layer group as a form: the scene writer's content with its own spot
// colour spaces and overprint state, so none of the page's resource names clash.
QPDFObjectHandle layer_form(QPDF& pdf, const Scene& scene, const PdfBox& view, int rotation, double unit)
{
    // This one list goes to the content builder and also numbers the /CS0, /CS1 colour spaces
    // below. Its order must stay the same for both, or plates would be painted with each other's
    // colours.
    std::vector<PdfSpotColour> spots = collect_pdf_spot_colours(scene);
    PdfPageGeometry geometry;
    geometry.min = {0, 0};
    geometry.width_pt = static_cast<float>(scene.page_size.width * 0.75);
    geometry.height_pt = static_cast<float>(scene.page_size.height * 0.75);
    std::string content = build_pdf_content(scene, geometry, spots, {});
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, content);
    QPDFObjectHandle dict = form.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    // Size of the visible page in points, the form's own unit: a quarter turn swaps the sides, and
    // `unit` scales from user space. A view of 100 by 50 with a unit of 2 gives 200 by 100 upright
    // and 100 by 200 at 90 degrees.
    double w = (rotation % 180 == 0 ? view[2] - view[0] : view[3] - view[1]) * unit;
    double h = (rotation % 180 == 0 ? view[3] - view[1] : view[2] - view[0]) * unit;
    // Generous bounds: bleed may run past the page.
    dict.replaceKey("/BBox", box_array({-w * 4, -h * 4, w * 5, h * 5}));
    // The content is written in points on the visible page; the form's /Matrix brings it into the
    // page's own space, so the content itself needs no knowledge of rotation or unit.
    auto m = visible_to_user(view, rotation, unit);
    QPDFObjectHandle matrix = QPDFObjectHandle::newArray();
    for (double v : m)
        matrix.appendItem(QPDFObjectHandle::newReal(v, 6, true));
    dict.replaceKey("/Matrix", matrix);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    if (!spots.empty()) {
        QPDFObjectHandle spaces = QPDFObjectHandle::newDictionary();
        for (std::size_t n = 0; n < spots.size(); ++n) {
            const auto& c = spots[n].cmyk;
            // The fallback colour for devices without this ink. The function is linear: tint 0 is
            // no ink and tint 1 the full CMYK value, so half a tint of 0 1 0 0 gives 0 0.5 0 0.
            std::string text = "[/Separation " + pdf_name(spots[n].name) +
                               " /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [" +
                               pdf_number(c[0]) + " " + pdf_number(c[1]) + " " + pdf_number(c[2]) + " " +
                               pdf_number(c[3]) + "] /N 1 >>]";
            spaces.replaceKey("/CS" + std::to_string(n), QPDFObjectHandle::parse(text));
        }
        resources.replaceKey("/ColorSpace", spaces);
    }
    QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
    // Turns overprinting on for strokes (/OP) and fills (/op). With /OPM 1 a DeviceCMYK component
    // of zero leaves what lies below it alone.
    states.replaceKey("/GSOv",
                      QPDFObjectHandle::parse("<< /Type /ExtGState /OP true /op true /OPM 1 >>"));
    resources.replaceKey("/ExtGState", states);
    dict.replaceKey("/Resources", resources);
    return pdf.makeIndirectObject(form);
}

Scene layer_scene(PageSize page)
{
    Scene scene;
    scene.page_size = page;
    return scene;
}

// Counts up until a name is free: /KlOver0, or /KlOver1 if the page already uses the first. A name
// in use must not be taken, as replacing its entry would change what the page draws.
std::string unused_name(QPDFObjectHandle xobjects, const std::string& stem)
{
    for (int n = 0;; ++n) {
        std::string name = "/" + stem + std::to_string(n);
        if (!xobjects.hasKey(name))
            return name;
    }
}

} // namespace

// Says whether the artwork itself stays as imported. Bleed doesn't count, nor do cut paths on
// artwork without cut lines of its own, so a caller that wants to hand back the original file must
// check for added layers too, as save_prepared_eps does.
bool artwork_unchanged(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                       const PreparedLayers& layers)
{
    if (any_removed(removal_mask))
        return false;
    if (layers.trim_path || !layers.ink_layers.empty())
        return false;
    // The file's own cut lines matter once cut layers come from the program as well.
    // `program_cut_layers` counts even when none of the layers has a ring.
    if (has_own_cut_lines(artwork) && (any_cut_paths(layers) || layers.program_cut_layers))
        return false;
    return true;
}

Result<std::string> set_pdf_rotation(std::string_view bytes, int degrees)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        // qpdf reads from this memory in place, so `bytes` must stay valid for as long as `pdf` is
        // used.
        pdf.processMemoryFile("prepared.pdf", bytes.data(), bytes.size());
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        if (pages.empty())
            return fail("no pages");
        // The second step is for negative angles, whose remainder is negative in C++: -90 becomes
        // 270, and 450 becomes 90.
        int angle = ((degrees % 360) + 360) % 360;
        if (angle == 0)
            return std::string(bytes);
        pages.front().getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(angle));
        return write_qpdf(pdf);
    } catch (const std::exception& error) {
        return fail("this PDF can't be rotated (" + error_text(error) + ")");
    }
}

Result<std::string> write_prepared_pdf_page(const ImportedArtwork& artwork,
                                            const std::vector<std::uint8_t>& removal_mask,
                                            const PreparedLayers& layers, const std::optional<TrimBox>& trim_box,
                                            PageSize page, std::string_view title)
{
    // Held for the whole function, because `source` reads from these bytes without copying them.
    const std::shared_ptr<const std::string> source_pdf = artwork.source_pdf.get();
    if (!source_pdf)
        return fail("the artwork's original page is not available, so it can't be written");
    const std::string& source_bytes = *source_pdf;
    try {
        QPDF source;
        source.setSuppressWarnings(true);
        source.processMemoryFile("artwork.pdf", source_bytes.data(), source_bytes.size());
        // Resources and boxes inherited from the page tree stay with the copied page.
        source.pushInheritedAttributesToPage();
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(source).getAllPages();
        if (pages.empty())
            return fail("no pages");

        // Cut the removed objects out of the source page before it is copied.
        std::vector<std::uint8_t> expanded = expand_removal_mask(artwork.objects, removal_mask);
        // One list of operator ranges per content stream, indexed by stream number. Both tables
        // grow together, so one size check covers both.
        std::vector<OperatorRanges> removed_ranges;
        std::vector<OperatorRanges> kept_ranges;
        for (std::size_t i = 0; i < artwork.objects.size(); ++i) {
            const ArtworkObject& object = artwork.objects[i];
            // An object past the end of the mask counts as kept.
            bool removed = i < expanded.size() && expanded[i] != 0;
            std::uint32_t first_stream = object.first.stream;
            std::uint32_t last_stream = object.last.stream;
            // Widened before adding 1, so that the largest 32-bit stream number can't wrap to 0.
            // The check below then bounds how far the tables can grow, and objects beyond it add
            // no ranges.
            std::size_t needed = std::size_t{std::max(first_stream, last_stream)} + 1;
            if (needed > 4096)
                continue;
            if (removed_ranges.size() < needed) {
                removed_ranges.resize(needed);
                kept_ranges.resize(needed);
            }
            if (removed && first_stream == last_stream)
                removed_ranges[first_stream].push_back({object.first.operator_index, object.last.operator_index});
            else if (!removed) {
                // A kept object over two streams keeps the end of the first and the start of the second.
                if (first_stream == last_stream)
                    kept_ranges[first_stream].push_back({object.first.operator_index, object.last.operator_index});
                else {
                    // UINT32_MAX stands for the end of the stream; cut_operator_ranges stops at
                    // the last operator.
                    kept_ranges[first_stream].push_back({object.first.operator_index, UINT32_MAX});
                    kept_ranges[last_stream].push_back({0, object.last.operator_index});
                }
            }
        }
        QPDFObjectHandle source_page = pages.front().getObjectHandle();
        const std::vector<QPDFObjectHandle> streams = content_streams(source_page);
        // Groups that are off and groups that don't print are treated alike from here on, because
        // the output is meant for printing.
        ObjectRefSet off = hidden_optional_content_groups(source);
        off.merge(non_printing_optional_content_groups(source));
        const QPDFObjectHandle page_resources = source_page.getKey("/Resources");
        std::set<QPDFObjGen> forms_seen;
        // The forms are changed inside the source document, so this must come before addPage
        // copies the page together with what it refers to.
        cut_hidden_content_in_forms(source, page_resources, off, forms_seen);
        std::string original;
        // Each stream is decoded and cut by itself, since the ranges count operators from 0 in
        // each one. They are joined only afterwards.
        for (std::size_t i = 0; i < streams.size(); ++i) {
            auto data = decode_stream(streams[i], std::size_t{1} << 30);
            if (!data)
                return fail("this PDF's page content can't be decoded, so it can't be rewritten");
            const OperatorRanges hidden = hidden_content_ranges(source, *data, page_resources, off);
            // A stream beyond the tables has no object ranges, but hidden content is still cut
            // from it.
            original += i < removed_ranges.size()
                            ? cut_operator_ranges(source, *data, removed_ranges[i], kept_ranges[i], hidden)
                            : cut_operator_ranges(source, *data, {}, {}, hidden);
            // Keeps the last token of one stream apart from the first of the next.
            original += "\n";
        }

        // Declared after `source`, so it is destroyed first. Copied streams may still draw their
        // data from the source document when the result is written, so `source` has to live until
        // then.
        QPDF out;
        out.emptyPDF();
        QPDFPageDocumentHelper out_pages(out);
        out_pages.addPage(pages.front(), false);
        QPDFPageObjectHelper copied = out_pages.getAllPages().front();
        QPDFObjectHandle page_object = copied.getObjectHandle();

        PdfBox view = artwork.boxes.crop ? *artwork.boxes.crop : artwork.boxes.media;
        // The crop box is cut down to the part inside the media box.
        view = {std::max(view[0], artwork.boxes.media[0]), std::max(view[1], artwork.boxes.media[1]),
                std::min(view[2], artwork.boxes.media[2]), std::min(view[3], artwork.boxes.media[3])};
        // Boxes that don't overlap leave no area, and the media box is used instead. Written as a
        // negation, the test also catches NaN, for which each comparison is false.
        if (!(view[2] > view[0] && view[3] > view[1]))
            view = artwork.boxes.media;
        int rotation = artwork.rotation;
        const double unit = page_user_unit(source_page);
        auto m = visible_to_user(view, rotation, unit);
        // Without a trim box the whole page is kept.
        TrimBox trim = trim_box.value_or(TrimBox{{0, 0}, {page.width, page.height}});
        PdfBox trim_user = px_box_to_user(trim, page, m);

        // Bleed lies under the artwork; the white and gloss plates go over it,
        // overprinting: under it the file's own objects, which do not
        // overprint, would knock the white out wherever they print.
        Scene under = layer_scene(page);
        under.bleed = layers.bleed;
        under.bleed_sources = layers.bleed_sources;
        Scene over = layer_scene(page);
        over.ink_layers = layers.ink_layers;
        bool add_cuts = any_cut_paths(layers) || layers.program_cut_layers;
        // Layers without rings are left out, so that they don't bring about an empty form further
        // down.
        if (add_cuts)
            for (const CutLayer& cut : layers.cut_layers)
                if (!cut.rings.empty())
                    over.cut_layers.push_back(cut);

        QPDFObjectHandle resources = page_object.getKey("/Resources");
        if (!resources.isDictionary()) {
            resources = QPDFObjectHandle::newDictionary();
            page_object.replaceKey("/Resources", resources);
        } else {
            // The dictionary may be shared with other objects, such as a form on the same page.
            // Working on a copy keeps the added names out of theirs; the /XObject dictionary below
            // is copied for the same reason.
            resources = resources.shallowCopy();
            page_object.replaceKey("/Resources", resources);
        }
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);

        std::string content;
        if (!under.bleed.empty()) {
            std::string name = unused_name(xobjects, "KlUnder");
            xobjects.replaceKey(name, layer_form(out, under, view, rotation, unit));
            content += "q " + name + " Do Q\n";
        }
        // Clips the artwork to the trim rectangle, given as x, y, width and height in user space.
        // The q and Q around it keep the clip, and state set by the artwork, away from the form
        // drawn afterwards.
        content += "q\n" + pdf_number(trim_user[0]) + " " + pdf_number(trim_user[1]) + " " +
                   pdf_number(trim_user[2] - trim_user[0]) + " " + pdf_number(trim_user[3] - trim_user[1]) +
                   " re W n\n";
        content += original;
        content += "Q\n";
        // Drawn after the closing Q, so it lies on top of the artwork and outside its clip.
        if (!over.ink_layers.empty() || !over.cut_layers.empty()) {
            std::string name = unused_name(xobjects, "KlOver");
            xobjects.replaceKey(name, layer_form(out, over, view, rotation, unit));
            content += "q " + name + " Do Q\n";
        }
        // One new stream replaces the copied page's own contents, which were not cut.
        page_object.replaceKey("/Contents", out.makeIndirectObject(QPDFObjectHandle::newStream(&out, content)));
        // The page becomes exactly the trim rectangle. The other boxes still describe the old page
        // and could crop it differently, so they are removed.
        page_object.replaceKey("/MediaBox", box_array(trim_user));
        page_object.replaceKey("/TrimBox", box_array(trim_user));
        for (const char* key : {"/CropBox", "/BleedBox", "/ArtBox"})
            if (page_object.hasKey(key))
                page_object.removeKey(key);
        // The content stays in the unrotated user space and the added forms were mapped into it,
        // so the page still needs its rotation to show upright.
        if (rotation != 0)
            page_object.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotation));
        if (!title.empty()) {
            QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
            // Encodes the title as a PDF text string, so characters outside ASCII are kept.
            info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(std::string(title)));
            out.getTrailer().replaceKey("/Info", out.makeIndirectObject(info));
        }
        return write_qpdf(out);
    } catch (const std::exception& error) {
        return fail("the prepared PDF can't be written (" + error_text(error) + ")");
    }
}

Result<std::string> save_prepared_pdf(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                                      const PreparedLayers& layers, const std::optional<TrimBox>& trim_box,
                                      PageSize page, std::string_view title)
{
    // Traced artwork is written from its scene and doesn't need a source PDF, which the page route
    // can't do without.
    if (artwork.kind == ArtworkKind::Traced)
        return write_scene_pdf(artwork_prepared_scene(artwork, removal_mask, layers, trim_box, page), title);
    return write_prepared_pdf_page(artwork, removal_mask, layers, trim_box, page, title);
}

Result<PreparedEps> save_prepared_eps(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                                      const PreparedLayers& layers, const std::optional<TrimBox>& trim_box,
                                      PageSize page, const std::optional<std::string>& ghostscript,
                                      std::string_view title, ProcessRunner* programs)
{
    if (artwork.kind == ArtworkKind::Traced) {
        std::string eps = TRY(write_scene_eps(artwork_prepared_scene(artwork, removal_mask, layers, trim_box, page), title));
        return PreparedEps{std::move(eps), "artwork written from the traced paths"};
    }
    bool unchanged = artwork_unchanged(artwork, removal_mask, layers);
    bool adds_layers = any_cut_paths(layers) || !layers.bleed.empty() || !layers.ink_layers.empty();
    // The original text goes out only if nothing was changed and nothing is added. This comes
    // before the refusals below, so such a file is returned even when it has annotations or
    // images.
    if (artwork.kind == ArtworkKind::Eps && !artwork.eps_text.empty() && unchanged && !adds_layers)
        return PreparedEps{artwork.eps_text, "original EPS artwork, unchanged"};
    if (artwork.annotations > 0)
        return fail(kAnnotationsRefusal);
    // Edits are fine on this route: everything in the artwork is in the scene, which is built with
    // the removals and layers applied.
    if (!has_unkept_content(artwork)) {
        std::string eps = TRY(write_scene_eps(artwork_prepared_scene(artwork, removal_mask, layers, trim_box, page), title));
        return PreparedEps{std::move(eps), "artwork rewritten from its vector paths"};
    }
    // From here on the artwork holds content that the scene can't carry, so it is converted only
    // if it is unedited. Added bleed or cut paths can still pass, as the prepared page includes
    // them.
    if (!unchanged)
        return fail(kEditedContentRefusal);
    if (!ghostscript)
        return fail("this artwork has images, gradients or text, which only Ghostscript can turn into EPS; "
                    "install Ghostscript or save it as PDF instead");
    std::string pdf = TRY(write_prepared_pdf_page(artwork, removal_mask, layers, trim_box, page, title));
    // Holds both files of the conversion, so it has to live until the EPS has been read back.
    ScratchFolder scratch = TRY(ScratchFolder::create());
    TRY(scratch.write("prepared.pdf", pdf));
    // Used when the caller passes no runner of its own.
    PosixProcessRunner posix;
    TRY(run_ghostscript(programs != nullptr ? *programs : posix, *ghostscript,
                        {"-sDEVICE=eps2write", ghostscript_output_argument(scratch.file("prepared.eps")),
                         scratch.file("prepared.pdf")}));
    // A run that reports success may still have left no file, so the result is checked separately.
    auto eps = scratch.read("prepared.eps", std::size_t{1} << 30);
    if (!eps)
        return fail("Ghostscript did not write the EPS file");
    std::string description = "artwork converted from the PDF by Ghostscript";
    std::vector<std::string> own;
    // Collects the spot colours to warn about, leaving out the two named inks and those that a cut
    // layer strokes with. With RUR_White, Gold and CutContour in the file and a cut layer in
    // CutContour, only Gold is named.
    for (const std::string& name : artwork.spot_colours)
        if (name != "RUR_White" && name != "RUR_Gloss" &&
            std::none_of(layers.cut_layers.begin(), layers.cut_layers.end(), [&](const CutLayer& cut) {
                return cut.stroke && cut.stroke->colour.is_spot() && cut.stroke->colour.as_spot().name == name;
            }))
            own.push_back(name);
    if (!own.empty()) {
        std::string names;
        for (std::size_t i = 0; i < own.size(); ++i)
            names += (i == 0 ? "" : ", ") + own[i];
        description += " — WARNING: the file's own spot colour(s) " + names +
                       " became CMYK in this EPS (Ghostscript cannot keep them); use PDF export to preserve them. "
                       "Kestraline's cut and ink separations are not affected";
    }
    return PreparedEps{std::move(*eps), std::move(description)};
}

} // namespace tracer::import
