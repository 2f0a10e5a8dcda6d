// Graphics state and matrix operators.
#include "operators.h"

#include <algorithm>
#include <cmath>
#include <optional>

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
    // The clamp runs on the 64-bit value, before the cast, so a huge operand cannot wrap when
    // narrowed to int. Out-of-range styles are pulled in rather than refused: 7 becomes 2 and -1
    // becomes 0.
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
    // Operands come off in reverse: `[3 2] 1 setdash` has the phase 1 on top and the array beneath
    // it.
    const double phase = PS_TRY(ps.pop_number());
    const PsValue array = PS_TRY(ps.pop_operand());
    if (array.kind != PsKind::array)
        return O::error("setdash needs an array");
    std::vector<double> dash;
    // An element that is not a number counts as 0, which keeps the later dashes and gaps in their
    // places.
    for (const PsValue& e : ps.arena.array(array.handle))
        dash.push_back(e.is_number() ? e.as_double() : 0.0);
    // The state is written only after both operands have been accepted, so a failed setdash leaves
    // the old pattern and phase in force.
    ps.graphics.dash = std::move(dash);
    ps.graphics.dash_phase = phase;
    return O::ok();
}

// Puts the six numbers into a new arena array on each call, so a program that later fills one
// matrix in place does not change another.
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

// The graphics state the page starts with, the font kept: picture packages
// make their patterns in the page's own space so.
O op_initgraphics(PsInterpreter& ps)
{
    PsGraphicsState fresh;
    fresh.font = ps.graphics.font;
    // The assignment below replaces the whole state, so whatever must outlive the reset has to be
    // carried into `fresh` first. Everything else, CTM and line settings included, falls back to
    // the defaults of PsGraphicsState.
    fresh.saved_clips = std::move(ps.graphics.saved_clips);
    ps.graphics = std::move(fresh);
    return O::ok();
}

O op_currentmatrix(PsInterpreter& ps)
{
    const PsValue array = PS_TRY(ps.pop_operand());
    if (array.kind != PsKind::array)
        return O::error("currentmatrix needs an array");
    // Fills the caller's own array and pushes the same handle back, so other references to that
    // array see the new numbers too. Clearing first means any length is accepted, unlike in
    // apply_or_fill, which insists on six elements.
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
    // The operand stands on the left, so points pass through it first and through the old CTM
    // after. After `2 2 concat`-style scaling by 2, a translation by 10 therefore moves the origin
    // by 20 device units.
    ps.graphics.ctm = multiply(m, ps.graphics.ctm);
    return O::ok();
}

// The matrix forms: `tx ty matrix translate`, `sx sy matrix scale` and `angle
// matrix rotate` fill the matrix and push it, leaving the CTM alone; `x y matrix
// transform` and its kin map through the given matrix. Text prologs of common PDF
// converters use them to measure glyph spaces.
bool matrix_on_top(const PsInterpreter& ps)
{
    // The emptiness test must come first, since back() on an empty stack is undefined. Only the
    // kind is looked at, so an array of any length counts as a matrix here.
    return !ps.operands.empty() && ps.operands.back().kind == PsKind::array;
}

// Shared last step of the matrix-building operators. Without a target, `m` is concatenated to the
// CTM; with one, the CTM stays as it is and the array behind the handle is overwritten. Callers
// must make sure that the target is an array, as only its length is checked here.
O apply_or_fill(PsInterpreter& ps, const Matrix& m, std::optional<PsValue> target)
{
    if (!target) {
        ps.graphics.ctm = multiply(m, ps.graphics.ctm);
        return O::ok();
    }
    auto& elements = ps.arena.array(target->handle);
    if (elements.size() != 6)
        return O::error("a matrix needs 6 numbers");
    for (std::size_t i = 0; i < 6; ++i)
        elements[i] = PsValue::make_real(m[i]);
    ps.push(*target);
    return O::ok();
}

// Pops a trailing matrix operand when there is one.
Result<std::optional<PsValue>> pop_target(PsInterpreter& ps)
{
    // A missing matrix is a normal case, told apart from a failed pop by an empty optional inside
    // a successful Result.
    if (!matrix_on_top(ps))
        return std::optional<PsValue>{};
    return std::optional<PsValue>(TRY(ps.pop_operand()));
}

