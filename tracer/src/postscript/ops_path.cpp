// Path construction, painting and clipping operators.
#include "operators.h"

#include "tracer/postscript/page.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

// x y width height [matrix] rectstroke: the rectangle is built under the CTM
// and stroked with the matrix applied after it (so it shapes the line, not
// the rectangle's place).
O op_rectstroke(PsInterpreter& ps)
{
    std::optional<std::array<double, 6>> matrix;
    if (!ps.operands.empty() && ps.operands.back().kind == PsKind::array)
        matrix = PS_TRY(ps.pop_matrix());
    PS_TRY(build_rectangle(ps));
    if (!matrix)
        return done(stroke_path(ps));
    const std::array<double, 6> ctm = ps.graphics.ctm;
    ps.graphics.ctm = multiply(*matrix, ctm);
    const Result<void> stroked = stroke_path(ps);
    ps.graphics.ctm = ctm;
    return done(stroked);
}

// x1 y1 x2 y2 r: a line from the current point towards (x1, y1) and an arc of
// radius r turning onto the line to (x2, y2); the two points where the arc
// meets the lines, in user space, are returned. Points in one line give a line
// to (x1, y1), which is then both points.
Result<std::array<double, 4>> append_arc_to(PsInterpreter& ps)
{
    const auto v = TRY(ps.pop_numbers<5>());
    const PsPoint p0 = TRY(current_point(ps));
    const double x1 = v[0], y1 = v[1], x2 = v[2], y2 = v[3], r = v[4];
    double ax = p0.x - x1, ay = p0.y - y1, bx = x2 - x1, by = y2 - y1;
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    const double cross = ax * by - ay * bx;
    if (la < 1e-12 || lb < 1e-12 || std::abs(cross) < 1e-12 * la * lb || !(r > 0)) {
        TRY(append_line(ps, x1, y1));
        return std::array{x1, y1, x1, y1};
    }
    ax /= la, ay /= la, bx /= lb, by /= lb;
    const double half = std::acos(std::clamp(ax * bx + ay * by, -1.0, 1.0)) / 2;
    const double along = r / std::tan(half);
    const double t1x = x1 + ax * along, t1y = y1 + ay * along, t2x = x1 + bx * along, t2y = y1 + by * along;
    const double mx = ax + bx, my = ay + by, ml = std::hypot(mx, my);
    const double cx = x1 + mx / ml * (r / std::sin(half)), cy = y1 + my / ml * (r / std::sin(half));
    constexpr double kDegrees = 57.29577951308232;
    // Turning left from the first line to the second is counter-clockwise.
    const bool clockwise = cross > 0;
    TRY(append_arc(ps, cx, cy, r, std::atan2(t1y - cy, t1x - cx) * kDegrees, std::atan2(t2y - cy, t2x - cx) * kDegrees,
                   clockwise));
    return std::array{t1x, t1y, t2x, t2y};
}

O op_arcto(PsInterpreter& ps)
{
    const auto points = PS_TRY(append_arc_to(ps));
    for (double v : points)
        ps.push(PsValue::make_real(v));
    return O::ok();
}

O op_arct(PsInterpreter& ps)
{
    (void)PS_TRY(append_arc_to(ps));
    return O::ok();
}

// The box of the current path's points and control points in user space: the
// device box's corners mapped back.
O op_pathbbox(PsInterpreter& ps)
{
    const auto& path = ps.graphics.path;
    if (!path.end_point())
        return O::error("no current point");
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    const auto take = [&](double x, double y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    };
    for (const PsPathElement& e : path) {
        if (e.type == T::close)
            continue;
        take(e.x1, e.y1);
        if (e.type == T::curve)
            take(e.x2, e.y2), take(e.x3, e.y3);
    }
    double ux0 = INFINITY, uy0 = INFINITY, ux1 = -INFINITY, uy1 = -INFINITY;
    for (const auto& [x, y] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x1, y1}, std::pair{x0, y1}}) {
        PsPoint u;
        if (!to_user(ps.graphics.ctm, x, y, u))
            return O::error("singular matrix");
        ux0 = std::min(ux0, u.x), uy0 = std::min(uy0, u.y), ux1 = std::max(ux1, u.x), uy1 = std::max(uy1, u.y);
    }
    for (double v : {ux0, uy0, ux1, uy1})
        ps.push(PsValue::make_real(v));
    return O::ok();
}

