#include "tracer/postscript/eps_import.h"

#include <cmath>

namespace tracer::postscript {

Result<EpsPage> interpret_eps(std::string_view file, PsRunLimits limits)
{
    const std::string_view program = TRY(unwrap_dos_eps(file));
    EpsHeader header = read_eps_header(program);
    const auto box = header.bounding_box ? header.bounding_box : header.hires_bounding_box;
    if (!box)
        return fail("the EPS file has no bounding box");
    for (double v : {box->llx, box->lly, box->urx, box->ury})
        if (!std::isfinite(v))
            return fail("the EPS file's bounding box is empty");
    if (!(box->urx > box->llx) || !(box->ury > box->lly))
        return fail("the EPS file's bounding box is empty");

    PsInterpreter ps(program, limits);
    // Device space is the page's own space: the bounding box is the page.
    ps.page_rect = {box->llx, box->lly, box->urx, box->ury};
    TRY(ps.run());
    if (ps.paintings == 0)
        return fail("nothing was drawn");
    TRY(finish_page(ps, ps.page_rect));

    EpsPage page{std::move(ps.page.document), std::move(header), {}, std::move(ps.embedded_fonts), {}, 0};
    page.font_replacements.insert(ps.font_replacements.begin(), ps.font_replacements.end());
    page.missing_glyphs = ps.missing_glyphs;
    for (const PsSpot& spot : ps.page.spot_colours)
        page.spot_colours.push_back(spot.name);
    return page;
}

} // namespace tracer::postscript