// The matrix a transform operator maps through: the operand, or the CTM.
Result<Matrix> pop_mapping(PsInterpreter& ps)
{
    if (matrix_on_top(ps))
        return ps.pop_matrix();
    return ps.graphics.ctm;
}

O op_translate(PsInterpreter& ps)
{
    // The optional matrix lies above the numbers, so it has to be taken off before ty and tx.
    const auto target = PS_TRY(pop_target(ps));
    const double ty = PS_TRY(ps.pop_number());
    const double tx = PS_TRY(ps.pop_number());
    return apply_or_fill(ps, {1, 0, 0, 1, tx, ty}, target);
}

O op_scale(PsInterpreter& ps)
{
    const auto target = PS_TRY(pop_target(ps));
    const double sy = PS_TRY(ps.pop_number());
    const double sx = PS_TRY(ps.pop_number());
    return apply_or_fill(ps, {sx, 0, 0, sy, 0, 0}, target);
}

O op_rotate(PsInterpreter& ps)
{
    const auto target = PS_TRY(pop_target(ps));
    // The operand is in degrees while cos and sin take radians, hence the factor pi/180.
    const double angle = PS_TRY(ps.pop_number()) * 0.017453292519943295;
    const double c = std::cos(angle), s = std::sin(angle);
    // Positive angles turn counterclockwise: 90 gives about {0, 1, -1, 0, 0, 0}, which takes (1,
    // 0) to (0, 1).
    return apply_or_fill(ps, {c, s, -s, c, 0, 0}, target);
}

// Pushes x first so that y ends on top, the order in which the transform operators pop their
// operands; results can feed straight into another transform.
void push_point(PsInterpreter& ps, PsPoint p)
{
    ps.push(PsValue::make_real(p.x));
    ps.push(PsValue::make_real(p.y));
}

O op_transform(PsInterpreter& ps)
{
    const Matrix m = PS_TRY(pop_mapping(ps));
    const double y = PS_TRY(ps.pop_number());
    const double x = PS_TRY(ps.pop_number());
    push_point(ps, to_device(m, x, y));
    return O::ok();
}

O op_itransform(PsInterpreter& ps)
{
    const Matrix m = PS_TRY(pop_mapping(ps));
    const double y = PS_TRY(ps.pop_number());
    const double x = PS_TRY(ps.pop_number());
    // Unlike to_device, to_user can fail, so its result is unwrapped before anything is pushed.
    push_point(ps, PS_TRY(to_user(m, x, y)));
    return O::ok();
}

O op_dtransform(PsInterpreter& ps)
{
    const Matrix m = PS_TRY(pop_mapping(ps));
    const double dy = PS_TRY(ps.pop_number());
    const double dx = PS_TRY(ps.pop_number());
    // A distance ignores the translation in m[4] and m[5]. With {2, 0, 0, 3, 10, 20}, the distance
    // (1, 1) becomes (2, 3), whereas transform would give (12, 23).
    push_point(ps, {m[0] * dx + m[2] * dy, m[1] * dx + m[3] * dy});
    return O::ok();
}

// m1 m2 m3 concatmatrix: m3 = m1 x m2.
O op_concatmatrix(PsInterpreter& ps)
{
    const PsValue target = PS_TRY(ps.pop_operand());
    if (target.kind != PsKind::array)
        return O::error("expected a matrix, found " + std::string(type_name(target.kind)));
    // m2 lies above m1. Both are read into local matrices before the target is written, so the
    // target may be the same array as either source.
    const Matrix m2 = PS_TRY(ps.pop_matrix());
    const Matrix m1 = PS_TRY(ps.pop_matrix());
    return apply_or_fill(ps, multiply(m1, m2), target);
}

