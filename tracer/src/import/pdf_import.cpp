/*
 * Turns the first page of a PDF or EPS, or an SVG drawing, into ImportedArtwork.
 * import_vector_file reads the file, tells its format from its first bytes and hands it on. PDF
 * bytes are opened with QPDF; an EPS is either converted by Ghostscript and then read as PDF
 * bytes, or run by the built-in reader, which yields a QPDF document and a content tape. Both
 * roads meet in import_page, which calls import_first_page, then adds the repair notes, and turns
 * exceptions into errors. Within a page the boxes and rotation come first, since the matrix that
 * places everything depends on them.
 */
#include "tracer/import/pdf_import.h"

#include <algorithm>
#include <cmath>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include "content_interpreter.h"
#include "picture_outline.h"
#include "tracer/import/pdf_values.h"
#include "tracer/postscript/eps_header.h"
#include "tracer/postscript/eps_import.h"

namespace tracer::import {

namespace {

// 72 points become 96 px, so an inch of paper is 96 px.
constexpr double kPxPerPt = 4.0 / 3.0;

// Gives the box as left, bottom, right, top: [612 792 0 0] comes back as {0, 0, 612, 792}. An
// absent box and a malformed one (not four entries, or one not a finite number) both give nullopt,
// so callers can't tell them apart. A box without area still passes; import_first_page checks for
// that itself.
std::optional<PdfBox> read_box(QPDF& pdf, QPDFObjectHandle page, const char* key)
{
    auto value = find_inherited_page_attribute(pdf, page, key);
    if (!value || !value->isArray() || value->getArrayNItems() != 4)
        return std::nullopt;
    PdfBox box{};
    for (int i = 0; i < 4; ++i) {
        auto n = pdf_array_number(*value, i);
        if (!n || !std::isfinite(*n))
            return std::nullopt;
        box[static_cast<std::size_t>(i)] = *n;
    }
    // Corners may come in any order.
    return PdfBox{std::min(box[0], box[2]), std::min(box[1], box[3]), std::max(box[0], box[2]),
                  std::max(box[1], box[3])};
}

// Boxes that don't meet give an inverted result, not an empty one: {0, 0, 10, 10} with {20, 0, 30,
// 10} gives {20, 0, 10, 10}. The caller must test that right > left and top > bottom.
PdfBox intersect(const PdfBox& a, const PdfBox& b)
{
    return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])};
}

// PDF user space of the page to px, y downward, turned as the page displays;
// `unit` is the page's user unit in points.
Affine page_matrix(const PdfBox& box, int rotation, double unit)
{
    const double s = kPxPerPt * unit;
    // Each case sends the corner of the box that shows at the top left to (0, 0): bottom left for
    // 90, bottom right for 180, top right for 270 and top left when upright. With a 612 x 792 box
    // at 90 and unit 1, (612, 792) lands on (1056, 816), the far corner of the turned page. The
    // page size in import_first_page must swap its sides for the same two rotations.
    switch (rotation) {
    case 90: return {0, s, s, 0, -box[1] * s, -box[0] * s};
    case 180: return {-s, 0, 0, s, box[2] * s, -box[1] * s};
    case 270: return {0, -s, -s, 0, box[3] * s, box[2] * s};
    default: return {s, 0, 0, -s, -box[0] * s, box[3] * s};
    }
}

// Counts the annotations that would print. Links and pop-ups are passed over whatever their flags,
// and an entry that is no dictionary is ignored.
std::uint32_t count_annotations(QPDFObjectHandle page)
{
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray())
        return 0;
    std::uint32_t count = 0;
    for (int i = 0, n = annots.getArrayNItems(); i < n; ++i) {
        QPDFObjectHandle annot = annots.getArrayItem(i);
        if (!annot.isDictionary())
            continue;
        QPDFObjectHandle subtype = annot.getKey("/Subtype");
        if (subtype.isName() && (subtype.getName() == "/Link" || subtype.getName() == "/Popup"))
            continue;
        // Only what the file marks for print reaches the RIP; a comment left
        // without the print flag (and every hidden one) stays on screen.
        QPDFObjectHandle flags = annot.getKey("/F");
        // 4 is the Print bit and 2 the Hidden bit: flags of 4 count, 6 do not, and a missing /F
        // counts as not printing.
        if (!flags.isInteger() || (flags.getIntValue() & 4) == 0 || (flags.getIntValue() & 2) != 0)
            continue;
        ++count;
    }
    return count;
}

