// Path construction, painting and clipping operators.
#include "operators.h"

namespace tracer::postscript {

namespace {

using O = OperatorOutcome;
using T = PsPathElement::Type;

O done(const Result<void>& r) { return r ? O::ok() : O::error(r.error().message); }

O op_newpath(PsInterpreter& ps)
{
    ps.graphics.path.clear();
    return O::ok();
}

void move_to(PsInterpreter& ps, double x, double y)
{
    const PsPoint d = to_device(ps.graphics.ctm, x, y);
    ps.graphics.path.add_point(T::move, d.x, d.y);
}

// The current point in user space, plus (dx, dy), as a device point: the
// relative operators' one step, with their failures.
O relative_point(PsInterpreter& ps, double dx, double dy, PsPoint& device)
{
    const auto end = ps.graphics.path.end_point();
    if (!end) [[unlikely]]
        return O::error("no current point");
    PsPoint p;
    if (!to_user(ps.graphics.ctm, (*end)[0], (*end)[1], p)) [[unlikely]]
        return O::error("singular matrix");
    device = to_device(ps.graphics.ctm, p.x + dx, p.y + dy);
    return O::ok();
}

O op_moveto(PsInterpreter& ps)
{
    const double y = PS_TRY(ps.pop_number());
    const double x = PS_TRY(ps.pop_number());
    move_to(ps, x, y);
    return O::ok();
}

O op_lineto(PsInterpreter& ps)
{
    const double y = PS_TRY(ps.pop_number());
    const double x = PS_TRY(ps.pop_number());
    if (!ps.graphics.path.end_point()) [[unlikely]]
        return done(append_line(ps, x, y));
    const PsPoint d = to_device(ps.graphics.ctm, x, y);
    ps.graphics.path.add_point(T::line, d.x, d.y);
    return O::ok();
}

O op_curveto(PsInterpreter& ps)
{
    const auto v = PS_TRY(ps.pop_numbers<6>());
    return done(append_curve(ps, v[0], v[1], v[2], v[3], v[4], v[5]));
}

O op_rmoveto(PsInterpreter& ps)
{
    const double dy = PS_TRY(ps.pop_number());
    const double dx = PS_TRY(ps.pop_number());
    PsPoint d;
    PS_RUN(relative_point(ps, dx, dy, d));
    ps.graphics.path.add_point(T::move, d.x, d.y);
    return O::ok();
}

O op_rlineto(PsInterpreter& ps)
{
    const double dy = PS_TRY(ps.pop_number());
    const double dx = PS_TRY(ps.pop_number());
    PsPoint d;
    PS_RUN(relative_point(ps, dx, dy, d));
    ps.graphics.path.add_point(T::line, d.x, d.y);
    return O::ok();
}

O op_rcurveto(PsInterpreter& ps)
{
    const auto v = PS_TRY(ps.pop_numbers<6>());
    const PsPoint p = PS_TRY(current_point(ps));
    return done(append_curve(ps, p.x + v[0], p.y + v[1], p.x + v[2], p.y + v[3], p.x + v[4], p.y + v[5]));
}

O arc(PsInterpreter& ps, bool clockwise)
{
    const auto v = PS_TRY(ps.pop_numbers<5>());
    return done(append_arc(ps, v[0], v[1], v[2], v[3], v[4], clockwise));
}

O op_arc(PsInterpreter& ps) { return arc(ps, false); }
O op_arcn(PsInterpreter& ps) { return arc(ps, true); }

O op_closepath(PsInterpreter& ps)
{
    if (!ps.graphics.path.empty())
        ps.graphics.path.add_close();
    return O::ok();
}

O op_currentpoint(PsInterpreter& ps)
{
    const PsPoint p = PS_TRY(current_point(ps));
    ps.push(PsValue::make_real(p.x));
    ps.push(PsValue::make_real(p.y));
    return O::ok();
}

O op_fill(PsInterpreter& ps) { return done(fill_path(ps, PsFillRule::nonzero)); }
O op_eofill(PsInterpreter& ps) { return done(fill_path(ps, PsFillRule::even_odd)); }
O op_stroke(PsInterpreter& ps) { return done(stroke_path(ps)); }

O op_clip(PsInterpreter& ps)
{
    push_clip(ps, PsFillRule::nonzero);
    return O::ok();
}

O op_eoclip(PsInterpreter& ps)
{
    push_clip(ps, PsFillRule::even_odd);
    return O::ok();
}

std::vector<PsPathElement> device_rectangle(double x0, double y0, double x1, double y1)
{
    return {{T::move, x0, y0}, {T::line, x1, y0}, {T::line, x1, y1}, {T::line, x0, y1}, {T::close}};
}

O op_clippath(PsInterpreter& ps)
{
    if (!ps.graphics.clips.empty()) {
        ps.graphics.path = ps.graphics.clips.back()->path;
    } else {
        const auto& r = ps.page_rect;
        ps.graphics.path = device_rectangle(r[0], r[1], r[2], r[3]);
    }
    return O::ok();
}

O op_initclip(PsInterpreter& ps)
{
    ps.graphics.clips.clear();
    return O::ok();
}

O op_clipsave(PsInterpreter& ps)
{
    if (ps.graphics.saved_clips.size() >= kMaxSavedClips)
        return O::error("too many saved clips");
    ps.graphics.saved_clips.push_back(ps.graphics.clips);
    return O::ok();
}

O op_cliprestore(PsInterpreter& ps)
{
    if (!ps.graphics.saved_clips.empty()) {
        ps.graphics.clips = std::move(ps.graphics.saved_clips.back());
        ps.graphics.saved_clips.pop_back();
    }
    return O::ok();
}

// The rectangle of rectfill and rectclip, each corner mapped through the CTM.
Result<void> build_rectangle(PsInterpreter& ps)
{
    const auto v = TRY(ps.pop_numbers<4>());
    const double x = v[0], y = v[1], w = v[2], h = v[3];
    ps.graphics.path.clear();
    move_to(ps, x, y);
    for (const PsPoint p : {PsPoint{x + w, y}, PsPoint{x + w, y + h}, PsPoint{x, y + h}}) {
        const PsPoint d = to_device(ps.graphics.ctm, p.x, p.y);
        ps.graphics.path.add_point(T::line, d.x, d.y);
    }
    ps.graphics.path.push_back({T::close});
    return {};
}

O op_rectfill(PsInterpreter& ps)
{
    PS_TRY(build_rectangle(ps));
    return done(fill_path(ps, PsFillRule::nonzero));
}

O op_rectclip(PsInterpreter& ps)
{
    PS_TRY(build_rectangle(ps));
    push_clip(ps, PsFillRule::nonzero);
    ps.graphics.path.clear();
    return O::ok();
}

} // namespace

void add_path_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"newpath", op_newpath}, {"moveto", op_moveto}, {"lineto", op_lineto}, {"curveto", op_curveto},
        {"rmoveto", op_rmoveto}, {"rlineto", op_rlineto}, {"rcurveto", op_rcurveto}, {"arc", op_arc},
        {"arcn", op_arcn}, {"closepath", op_closepath}, {"currentpoint", op_currentpoint},
        {"fill", op_fill}, {"eofill", op_eofill}, {"stroke", op_stroke}, {"clip", op_clip},
        {"eoclip", op_eoclip}, {"clippath", op_clippath}, {"initclip", op_initclip},
        {"clipsave", op_clipsave}, {"cliprestore", op_cliprestore}, {"rectfill", op_rectfill},
        {"rectclip", op_rectclip},
    });
}

} // namespace tracer::postscript
