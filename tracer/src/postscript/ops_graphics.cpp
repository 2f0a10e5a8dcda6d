// Graphics state and matrix operators.
#include "operators.h"

#include <algorithm>
#include <cmath>

namespace tracer::postscript {

namespace {

using O = OperatorOutcome;
using Matrix = std::array<double, 6>;

O op_gsave(PsInterpreter& ps)
{
    ps.save_graphics_state();
    return O::ok();
}

O op_grestore(PsInterpreter& ps)
{
    ps.restore_graphics_state();
    return O::ok();
}

O op_setlinewidth(PsInterpreter& ps)
{
    ps.graphics.line_width = PS_TRY(ps.pop_number());
    return O::ok();
}

O op_setlinecap(PsInterpreter& ps)
{
    ps.graphics.line_cap = static_cast<int>(std::clamp<std::int64_t>(PS_TRY(ps.pop_integer()), 0, 2));
    return O::ok();
}

O op_setlinejoin(PsInterpreter& ps)
{
    ps.graphics.line_join = static_cast<int>(std::clamp<std::int64_t>(PS_TRY(ps.pop_integer()), 0, 2));
    return O::ok();
}

O op_setmiterlimit(PsInterpreter& ps)
{
    ps.graphics.miter_limit = PS_TRY(ps.pop_number());
    return O::ok();
}

O op_setdash(PsInterpreter& ps)
{
    const double phase = PS_TRY(ps.pop_number());
    const PsValue array = PS_TRY(ps.pop_operand());
    if (array.kind != PsKind::array)
        return O::error("setdash needs an array");
    std::vector<double> dash;
    for (const PsValue& e : ps.arena.array(array.handle))
        dash.push_back(e.is_number() ? e.as_double() : 0.0);
    ps.graphics.dash = std::move(dash);
    ps.graphics.dash_phase = phase;
    return O::ok();
}

PsValue matrix_value(PsInterpreter& ps, const Matrix& m)
{
    std::vector<PsValue> elements;
    for (double v : m)
        elements.push_back(PsValue::make_real(v));
    return PsValue::make_array(ps.arena.new_array(std::move(elements)), false);
}

O op_matrix(PsInterpreter& ps)
{
    ps.push(matrix_value(ps, {1, 0, 0, 1, 0, 0}));
    return O::ok();
}

O op_currentmatrix(PsInterpreter& ps)
{
    const PsValue array = PS_TRY(ps.pop_operand());
    if (array.kind != PsKind::array)
        return O::error("currentmatrix needs an array");
    auto& elements = ps.arena.array(array.handle);
    elements.clear();
    for (double v : ps.graphics.ctm)
        elements.push_back(PsValue::make_real(v));
    ps.push(array);
    return O::ok();
}

O op_setmatrix(PsInterpreter& ps)
{
    ps.graphics.ctm = PS_TRY(ps.pop_matrix());
    return O::ok();
}

O op_concat(PsInterpreter& ps)
{
    const Matrix m = PS_TRY(ps.pop_matrix());
    ps.graphics.ctm = multiply(m, ps.graphics.ctm);
    return O::ok();
}

O op_translate(PsInterpreter& ps)
{
    const double ty = PS_TRY(ps.pop_number());
    const double tx = PS_TRY(ps.pop_number());
    ps.graphics.ctm = multiply({1, 0, 0, 1, tx, ty}, ps.graphics.ctm);
    return O::ok();
}

O op_scale(PsInterpreter& ps)
{
    const double sy = PS_TRY(ps.pop_number());
    const double sx = PS_TRY(ps.pop_number());
    ps.graphics.ctm = multiply({sx, 0, 0, sy, 0, 0}, ps.graphics.ctm);
    return O::ok();
}

O op_rotate(PsInterpreter& ps)
{
    const double angle = PS_TRY(ps.pop_number()) * 0.017453292519943295;
    const double c = std::cos(angle), s = std::sin(angle);
    ps.graphics.ctm = multiply({c, s, -s, c, 0, 0}, ps.graphics.ctm);
    return O::ok();
}

void push_point(PsInterpreter& ps, PsPoint p)
{
    ps.push(PsValue::make_real(p.x));
    ps.push(PsValue::make_real(p.y));
}

O op_transform(PsInterpreter& ps)
{
    const double y = PS_TRY(ps.pop_number());
    const double x = PS_TRY(ps.pop_number());
    push_point(ps, to_device(ps.graphics.ctm, x, y));
    return O::ok();
}

O op_itransform(PsInterpreter& ps)
{
    const double y = PS_TRY(ps.pop_number());
    const double x = PS_TRY(ps.pop_number());
    push_point(ps, PS_TRY(to_user(ps.graphics.ctm, x, y)));
    return O::ok();
}

O op_dtransform(PsInterpreter& ps)
{
    const double dy = PS_TRY(ps.pop_number());
    const double dx = PS_TRY(ps.pop_number());
    const Matrix& m = ps.graphics.ctm;
    push_point(ps, {m[0] * dx + m[2] * dy, m[1] * dx + m[3] * dy});
    return O::ok();
}

} // namespace

void add_graphics_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"gsave", op_gsave}, {"grestore", op_grestore}, {"setlinewidth", op_setlinewidth},
        {"setlinecap", op_setlinecap}, {"setlinejoin", op_setlinejoin}, {"setmiterlimit", op_setmiterlimit},
        {"setdash", op_setdash}, {"matrix", op_matrix}, {"currentmatrix", op_currentmatrix},
        {"setmatrix", op_setmatrix}, {"concat", op_concat}, {"translate", op_translate}, {"scale", op_scale},
        {"rotate", op_rotate}, {"transform", op_transform}, {"itransform", op_itransform},
        {"dtransform", op_dtransform},
    });
}

} // namespace tracer::postscript