// A .ai file saved without PDF content still opens as a PDF, but its page is
// only a notice; its private data marks it and the notice says so.
bool is_ai_placeholder(QPDFObjectHandle page, const std::string& shown_text)
{
    QPDFObjectHandle piece = page.getKey("/PieceInfo");
    // The private data alone proves nothing, as a file saved with PDF content carries it too; the
    // notice must also be among the page's text.
    if (!piece.isDictionary() || !piece.hasKey("/Illustrator"))
        return false;
    std::string lower = shown_text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("without pdf content") != std::string::npos;
}

// Fails on a page without a usable box or one too large; lesser troubles become warnings on the
// artwork. QPDF calls in here may throw, so it is to be called through import_page, which catches
// that. `content` is null for a PDF and the built-in reader's tape for an EPS.
Result<ImportedArtwork> import_first_page(QPDF& pdf, ArtworkKind kind, const ImportLimits& limits, FileSource* files,
                                          const postscript::ContentTape* content)
{
    std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    if (pages.empty())
        return fail("this PDF has no pages");
    QPDFObjectHandle page = pages.front();

    ImportedArtwork art;
    art.kind = kind;
    auto media = read_box(pdf, page, "/MediaBox");
    // Only the MediaBox is required; the other boxes stay unset when absent or malformed.
    if (!media)
        return fail("this PDF's first page has no valid MediaBox");
    art.boxes.media = *media;
    art.boxes.crop = read_box(pdf, page, "/CropBox");
    art.boxes.trim = read_box(pdf, page, "/TrimBox");
    art.boxes.bleed = read_box(pdf, page, "/BleedBox");
    art.boxes.art = read_box(pdf, page, "/ArtBox");
    PdfBox view = art.boxes.crop ? intersect(*art.boxes.crop, *media) : *media;
    // A crop box that misses the media box, or has no area, is dropped in favour of the whole
    // media box. The same test then runs again, because the media box may itself be empty.
    if (!(view[2] > view[0] && view[3] > view[1]))
        view = *media;
    if (!(view[2] > view[0] && view[3] > view[1]))
        return fail("this PDF's first page has an empty page box");
    const double unit = page_user_unit(page);
    // The limit is 1,440,000 points a side, measured after the user unit: 612 units at a user unit
    // of 2 count as 1224 points.
    if ((view[2] - view[0]) * unit > 200 * 72 * 100 || (view[3] - view[1]) * unit > 200 * 72 * 100)
        return fail(kind == ArtworkKind::Eps ? "the EPS file's bounding box is too large to import"
                                             : "this PDF's first page is too large to import");

    int rotation = 0;
    if (auto rotate = find_inherited_page_attribute(pdf, page, "/Rotate"); rotate && rotate->isInteger()) {
        // The remainder keeps the sign in C++, so -90 stays -90 and is lifted to 270; 450 becomes
        // 90. A value such as 45 leaves the page upright, with a warning.
        long long r = rotate->getIntValue() % 360;
        if (r < 0)
            r += 360;
        if (r % 90 == 0)
            rotation = static_cast<int>(r);
        else
            art.warnings.push_back("The page's rotation of " + std::to_string(rotate->getIntValue()) +
                                   " degrees is not a multiple of 90 and was ignored.");
    }
    art.rotation = rotation;
    // Measured before turning: 612 x 792 points give 816 x 1056 px, and a quarter turn swaps them
    // to 1056 x 816.
    double w = (view[2] - view[0]) * kPxPerPt * unit, h = (view[3] - view[1]) * kPxPerPt * unit;
    art.page_size = rotation == 90 || rotation == 270 ? PageSize{h, w} : PageSize{w, h};

    PageSetup setup;
    setup.files = files;
    setup.content = content;
    setup.page = page;
    setup.base = page_matrix(view, rotation, unit);
    setup.size = art.page_size;
    if (auto resources = find_inherited_page_attribute(pdf, page, "/Resources"); resources && resources->isDictionary())
        setup.resources = *resources;
    else
        setup.resources = QPDFObjectHandle::newDictionary();
    setup.hidden = hidden_optional_content_groups(pdf);
    setup.non_printing = non_printing_optional_content_groups(pdf);

    if (art.boxes.trim) {
        const PdfBox& t = *art.boxes.trim;
        // The matrix flips y and may turn the page, so the lower left corner need not stay the
        // smaller one; the corners are sorted again after mapping.
        Point a = apply(setup.base, t[0], t[1]), b = apply(setup.base, t[2], t[3]);
        art.trim_box = TrimBox{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
    }
    art.annotations = count_annotations(page);

    // Fixed before the page is interpreted, so the time spent there comes off what is left for
    // outlining the pictures.
    auto deadline = std::chrono::steady_clock::now() + limits.deadline;
    InterpretNotes notes = TRY(interpret_page(pdf, setup, limits, art));
    // Needs the text the page shows, so it can run only after interpretation; it comes before the
    // outlining so that no work goes into a page that is refused.
    if (is_ai_placeholder(page, notes.shown_text))
        return fail("this .ai file was saved without PDF content, so only its placeholder page can be read. "
                    "Save it again with PDF compatibility turned on and import it again");
    TRY(outline_page_pictures(art, limits, deadline, notes.stencil_colours));
    if (notes.skipped_streams > 0)
        art.warnings.push_back("Part of this page's content could not be decoded and was left out.");
    if (notes.images_not_decoded > 0)
        art.warnings.push_back(std::to_string(notes.images_not_decoded) +
                               " image(s) of this PDF could not be decoded and are shown empty.");
    if (art.unkept.images_not_kept > 0)
        art.warnings.push_back(std::to_string(art.unkept.images_not_kept) +
                               " image(s) of this PDF use JBIG2, fax or JPEG 2000 compression mixed with other "
                               "filters, which can't be kept.");
    // A pattern or shading that could not be read shows empty (the prepared
    // page keeps it as the file has it).
    const auto unshown = std::count_if(art.objects.begin(), art.objects.end(), [](const ArtworkObject& o) {
        // A shading counts as shown if it has either a gradient or an image; a pattern needs its
        // pattern. Removed objects are not counted.
        return !o.removed && ((o.paint == PaintKind::Pattern && !o.pattern) ||
                              (o.paint == PaintKind::Shading && !o.gradient && !o.image));
    });
    if (unshown > 0)
        art.warnings.push_back(std::to_string(unshown) +
                               " area(s) of this page are filled with a pattern or shading that can't be shown, "
                               "and are shown empty.");
    if (notes.skipped_operators > 0)
        art.warnings.push_back(std::to_string(notes.skipped_operators) +
                               " drawing operations of this PDF were malformed and were skipped.");
    return art;
}

// A key given twice in one dictionary is read as its last value by every
// reader; common writers (cairo, so every drawing program that saves through
// it) leave such keys in their font and resource dictionaries. That alone is
// no damage the user need check for, so it is only noted for the log.
bool is_harmless_repair(const QPDFExc& warning)
{
    // Goes by the wording of qpdf's message; were that to change, these warnings would count as
    // problems again.
    return warning.getMessageDetail().find("dictionary has duplicated key") != std::string::npos;
}

// Must run after the page is read, since qpdf adds warnings as it reaches damaged objects, and
// getWarnings empties the list as it returns it. Three warnings of which one is a duplicated key
// give "(2 problems)" but three notes.
void add_repair_notes(QPDF& pdf, ImportedArtwork& art)
{
    std::vector<QPDFExc> warnings = pdf.getWarnings();
    if (warnings.empty())
        return;
    const auto problems = std::count_if(warnings.begin(), warnings.end(),
                                        [](const QPDFExc& w) { return !is_harmless_repair(w); });
    if (problems > 0)
        art.warnings.push_back(std::string(kRepairedPdfWarning) + "; check the artwork (" + std::to_string(problems) +
                               (problems == 1 ? " problem)." : " problems)."));
    // The log takes the first 20 notes at most; the count in the warning above covers the whole
    // list.
    for (std::size_t i = 0; i < warnings.size() && i < 20; ++i)
        art.repair_notes.push_back(pdf_error_text(warnings[i]));
}

} // namespace