O op_invertmatrix(PsInterpreter& ps)
{
    const PsValue target = PS_TRY(ps.pop_operand());
    if (target.kind != PsKind::array)
        return O::error("expected a matrix, found " + std::string(type_name(target.kind)));
    const Matrix m = PS_TRY(ps.pop_matrix());
    const double det = m[0] * m[3] - m[1] * m[2];
    // Checked before the divisions and before the target is touched. The limit is absolute: a
    // uniform scale of 1e-7 has determinant 1e-14 and is refused as well.
    if (std::abs(det) < 1e-12)
        return O::error("singular matrix");
    // For {2, 0, 0, 4, 6, 8} the determinant is 8 and the inverse {0.5, 0, 0, 0.25, -3, -2}, which
    // takes (6, 8) back to (0, 0).
    const Matrix inverse{m[3] / det, -m[1] / det, -m[2] / det, m[0] / det,
                         (m[2] * m[5] - m[3] * m[4]) / det, (m[1] * m[4] - m[0] * m[5]) / det};
    return apply_or_fill(ps, inverse, target);
}

O op_identmatrix(PsInterpreter& ps)
{
    const PsValue target = PS_TRY(ps.pop_operand());
    if (target.kind != PsKind::array)
        return O::error("expected a matrix, found " + std::string(type_name(target.kind)));
    // The target is always set here, so apply_or_fill never takes its CTM branch.
    return apply_or_fill(ps, {1, 0, 0, 1, 0, 0}, target);
}

O op_idtransform(PsInterpreter& ps)
{
    // A local copy, so clearing the translation below leaves the CTM or the operand array
    // unchanged.
    Matrix m = PS_TRY(pop_mapping(ps));
    const double dy = PS_TRY(ps.pop_number());
    const double dx = PS_TRY(ps.pop_number());
    m[4] = m[5] = 0; // a distance: the translation takes no part
    push_point(ps, PS_TRY(to_user(m, dx, dy)));
    return O::ok();
}

// The line settings as prologs read them back.
O op_currentlinewidth(PsInterpreter& ps)
{
    ps.push(PsValue::make_real(ps.graphics.line_width));
    return O::ok();
}

O op_currentlinecap(PsInterpreter& ps)
{
    ps.push(PsValue::make_integer(ps.graphics.line_cap));
    return O::ok();
}

O op_currentlinejoin(PsInterpreter& ps)
{
    ps.push(PsValue::make_integer(ps.graphics.line_join));
    return O::ok();
}

O op_currentmiterlimit(PsInterpreter& ps)
{
    ps.push(PsValue::make_real(ps.graphics.miter_limit));
    return O::ok();
}

O op_currentdash(PsInterpreter& ps)
{
    std::vector<PsValue> dash;
    for (double v : ps.graphics.dash)
        dash.push_back(PsValue::make_real(v));
    // The array is a new one, so a program that edits it does not alter the current dash. Array
    // first, then phase, is the layout setdash expects, so the pair can be handed back to it
    // unchanged.
    ps.push(PsValue::make_array(ps.arena.new_array(std::move(dash)), false));
    ps.push(PsValue::make_real(ps.graphics.dash_phase));
    return O::ok();
}

} // namespace

// Appends to the table, keeping earlier entries. The handlers have internal linkage, so a new
// operator in this namespace is reachable by name only once it is listed in a table like this.
void add_graphics_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"gsave", op_gsave}, {"grestore", op_grestore}, {"initgraphics", op_initgraphics},
        {"setlinewidth", op_setlinewidth},
        {"setlinecap", op_setlinecap}, {"setlinejoin", op_setlinejoin}, {"setmiterlimit", op_setmiterlimit},
        {"setdash", op_setdash}, {"matrix", op_matrix}, {"currentmatrix", op_currentmatrix},
        {"setmatrix", op_setmatrix}, {"concat", op_concat}, {"translate", op_translate}, {"scale", op_scale},
        {"rotate", op_rotate}, {"transform", op_transform}, {"itransform", op_itransform},
        {"dtransform", op_dtransform}, {"idtransform", op_idtransform},
        {"concatmatrix", op_concatmatrix}, {"invertmatrix", op_invertmatrix}, {"identmatrix", op_identmatrix},
    });
}

void add_line_readback_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"currentlinewidth", op_currentlinewidth}, {"currentlinecap", op_currentlinecap},
        {"currentlinejoin", op_currentlinejoin}, {"currentmiterlimit", op_currentmiterlimit},
        {"currentdash", op_currentdash},
    });
}

} // namespace tracer::postscript
