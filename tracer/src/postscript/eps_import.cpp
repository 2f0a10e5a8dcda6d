#include "tracer/postscript/eps_import.h"

#include "tracer/postscript/procset.h"

#include <algorithm>
#include <cmath>

#include <qpdf/QPDFObjectHandle.hh>

namespace tracer::postscript {

Result<EpsPage> interpret_eps(std::string_view file, PsRunLimits limits, EpsContent content)
{
    const std::string_view program = TRY(unwrap_dos_eps(file));
    EpsHeader header = read_eps_header(program);
    const auto box = header.bounding_box          ? header.bounding_box
                     : header.hires_bounding_box ? header.hires_bounding_box
                     : header.first_page_box     ? header.first_page_box
                                                 : header.media_box;
    if (!box)
        return fail("the EPS file has no bounding box");
    for (double v : {box->llx, box->lly, box->urx, box->ury})
        if (!std::isfinite(v))
            return fail("the EPS file's bounding box is empty");
    if (!(box->urx > box->llx) || !(box->ury > box->lly))
        return fail("the EPS file's bounding box is empty");

    const PsProcSet set = detect_proc_set(program, header);
    // With a procedure set the prolog's own definitions are replaced, so its text is left out.
    PreparedProgram prepared;
    if (set != PsProcSet::none)
        prepared = strip_prolog_sections(program);
    PsInterpreter ps(set != PsProcSet::none ? std::string_view(prepared.text) : program, limits);
    install_proc_set(ps, set);
    // Device space is the page's own space: the bounding box is the page.
    ps.page_rect = {box->llx, box->lly, box->urx, box->ury};
    if (content == EpsContent::operations) {
        ps.page.record_operations = true;
        // Room for a typical page at once (an operation per few bytes of program),
        // so the tape is not copied while it grows; unused room is never touched.
        constexpr std::size_t kMostReserved = std::size_t{1} << 26;
        ps.page.tape.ops.reserve(std::min(program.size() / 8, kMostReserved));
        ps.page.tape.numbers.reserve(std::min(program.size() / 4, kMostReserved));
    }
    TRY(ps.run());
    if (ps.page.redo_as_text)
        return interpret_eps(file, limits, EpsContent::text);
    if (ps.paintings == 0)
        return fail("nothing was drawn");
    // A conforming file closes with a trailer or an end-of-file comment; without
    // either, a run that read to the end of the text without ending its page read
    // a file cut short.
    const bool cut_short = !ps.page_ended && program.starts_with("%!PS-Adobe") &&
                           program.find("%%EOF") == std::string_view::npos &&
                           program.find("%%Trailer") == std::string_view::npos;
    TRY(finish_page(ps, ps.page_rect));

    EpsPage page{std::move(ps.page.document), std::move(header), {}, std::move(ps.embedded_fonts), {}, 0, PsProcSet::none, {}, {}, {}};
    page.font_replacements.insert(ps.font_replacements.begin(), ps.font_replacements.end());
    page.missing_glyphs = ps.missing_glyphs;
    page.proc_set = set;
    if (ps.page.record_operations)
        page.content = std::make_shared<const ContentTape>(std::move(ps.page.tape));
    static const char* const kSetNames[] = {"", "Illustrator (AGM)", "Illustrator", "CorelDRAW"};
    if (set != PsProcSet::none)
        page.notes.push_back(std::string("The file's ") + kSetNames[static_cast<int>(set)] +
                             " procedures were replaced by built-in ones.");
    for (const auto& [asked, used] : page.font_replacements)
        page.notes.push_back("Text in " + asked + " was drawn with the installed font " + used + ".");
    if (page.missing_glyphs > 0)
        page.losses.push_back(std::to_string(page.missing_glyphs) +
                              (page.missing_glyphs == 1 ? " character" : " characters") +
                              " of text had no glyph in any installed font and were left out.");
    if (cut_short)
        page.losses.push_back(std::string(kEndsEarly));
    page.notes.insert(page.notes.end(), page.losses.begin(), page.losses.end());
    for (const PsSpot& spot : ps.page.spot_colours)
        page.spot_colours.push_back(spot.name);
    return page;
}

Result<void> write_content_text(PdfDocument& document, const ContentTape& content)
{
    try {
        std::vector<QPDFObjectHandle> pages = document.qpdf().getAllPages();
        if (pages.empty())
            return fail("the page could not be written (it has no page)");
        std::string text;
        content.append_text(text);
        pages.front().getKey("/Contents").replaceStreamData(text, QPDFObjectHandle::newNull(),
                                                            QPDFObjectHandle::newNull());
    } catch (const std::exception& e) {
        return fail(std::string("the page could not be written (") + e.what() + ")");
    }
    return {};
}

} // namespace tracer::postscript