// Tests run from the firmest mark to the loosest, and the first match wins. Empty or short input
// is fine and ends as Unknown.
VectorFormat sniff_vector_format(std::string_view bytes)
{
    std::string_view head = bytes.substr(0, 1024);
    if (head.find("%PDF-") != std::string_view::npos)
        return VectorFormat::Pdf;
    // The binary header of a DOS EPS. The casts matter: where char is signed, a byte of 0xC5 is
    // negative and would never equal the constant.
    if (bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xC5 && static_cast<unsigned char>(bytes[1]) == 0xD0 &&
        static_cast<unsigned char>(bytes[2]) == 0xD3 && static_cast<unsigned char>(bytes[3]) == 0xC6)
        return VectorFormat::Eps;
    // Skips a UTF-8 byte order mark, three bytes long, so that the tests at the start of the text
    // still match.
    std::size_t start = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (head.substr(start).starts_with("%!PS") || head.substr(start).starts_with("%!"))
        return VectorFormat::Eps;
    // The gzip mark: compressed data is taken for a .svgz without looking inside.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F && static_cast<unsigned char>(bytes[1]) == 0x8B)
        return VectorFormat::Svg;
    std::string_view text = head.substr(start);
    std::size_t first = text.find_first_not_of(" \t\r\n");
    // The <svg element may follow an XML declaration or a comment, but must begin within the first
    // 1024 bytes; import_vector_file falls back on the file's extension when it doesn't.
    if (first != std::string_view::npos && text[first] == '<' && text.find("<svg") != std::string_view::npos)
        return VectorFormat::Svg;
    return VectorFormat::Unknown;
}