// Each subpath drawn from its end to its start; a closed one stays closed.
O op_reversepath(PsInterpreter& ps)
{
    // A segment right after a close starts a subpath of its own at the closed one's
    // start: that move is made explicit first.
    std::vector<PsPathElement> path;
    path.reserve(ps.graphics.path.size());
    PsPathElement subpath_start;
    for (const PsPathElement& e : ps.graphics.path) {
        if (e.type == T::move)
            subpath_start = e;
        else if (!path.empty() && path.back().type == T::close && e.type != T::close)
            path.push_back(subpath_start);
        path.push_back(e);
    }
    std::vector<PsPathElement> out;
    out.reserve(path.size());
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = start + 1;
        while (end < path.size() && path[end].type != T::move)
            ++end;
        // [start, end): a move, then lines and curves, with closes among them.
        bool closed = false;
        std::vector<std::array<double, 2>> points{{path[start].x1, path[start].y1}};
        std::vector<const PsPathElement*> segments;
        for (std::size_t i = start + 1; i < end; ++i) {
            if (path[i].type == T::close) {
                closed = true;
                continue;
            }
            segments.push_back(&path[i]);
            const PsPathElement& e = path[i];
            points.push_back(e.type == T::curve ? std::array{e.x3, e.y3} : std::array{e.x1, e.y1});
        }
        PsPathElement move;
        move.type = T::move;
        move.x1 = points.back()[0], move.y1 = points.back()[1];
        out.push_back(move);
        for (std::size_t k = segments.size(); k-- > 0;) {
            const PsPathElement& e = *segments[k];
            PsPathElement r;
            r.type = e.type;
            if (e.type == T::curve) {
                r.x1 = e.x2, r.y1 = e.y2, r.x2 = e.x1, r.y2 = e.y1;
                r.x3 = points[k][0], r.y3 = points[k][1];
            } else {
                r.x1 = points[k][0], r.y1 = points[k][1];
            }
            out.push_back(r);
        }
        if (closed)
            out.push_back(PsPathElement{T::close});
        start = end;
    }
    ps.graphics.path = std::move(out);
    return O::ok();
}

// Curves become runs of lines, about one per device unit of the curve's control
// polygon (at most 256 for one curve), so the flattened path stays close to it.
O op_flattenpath(PsInterpreter& ps)
{
    const std::vector<PsPathElement> path = ps.graphics.path.elements();
    std::vector<PsPathElement> out;
    out.reserve(path.size());
    std::array<double, 2> at{0, 0}, subpath_start{0, 0};
    for (const PsPathElement& e : path) {
        if (e.type != T::curve) {
            out.push_back(e);
            if (e.type == T::move)
                subpath_start = {e.x1, e.y1};
            at = e.type == T::close ? subpath_start : std::array{e.x1, e.y1};
            continue;
        }
        const double length = std::hypot(e.x1 - at[0], e.y1 - at[1]) + std::hypot(e.x2 - e.x1, e.y2 - e.y1) +
                              std::hypot(e.x3 - e.x2, e.y3 - e.y2);
        const int n = std::isfinite(length) ? static_cast<int>(std::clamp(std::ceil(length), 1.0, 256.0)) : 1;
        for (int i = 1; i <= n; ++i) {
            const double t = static_cast<double>(i) / n, u = 1 - t;
            PsPathElement line;
            line.type = T::line;
            line.x1 = u * u * u * at[0] + 3 * u * u * t * e.x1 + 3 * u * t * t * e.x2 + t * t * t * e.x3;
            line.y1 = u * u * u * at[1] + 3 * u * u * t * e.y1 + 3 * u * t * t * e.y2 + t * t * t * e.y3;
            if (i == n)
                line.x1 = e.x3, line.y1 = e.y3;
            out.push_back(line);
        }
        at = {e.x3, e.y3};
    }
    ps.graphics.path = std::move(out);
    return O::ok();
}