namespace {

Result<ImportedArtwork> import_page(QPDF& pdf, ArtworkKind kind, const ImportLimits& limits, FileSource* files,
                                    const postscript::ContentTape* content)
{
    try {
        // On failure TRY returns here at once, so the repair notes are added only to a page that
        // was imported.
        ImportedArtwork art = TRY(import_first_page(pdf, kind, limits, files, content));
        add_repair_notes(pdf, art);
        return art;
    } catch (const std::exception& error) {
        return fail("this PDF can't be read (" + pdf_error_text(error) + ")");
    }
}

} // namespace

Result<ImportedArtwork> import_pdf_page(QPDF& pdf, ArtworkKind kind, const ImportLimits& limits, FileSource* files)
{
    return import_page(pdf, kind, limits, files, nullptr);
}

namespace {

// The library's error begins with the name the bytes were given and where in
// them it stopped ("artwork.pdf (offset 512): ..."); neither means anything to
// the user, whose file has another name.
constexpr std::string_view kMemoryName = "artwork.pdf";

// "artwork.pdf (offset 512): bad table" loses the name, then the bracket, then ": ", leaving "bad
// table". Text of another shape comes back unchanged.
std::string without_memory_name(std::string text)
{
    std::string_view t = text;
    if (!t.starts_with(kMemoryName))
        return text;
    t.remove_prefix(kMemoryName.size());
    if (t.starts_with(" (")) {
        const std::size_t close = t.find("): ");
        if (close == std::string_view::npos)
            return text;
        // Leaves the colon in place, so messages with and without an offset pass the same check
        // below.
        t.remove_prefix(close + 1);
    }
    if (!t.starts_with(": "))
        return text;
    t.remove_prefix(2);
    return std::string(t);
}

} // namespace

Result<ImportedArtwork> import_pdf_bytes(std::string_view bytes, const ImportLimits& limits, FileSource* files)
{
    if (bytes.size() > limits.max_file_bytes)
        return fail("this PDF is too large to import");
    QPDF pdf;
    // Keeps qpdf from printing its warnings; they are still collected for add_repair_notes.
    pdf.setSuppressWarnings(true);
    try {
        // qpdf reads from this buffer without copying it, so `bytes` must outlive `pdf`.
        pdf.processMemoryFile(std::string(kMemoryName).c_str(), bytes.data(), bytes.size());
    } catch (const std::exception& error) {
        std::string text = without_memory_name(pdf_error_text(error));
        if (text.find("password") != std::string::npos)
            return fail("this PDF is protected by a password, so it can't be imported");
        return fail("this PDF can't be read (" + text + ")");
    }
    auto art = import_pdf_page(pdf, ArtworkKind::Pdf, limits, files);
    if (art)
        art->source_pdf.bytes = std::make_shared<const std::string>(bytes);
    return art;
}

Result<ImportedArtwork> import_vector_file(const std::string& path, const std::optional<std::string>& ghostscript,
                                           bool builtin_eps_reader, FileSource& files, const ImportLimits& limits,
                                           ProcessRunner* programs)
{
    std::string bytes = TRY(files.read_file(path, limits.max_file_bytes));
    if (bytes.empty())
        return fail("the file is empty");
    VectorFormat format = sniff_vector_format(bytes);
    if (format == VectorFormat::Unknown) {
        // A drawing may open with a long comment before its <svg> element.
        std::string lower;
        // Takes the last five characters, enough for ".svgz"; a shorter path is taken whole.
        // "Drawing.SVG" gives "g.svg".
        for (char c : path.substr(path.size() >= 5 ? path.size() - 5 : 0))
            lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        if (lower.ends_with(".svg") || lower.ends_with(".svgz"))
            format = VectorFormat::Svg;
    }
    switch (format) {
    case VectorFormat::Pdf: return import_pdf_bytes(bytes, limits, &files);
    case VectorFormat::Eps:
        return import_eps_bytes(std::move(bytes), ghostscript, builtin_eps_reader, files, limits, programs);
    case VectorFormat::Svg: return import_svg_bytes(bytes, path, limits, {}, &files);
    case VectorFormat::Unknown: break;
    }
    return fail("not a PDF or EPS file");
}

namespace {

Result<ImportedArtwork> import_eps_with_ghostscript(std::string bytes, const std::optional<std::string>& configured,
                                                    FileSource& files, const ImportLimits& limits,
                                                    ProcessRunner* programs)
{
    // `program` is a view, so `bytes` may be moved away only after the scratch file is written.
    std::string_view program = TRY(postscript::unwrap_dos_eps(bytes));
    std::optional<std::string> gs = find_ghostscript(configured);
    if (!gs)
        return fail("Ghostscript was not found; install it or choose the built-in EPS reader in the settings");
    ScratchFolder scratch = TRY(ScratchFolder::create());
    TRY(scratch.write("artwork.eps", program));
    PosixProcessRunner posix(limits.cancel);
    ProcessRunner& runner = programs != nullptr ? *programs : posix;
    std::chrono::milliseconds limit = std::min(limits.deadline, ghostscript_time_limit);
    TRY(run_ghostscript(runner, *gs,
                        {"-sDEVICE=pdfwrite", "-dEPSCrop", ghostscript_output_argument(scratch.file("artwork.pdf")),
                         scratch.file("artwork.eps")},
                        limit));
    auto pdf_bytes = scratch.read("artwork.pdf", limits.max_file_bytes);
    if (!pdf_bytes)
        return fail("Ghostscript did not write the converted page");
    // The PDF road marks the artwork as a PDF and keeps the converted bytes as its source, so the
    // kind is set back to EPS here and the original file, with any DOS header, kept beside them.
    ImportedArtwork art = TRY(import_pdf_bytes(*pdf_bytes, limits, &files));
    art.kind = ArtworkKind::Eps;
    art.eps_text = std::move(bytes);
    return art;
}

} // namespace

Result<ImportedArtwork> import_eps_bytes(std::string bytes, const std::optional<std::string>& ghostscript,
                                         bool builtin_eps_reader, FileSource& files, const ImportLimits& limits,
                                         ProcessRunner* programs)
{
    if (!builtin_eps_reader)
        return import_eps_with_ghostscript(std::move(bytes), ghostscript, files, limits, programs);
    postscript::PsRunLimits run_limits;
    run_limits.time_limit = limits.deadline;
    run_limits.cancel = limits.cancel;
    auto page = postscript::interpret_eps(bytes, run_limits, postscript::EpsContent::operations);
    // Asked first, so that a run the user stopped is not reported as an unreadable EPS.
    if (!page && limits.cancel && limits.cancel->load())
        return fail(std::string(kImportStopped));
    if (!page)
        return fail(page.error().wrapped("this EPS uses something Kestraline can't read yet (", ")"));
    // Borrows the document and the tape, so it must come before both are moved into the closure
    // below.
    ImportedArtwork art =
        TRY(import_page(page->document.qpdf(), ArtworkKind::Eps, limits, &files, page->content.get()));
    for (const std::string& spot : page->spot_colours)
        if (std::find(art.spot_colours.begin(), art.spot_colours.end(), spot) == art.spot_colours.end())
            art.spot_colours.push_back(spot);
    // Written for the writers when one first asks (they compress what they save).
    art.source_pdf.later = std::make_shared<SourcePdf::Later>(
        [document = std::move(page->document), content = std::move(page->content)]() mutable -> std::optional<std::string> {
            // The tape has to go into the document as text before the bytes are written. Both were
            // moved into this closure, which keeps them alive after `page` is gone; the code below
            // may read only the other members of `page`.
            if (content && !postscript::write_content_text(document, *content))
                return std::nullopt;
            auto pdf_bytes = document.write_bytes(postscript::PdfDocument::Streams::as_they_are);
            if (!pdf_bytes)
                return std::nullopt;
            return std::move(*pdf_bytes);
        });
    // What the reader did not keep as it was is said, as on the PDF road: the
    // fonts that stood in go with the page's own, what was lost is a warning.
    for (const auto& [asked, used] : page->font_replacements) {
        FontReplacement replacement{asked, used, page->embedded_fonts.contains(asked)};
        if (std::find(art.font_replacements.begin(), art.font_replacements.end(), replacement) ==
            art.font_replacements.end())
            art.font_replacements.push_back(std::move(replacement));
    }
    art.warnings.insert(art.warnings.end(), page->losses.begin(), page->losses.end());
    art.eps_text = std::move(bytes);
    return art;
}

} // namespace tracer::import