// move line curve close pathforall: each element's points in user space, then its
// procedure. The path is walked as it was when the walk began.
O op_pathforall(PsInterpreter& ps)
{
    const PsValue close = PS_TRY(ps.pop_operand());
    const PsValue curve = PS_TRY(ps.pop_operand());
    const PsValue line = PS_TRY(ps.pop_operand());
    const PsValue move = PS_TRY(ps.pop_operand());
    const std::vector<PsPathElement> path = ps.graphics.path.elements();
    const std::array<double, 6> ctm = ps.graphics.ctm;
    const auto push_user = [&](double x, double y) {
        PsPoint u;
        if (!to_user(ctm, x, y, u))
            return false;
        ps.push(PsValue::make_real(u.x));
        ps.push(PsValue::make_real(u.y));
        return true;
    };
    for (const PsPathElement& e : path) {
        const PsValue* proc = &close;
        switch (e.type) {
        case T::move: proc = &move; break;
        case T::line: proc = &line; break;
        case T::curve: proc = &curve; break;
        case T::close: break;
        }
        bool ok = true;
        if (e.type == T::curve)
            ok = push_user(e.x1, e.y1) && push_user(e.x2, e.y2) && push_user(e.x3, e.y3);
        else if (e.type != T::close)
            ok = push_user(e.x1, e.y1);
        if (!ok)
            return O::error("singular matrix");
        O outcome = ps.execute_value(*proc);
        if (!outcome.is_continue())
            return outcome.kind == OperatorOutcome::Kind::exit ? O::ok() : outcome;
    }
    return O::ok();
}

// A user path given as a procedure or an array of numbers and path operators
// (its setbbox and ucache among them), run to build the path. The encoded form,
// a string of operator codes, is refused by name.
O append_user_path(PsInterpreter& ps, const PsValue& path)
{
    if (path.kind != PsKind::array)
        return O::error("a user path needs a procedure or an array of path operators");
    std::vector<PsValue> elements = ps.arena.array(path.handle);
    if (!elements.empty() && elements[0].kind == PsKind::string)
        return O::error("an encoded user path");
    return ps.run_procedure(PsValue::make_array(path.handle, true));
}

// ufill, ueofill and ustroke paint a user path inside a gsave, so the current
// path and graphics state stay as they were.
O paint_user_path(PsInterpreter& ps, bool stroke, PsFillRule rule)
{
    std::optional<std::array<double, 6>> matrix;
    if (stroke && !ps.operands.empty() && ps.operands.back().kind == PsKind::array) {
        // userpath matrix ustroke: the matrix is the top array of six numbers when one is given.
        // A user path holds operators, so six numbers alone are the matrix.
        const auto& top = ps.arena.array(ps.operands.back().handle);
        if (ps.operands.size() >= 2 && ps.operands[ps.operands.size() - 2].kind == PsKind::array &&
            top.size() == 6 && std::ranges::all_of(top, [](const PsValue& v) { return v.is_number(); }))
            matrix = PS_TRY(ps.pop_matrix());
    }
    const PsValue path = PS_TRY(ps.pop_operand());
    const std::size_t states = ps.graphics_stack.size();
    ps.save_graphics_state();
    ps.graphics.path.clear();
    O outcome = append_user_path(ps, path);
    if (outcome.is_continue()) {
        if (matrix)
            ps.graphics.ctm = multiply(*matrix, ps.graphics.ctm);
        outcome = done(stroke ? stroke_path(ps) : fill_path(ps, rule));
    }
    while (ps.graphics_stack.size() > states)
        ps.restore_graphics_state();
    return outcome;
}

O op_ufill(PsInterpreter& ps) { return paint_user_path(ps, false, PsFillRule::nonzero); }
O op_ueofill(PsInterpreter& ps) { return paint_user_path(ps, false, PsFillRule::even_odd); }
O op_ustroke(PsInterpreter& ps) { return paint_user_path(ps, true, PsFillRule::nonzero); }

O op_uappend(PsInterpreter& ps)
{
    const PsValue path = PS_TRY(ps.pop_operand());
    return append_user_path(ps, path);
}

// The bounds of a user path and its cache request: checked and otherwise not needed.
O op_setbbox(PsInterpreter& ps)
{
    (void)PS_TRY(ps.pop_numbers<4>());
    return O::ok();
}

O op_ucache(PsInterpreter&) { return O::ok(); }

// form execform: the form's PaintProc run with its Matrix on the CTM and its BBox
// as a clip, inside a gsave.
O op_execform(PsInterpreter& ps)
{
    const PsValue form = PS_TRY(ps.pop_operand());
    if (form.kind != PsKind::dictionary)
        return O::error("execform needs a form dictionary");
    const PsValue* proc = ps.arena.dict_find(form.handle, "PaintProc");
    const PsValue* box = ps.arena.dict_find(form.handle, "BBox");
    if (!proc || !proc->is_procedure())
        return O::error("a form without a PaintProc");
    if (!box || box->kind != PsKind::array || ps.arena.array(box->handle).size() != 4)
        return O::error("a form needs a BBox of 4 numbers");
    std::array<double, 4> bounds{};
    for (std::size_t i = 0; i < 4; ++i) {
        const PsValue v = ps.arena.array(box->handle)[i];
        if (!v.is_number())
            return O::error("a form needs a BBox of 4 numbers");
        bounds[i] = v.as_double();
    }
    std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
    if (const PsValue* m = ps.arena.dict_find(form.handle, "Matrix"); m && m->kind == PsKind::array)
        matrix = PS_TRY(ps.matrix_from_array(std::vector<PsValue>(ps.arena.array(m->handle))));
    const PsValue paint = *proc;
    const std::size_t states = ps.graphics_stack.size();
    ps.save_graphics_state();
    ps.graphics.ctm = multiply(matrix, ps.graphics.ctm);
    ps.graphics.path.clear();
    move_to(ps, bounds[0], bounds[1]);
    const auto corner = [&](double x, double y) {
        const PsPoint d = to_device(ps.graphics.ctm, x, y);
        ps.graphics.path.add_point(T::line, d.x, d.y);
    };
    corner(bounds[2], bounds[1]);
    corner(bounds[2], bounds[3]);
    corner(bounds[0], bounds[3]);
    ps.graphics.path.add_close();
    push_clip(ps, PsFillRule::nonzero);
    ps.graphics.path.clear();
    ps.push(form);
    O outcome = ps.run_procedure(paint);
    while (ps.graphics_stack.size() > states)
        ps.restore_graphics_state();
    return outcome;
}

} // namespace

void add_path_walk_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"reversepath", op_reversepath}, {"flattenpath", op_flattenpath}, {"pathforall", op_pathforall},
        {"ufill", op_ufill}, {"ueofill", op_ueofill}, {"ustroke", op_ustroke}, {"uappend", op_uappend},
        {"setbbox", op_setbbox}, {"ucache", op_ucache}, {"execform", op_execform},
    });
}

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

void add_rounded_path_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"rectstroke", op_rectstroke}, {"arcto", op_arcto}, {"arct", op_arct}, {"pathbbox", op_pathbbox},
    });
}

} // namespace tracer::postscript
