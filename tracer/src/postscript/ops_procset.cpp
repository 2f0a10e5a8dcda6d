// Built-in stand-ins for the prolog procedures of Illustrator and CorelDRAW EPS
// files. A file that one of them wrote gets its short names installed in
// systemdict before the page description runs: aliases of built-in operators,
// or the routines here. The program's own definitions, higher on the dictionary
// stack, still win.
#include "operators.h"

#include "tracer/postscript/page.h"
#include "tracer/postscript/procset.h"
#include "tracer/postscript/shading.h"

#include <algorithm>
#include <cmath>

namespace tracer::postscript {

namespace {

using O = OperatorOutcome;

// The core routine of a name, whatever the program or systemdict now hold.
O call_core(PsInterpreter& ps, std::string_view name)
{
    // The search stops at core_operator_count(), so the routines that add_procset_operators
    // appends can't be found here. A short name such as "f" therefore never stands in for a core
    // operator.
    const auto table = operator_table();
    for (std::size_t i = 0; i < core_operator_count(); ++i)
        if (table[i].name == name)
            return table[i].routine(ps);
    return O::error("missing builtin " + std::string(name));
}

// Runs the operator that systemdict holds under the name.
O run_builtin(PsInterpreter& ps, std::string_view name)
{
    // The name must exist as an id, sit in systemdict and still hold an operator. If the entry has
    // become a procedure or another value, the caller gets an error instead of a wrong call. The
    // handle of an operator value is its index in operator_table().
    const auto id = ps.arena.find_name(name);
    if (id) {
        const PsDictionary& sys = ps.arena.dictionary(ps.systemdict());
        if (const auto it = sys.find(*id); it != sys.end() && it->second.kind == PsKind::operator_)
            return operator_table()[it->second.handle].routine(ps);
    }
    return O::error("missing builtin " + std::string(name));
}

// Turns the result of a path or paint helper into an operator outcome, carrying the helper's
// message over on failure.
O done(Result<void> r)
{
    if (!r)
        return O::error(std::move(r).error().message);
    return O::ok();
}

// One flag, set by XR, decides the rule for fills and for pending clips alike.
PsFillRule rule_of(const PsInterpreter& ps)
{
    return ps.proc_set_paint.even_odd ? PsFillRule::even_odd : PsFillRule::nonzero;
}

void apply_pending_clip(PsInterpreter& ps)
{
    // The flag is dropped before the clip is pushed, so one W clips once. The path stays in place
    // for the caller, which still has to paint or clear it.
    if (ps.proc_set_paint.pending_clip) {
        ps.proc_set_paint.pending_clip = false;
        push_clip(ps, rule_of(ps));
    }
}

} // namespace

// Common end of the Illustrator painting operators and of *U. The order matters: close the path,
// then either record the paint (inside a compound path) or clip, fill, stroke and clear.
Result<void> paint_path(PsInterpreter& ps, bool close, bool fill, bool stroke)
{
    auto& path = ps.graphics.path;
    // A single close element is added, so only the last subpath is closed. An empty path stays
    // empty, because a lone close would have nothing to close.
    if (close && !path.empty())
        path.push_back({PsPathElement::Type::close});
    // Inside a compound path nothing is painted and the path is kept, so the next subpath is added
    // to it. Each paint overwrites the one recorded before, so the last one counts. A pending clip
    // also waits, because this return comes before it is applied.
    if (ps.proc_set_paint.in_compound_path) {
        ps.proc_set_paint.recorded_paint = std::pair{fill, stroke};
        return {};
    }
    apply_pending_clip(ps);
    // The stroke must see the outline as it was before the fill, whatever fill_path leaves in the
    // current path. The copy is made only when a stroke follows.
    std::vector<PsPathElement> copy;
    if (stroke)
        copy = path;
    // Keeps the earliest failure. The stroke is still tried after a failed fill, but its own error
    // is reported only if the fill succeeded.
    Result<void> first{};
    if (fill)
        first = fill_path(ps, rule_of(ps));
    if (stroke) {
        ps.graphics.path = std::move(copy);
        auto stroked = stroke_path(ps);
        if (first && !stroked)
            first = std::move(stroked);
    }
    // The path is cleared even when painting failed, so the next object can't inherit it.
    ps.graphics.path.clear();
    return first;
}

namespace {

// --- AGM set ---

O op_np(PsInterpreter& ps) { return call_core(ps, "newpath"); }
O op_clp(PsInterpreter& ps)
{
    // Unlike W, this clips at once, and it uses the nonzero rule whatever XR has set. The path
    // must be cleared after push_clip, which works from it.
    push_clip(ps, PsFillRule::nonzero);
    ps.graphics.path.clear();
    return O::ok();
}
O op_eclp(PsInterpreter& ps)
{
    push_clip(ps, PsFillRule::even_odd);
    ps.graphics.path.clear();
    return O::ok();
}

O op_gx(PsInterpreter& ps)
{
    // Both operands are popped and pushed back in the same order, so a missing one fails here,
    // before get runs.
    const PsValue key = PS_TRY(ps.pop_operand());
    const PsValue container = PS_TRY(ps.pop_operand());
    ps.push(container);
    ps.push(key);
    PS_RUN(run_builtin(ps, "get"));
    // The value is taken off the stack and executed, so a procedure stored in the container runs
    // instead of being left as an operand.
    const PsValue found = PS_TRY(ps.pop_operand());
    return ps.execute_value(found);
}

// Searches through the normal name lookup. No value, or one that is not a dictionary, gives
// nullopt, which pgsv and pgrs treat as "nowhere to keep the save" and not as an error.
std::optional<Handle> agm_core_dictionary(PsInterpreter& ps)
{
    const auto found = ps.lookup_name(ps.arena.intern("Adobe_AGM_Core"));
    if (!found || found->kind != PsKind::dictionary)
        return std::nullopt;
    return found->handle;
}

O op_pgsv(PsInterpreter& ps)
{
    // The depth is read before the state is saved. With 2 saved states the recorded depth is 2,
    // the save makes it 3, and pgrs then restores until 2 are left, which includes the state saved
    // here.
    const auto depth = static_cast<std::int64_t>(ps.graphics_stack.size());
    ps.save_list.push_back(depth);
    ps.save_graphics_state();
    if (const auto dict = agm_core_dictionary(ps))
        ps.arena.dict_set(*dict, ps.arena.intern("AGMCORE_save"), PsValue::make_save(depth));
    return O::ok();
}

O op_pgrs(PsInterpreter& ps)
{
    const auto dict = agm_core_dictionary(ps);
    if (!dict)
        return O::ok();
    const PsDictionary& d = ps.arena.dictionary(*dict);
    const auto it = d.find(ps.arena.intern("AGMCORE_save"));
    // Without a stored save there is no depth to go back to, so pgrs does nothing and succeeds.
    if (it == d.end() || it->second.kind != PsKind::save)
        return O::ok();
    const std::int64_t depth = it->second.depth;
    // A loop, not a single restore, so states the page saved and never restored are unwound too.
    // If the stack is already at or below the depth, nothing happens.
    while (static_cast<std::int64_t>(ps.graphics_stack.size()) > depth)
        ps.restore_graphics_state();
    return O::ok();
}

// nfnt: encoding base-font-name new-font-name -> defines the base font re-encoded
// under the new name.
O op_nfnt(PsInterpreter& ps)
{
    // Operands come off in reverse order: the new name is on top and the encoding lies deepest.
    const PsValue new_name = PS_TRY(ps.pop_operand());
    const PsValue base = PS_TRY(ps.pop_operand());
    const PsValue encoding = PS_TRY(ps.pop_operand());
    if (encoding.kind != PsKind::array)
        return O::error("nfnt needs an encoding array");
    const auto new_text = ps.dictionary_key_text(new_name);
    if (!new_text)
        return O::error("bad font name");
    ps.push(base);
    // Goes to the core findfont directly, so a findfont that the program has redefined is not run.
    PS_RUN(call_core(ps, "findfont"));
    const Handle font = PS_TRY(ps.pop_font());
    // Works on a copy, so the base font keeps its own encoding for text that still uses it.
    PsFont made = ps.arena.font(font);
    // The encoding has exactly 256 slots. Elements that are not names leave .notdef in their slot,
    // a shorter array leaves the rest at .notdef, and with 300 elements the last 44 are ignored.
    std::vector<std::string> glyphs(256, ".notdef");
    const auto& elements = ps.arena.array(encoding.handle);
    for (std::size_t i = 0; i < std::min<std::size_t>(256, elements.size()); ++i)
        if (elements[i].kind == PsKind::name)
            glyphs[i] = std::string(ps.arena.name_text(elements[i].handle));
    made.encoding = std::move(glyphs);
    // The font keeps the base font's own name. The new name is used only when that is empty, while
    // the directory entry below is under the new name in both cases.
    made.name = made.name.empty() ? *new_text : made.name;
    // Replaces a font already defined under this name.
    ps.font_directory.insert_or_assign(*new_text, ps.arena.new_font(std::move(made)));
    return O::ok();
}

O op_add_csa(PsInterpreter& ps)
{
    const PsValue value = PS_TRY(ps.pop_operand());
    const PsValue key = PS_TRY(ps.pop_operand());
    const auto text = ps.dictionary_key_text(key);
    if (!text)
        return O::error("bad colour space key");
    // The value is filed under the category "CSA" and the key's text. Adding the same key again
    // replaces the earlier value.
    ps.resources.insert_or_assign({"CSA", *text}, value);
    return O::ok();
}

O op_path_rez(PsInterpreter& ps) { return op_pop(ps); }
O op_bdf(PsInterpreter& ps) { return run_builtin(ps, "def"); }
O op_xdf(PsInterpreter& ps)
{
    // The operands arrive as value, key. After exch, `5 /a xdf` has the same effect as `/a 5 def`.
    PS_RUN(run_builtin(ps, "exch"));
    return run_builtin(ps, "def");
}
O op_ldf(PsInterpreter& ps)
{
    // load replaces the upper name with the value it stands for, so `/a /b ldf` gives a the
    // present value of b, not the name b.
    PS_RUN(run_builtin(ps, "load"));
    return run_builtin(ps, "def");
}
O op_ddf(PsInterpreter& ps) { return run_builtin(ps, "put"); }
O op_xddf(PsInterpreter& ps)
{
    // The operands arrive as value, dictionary, key. Rolling 3 elements by -1 brings the value to
    // the top, giving the dictionary, key, value order that put needs.
    ps.push(PsValue::make_integer(3));
    ps.push(PsValue::make_integer(-1));
    PS_RUN(run_builtin(ps, "roll"));
    return run_builtin(ps, "put");
}
O op_xpt(PsInterpreter& ps)
{
    // The operands arrive as dictionary, value, key, so one exch is enough to give put its order.
    PS_RUN(run_builtin(ps, "exch"));
    return run_builtin(ps, "put");
}

O op_ndf(PsInterpreter& ps)
{
    const PsValue value = PS_TRY(ps.pop_operand());
    const PsValue key = PS_TRY(ps.pop_operand());
    const auto id = ps.dictionary_key(key);
    if (!id)
        return O::error("bad key for ndf");
    // Defines the key only if no dictionary on the stack has it, so an existing definition is
    // never hidden. The operands are consumed either way.
    for (const Handle d : ps.dictionary_stack)
        if (ps.arena.dictionary(d).contains(*id))
            return O::ok();
    ps.arena.dict_set(ps.current_dictionary(), *id, value);
    return O::ok();
}

// --- Illustrator set ---

O op_v(PsInterpreter& ps)
{
    // The four numbers are the second control point and the end point. The current point serves as
    // the first control point, so the operator fails when there is none.
    const auto n = PS_TRY(ps.pop_numbers<4>());
    const PsPoint p = PS_TRY(current_point(ps));
    return done(append_curve(ps, p.x, p.y, n[0], n[1], n[2], n[3]));
}

O op_y(PsInterpreter& ps)
{
    // The end point doubles as the second control point: `10 20 30 40 y` makes a curve with
    // controls (10,20) and (30,40) that ends at (30,40).
    const auto n = PS_TRY(ps.pop_numbers<4>());
    return done(append_curve(ps, n[0], n[1], n[2], n[3], n[2], n[3]));
}

// NaN needs its own test, since comparisons with it are false and std::clamp would hand it back.
// Otherwise 1.5 becomes 1 and -0.2 becomes 0.
double unit_clamp(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// Takes at most four components and limits each to 0..1. Components that are not supplied keep the
// value PsColour starts with.
PsColour device_colour(PsColour::Type type, const std::vector<double>& values)
{
    PsColour c;
    c.type = type;
    for (std::size_t i = 0; i < values.size() && i < 4; ++i)
        c.values[i] = unit_clamp(values[i]);
    return c;
}

// Serves stroke colours as well as fills, chosen by the last argument. The count n must suit the
// colour type: 1 for gray, 3 for rgb, 4 for cmyk.
O set_fill(PsInterpreter& ps, PsColour::Type type, std::size_t n, bool stroke)
{
    // The numbers are popped before the colour is touched, so a failed pop leaves the old colour
    // in force.
    const auto values = PS_TRY(ps.pop_numbers(n));
    (stroke ? ps.graphics.stroke_colour : ps.graphics.fill_colour) = device_colour(type, values);
    return O::ok();
}

O op_g(PsInterpreter& ps) { return set_fill(ps, PsColour::Type::gray, 1, false); }
O op_G(PsInterpreter& ps) { return set_fill(ps, PsColour::Type::gray, 1, true); }
O op_k(PsInterpreter& ps) { return set_fill(ps, PsColour::Type::cmyk, 4, false); }
O op_K(PsInterpreter& ps) { return set_fill(ps, PsColour::Type::cmyk, 4, true); }
O op_Xa(PsInterpreter& ps) { return set_fill(ps, PsColour::Type::rgb, 3, false); }
O op_XA(PsInterpreter& ps) { return set_fill(ps, PsColour::Type::rgb, 3, true); }

O op_x(PsInterpreter& ps)
{
    // A colour is assigned only when pop_custom_colour succeeds. On failure PS_TRY leaves the
    // routine first.
    ps.graphics.fill_colour = PS_TRY(pop_custom_colour(ps));
    return O::ok();
}
O op_X(PsInterpreter& ps)
{
    ps.graphics.stroke_colour = PS_TRY(pop_custom_colour(ps));
    return O::ok();
}

O op_XR(PsInterpreter& ps)
{
    // Only 1 selects the even-odd rule; any other integer selects nonzero. Painting doesn't reset
    // the choice, so it holds until the next XR.
    ps.proc_set_paint.even_odd = PS_TRY(ps.pop_integer()) == 1;
    return O::ok();
}

O op_N(PsInterpreter& ps)
{
    // In a compound path, "no paint" is recorded like any other paint and the outline is kept for
    // *U.
    if (ps.proc_set_paint.in_compound_path) {
        ps.proc_set_paint.recorded_paint = std::pair{false, false};
        return O::ok();
    }
    // The clip has to come before the clear, because it is made from the path that is about to go.
    apply_pending_clip(ps);
    ps.graphics.path.clear();
    return O::ok();
}

// With neither fill nor stroke this still closes the path, applies a pending clip and clears the
// path. N differs from it only in not closing.
O op_n(PsInterpreter& ps) { return done(paint_path(ps, true, false, false)); }
O op_F(PsInterpreter& ps) { return done(paint_path(ps, false, true, false)); }
O op_f(PsInterpreter& ps) { return done(paint_path(ps, true, true, false)); }
O op_S(PsInterpreter& ps) { return done(paint_path(ps, false, false, true)); }
O op_s(PsInterpreter& ps) { return done(paint_path(ps, true, false, true)); }
O op_B(PsInterpreter& ps) { return done(paint_path(ps, false, true, true)); }
O op_b(PsInterpreter& ps) { return done(paint_path(ps, true, true, true)); }

O op_W(PsInterpreter& ps)
{
    // Only a note is made here. The clip is pushed by the next painting operator or N, from the
    // path as it is then.
    ps.proc_set_paint.pending_clip = true;
    return O::ok();
}

O op_q(PsInterpreter& ps) { return call_core(ps, "gsave"); }
O op_Q(PsInterpreter& ps) { return call_core(ps, "grestore"); }
O op_nothing(PsInterpreter&) { return O::ok(); }

O op_begin_compound(PsInterpreter& ps)
{
    // Starts with an empty path and no recorded paint, so nothing from before *u can be painted by
    // *U.
    ps.graphics.path.clear();
    ps.proc_set_paint.in_compound_path = true;
    ps.proc_set_paint.recorded_paint.reset();
    return O::ok();
}

O op_end_compound(PsInterpreter& ps)
{
    // The flag must be off before paint_path is called below, or that call would only record the
    // paint again.
    ps.proc_set_paint.in_compound_path = false;
    const auto recorded = ps.proc_set_paint.recorded_paint;
    ps.proc_set_paint.recorded_paint.reset();
    // No painting operator ran since *u, so there is nothing to paint and the collected path is
    // dropped.
    if (!recorded) {
        ps.graphics.path.clear();
        return O::ok();
    }
    // No closing here, since each subpath was closed, or not, by its own operator. Two subpaths
    // ended with f are filled together in one call, so the inner one can cut a hole in the outer
    // one.
    return done(paint_path(ps, false, recorded->first, recorded->second));
}

// Empties the whole operand stack, so the names bound to it can take any number of operands.
O op_clear_settings(PsInterpreter& ps) { return call_core(ps, "clear"); }

// --- CorelDRAW set ---

O op_at_sv(PsInterpreter& ps)
{
    // The depth is noted before gsave, so @rs also removes the state that this gsave adds.
    ps.save_list.push_back(static_cast<std::int64_t>(ps.graphics_stack.size()));
    return call_core(ps, "gsave");
}

O op_at_rs(PsInterpreter& ps)
{
    // An @rs with no matching @sv is ignored.
    if (ps.save_list.empty())
        return O::ok();
    const std::int64_t depth = ps.save_list.back();
    ps.save_list.pop_back();
    // Also unwinds any @gs left open since the matching @sv. Nested pairs work because each @rs
    // takes the newest depth off save_list.
    while (static_cast<std::int64_t>(ps.graphics_stack.size()) > depth)
        ps.restore_graphics_state();
    return O::ok();
}

O op_at_gs(PsInterpreter& ps) { return call_core(ps, "gsave"); }
O op_at_gr(PsInterpreter& ps) { return call_core(ps, "grestore"); }
O op_at_E(PsInterpreter& ps)
{
    // The four numbers are dropped to keep the stack balanced; if they are missing, the operator
    // fails.
    PS_TRY(ps.pop_numbers<4>());
    return O::ok();
}

// The bitmap routine's data layouts are not read: the file is refused with a plain
// message rather than drawn wrongly.
O op_at_BMP(PsInterpreter& ps)
{
    (void)ps;
    return O::error("unsupported CorelDRAW bitmap format");
}

// One short name. Either alias_of or routine is set, and install_proc_set tests routine to tell
// the two kinds apart.
struct Entry {
    std::string_view name;
    std::string_view alias_of; // empty for a routine
    PsOperatorRoutine routine;
};

// The same short name may mean different things in different sets: "f" is a plain fill here, but
// in kIllustrator it closes the path and goes through paint_path.
constexpr Entry kAgm[] = {
    {"mo", "moveto", nullptr},         {"mov", "moveto", nullptr},       {"li", "lineto", nullptr},
    {"cv", "curveto", nullptr},        {"cp", "closepath", nullptr},     {"f", "fill", nullptr},
    {"ef", "eofill", nullptr},         {"s", "stroke", nullptr},         {"ct", "concat", nullptr},
    {"sop", "setoverprint", nullptr},  {"lw", "setlinewidth", nullptr},  {"lc", "setlinecap", nullptr},
    {"lj", "setlinejoin", nullptr},    {"ml", "setmiterlimit", nullptr}, {"rgb", "setrgbcolor", nullptr},
    {"cmyk", "setcmykcolor", nullptr}, {"sadj", "setstrokeadjust", nullptr}, {"mfnt", "makefont", nullptr},
    {"sfnt", "setfont", nullptr},      {"sh", "show", nullptr},          {"xsh", "xshow", nullptr},
    {"xysh", "xyshow", nullptr},       {"dsh", "setdash", nullptr},
    {"np", {}, op_np},                 {"clp", {}, op_clp},              {"eclp", {}, op_eclp},
    {"gx", {}, op_gx},                 {"pgsv", {}, op_pgsv},            {"pgrs", {}, op_pgrs},
    {"nfnt", {}, op_nfnt},             {"add_csa", {}, op_add_csa},      {"path_rez", {}, op_path_rez},
    {"bdf", {}, op_bdf},               {"xdf", {}, op_xdf},              {"ldf", {}, op_ldf},
    {"ddf", {}, op_ddf},               {"xddf", {}, op_xddf},            {"xpt", {}, op_xpt},
    {"ndf", {}, op_ndf},
};

// Case matters: "f" closes the path before filling and "F" does not, while "v" and "V" share one
// routine.
constexpr Entry kIllustrator[] = {
    {"m", "moveto", nullptr},       {"l", "lineto", nullptr},        {"L", "lineto", nullptr},
    {"c", "curveto", nullptr},      {"C", "curveto", nullptr},       {"w", "setlinewidth", nullptr},
    {"j", "setlinejoin", nullptr},  {"J", "setlinecap", nullptr},    {"M", "setmiterlimit", nullptr},
    {"d", "setdash", nullptr},
    {"v", {}, op_v},   {"V", {}, op_v},   {"y", {}, op_y},   {"Y", {}, op_y},   {"i", {}, op_path_rez},
    {"g", {}, op_g},   {"G", {}, op_G},   {"k", {}, op_k},   {"K", {}, op_K},   {"Xa", {}, op_Xa},
    {"XA", {}, op_XA}, {"x", {}, op_x},   {"X", {}, op_X},   {"XR", {}, op_XR}, {"N", {}, op_N},
    {"H", {}, op_N},   {"n", {}, op_n},   {"h", {}, op_n},   {"F", {}, op_F},   {"f", {}, op_f},
    {"S", {}, op_S},   {"s", {}, op_s},   {"B", {}, op_B},   {"b", {}, op_b},   {"W", {}, op_W},
    {"q", {}, op_q},   {"Q", {}, op_Q},   {"u", {}, op_nothing}, {"U", {}, op_nothing},
    {"*u", {}, op_begin_compound}, {"*U", {}, op_end_compound},
    {"A", {}, op_clear_settings},  {"O", {}, op_clear_settings},  {"R", {}, op_clear_settings},
    {"D", {}, op_clear_settings},  {"Ap", {}, op_clear_settings}, {"Ar", {}, op_clear_settings},
    {"Lb", {}, op_clear_settings}, {"LB", {}, op_clear_settings}, {"Ln", {}, op_clear_settings},
    {"XW", {}, op_clear_settings}, {"Xy", {}, op_clear_settings}, {"XT", {}, op_clear_settings},
    {"Xu", {}, op_clear_settings}, {"XU", {}, op_clear_settings},
    // Illustrator 5: an object's note text (`(N) *`) and the page trailer's annotation.
    {"*", {}, op_clear_settings},  {"annotatepage", {}, op_nothing},
};

constexpr Entry kCorel[] = {
    {"@sv", {}, op_at_sv}, {"@rs", {}, op_at_rs}, {"@gs", {}, op_at_gs}, {"@gr", {}, op_at_gr},
    {"@sm", {}, op_nothing}, {"@rax", {}, op_nothing}, {"spg", {}, op_nothing},
    {"@EndSysCorelDict", {}, op_nothing}, {"@cc", {}, op_nothing}, {"@E", {}, op_at_E},
    {"@BMP", {}, op_at_BMP},
};

// For PsProcSet::none the span is empty, so install_proc_set then installs nothing.
std::span<const Entry> entries_of(PsProcSet set)
{
    switch (set) {
    case PsProcSet::agm: return kAgm;
    case PsProcSet::illustrator: return kIllustrator;
    case PsProcSet::coreldraw: return kCorel;
    case PsProcSet::none: break;
    }
    return {};
}

} // namespace

// Only entries with a routine are added, since aliases reuse the index of a core operator. These
// entries must come after the core operators, because call_core and install_proc_set split the
// table at core_operator_count().
void add_procset_operators(std::vector<PsOperator>& t)
{
    for (const PsProcSet set : {PsProcSet::agm, PsProcSet::illustrator, PsProcSet::coreldraw})
        for (const Entry& e : entries_of(set))
            if (e.routine)
                t.push_back({e.name, e.routine});
}

void install_proc_set(PsInterpreter& ps, PsProcSet set)
{
    const auto table = operator_table();
    const std::size_t core = core_operator_count();
    for (const Entry& e : entries_of(set)) {
        std::optional<std::size_t> index;
        if (e.routine) {
            // Both routine and name must match. Many names share op_nothing or op_clear_settings,
            // and names such as "f" occur in more than one set, so either test alone could pick
            // the wrong entry.
            for (std::size_t i = core; i < table.size() && !index; ++i)
                if (table[i].routine == e.routine && table[i].name == e.name)
                    index = i;
        } else {
            // An alias gets the index of the core operator itself, so "m" behaves as moveto, and
            // cvs also turns its value into the text "moveto".
            for (std::size_t i = 0; i < core && !index; ++i)
                if (table[i].name == e.alias_of)
                    index = i;
        }
        // A name with no match in the table is skipped without an error, and the other names are
        // still installed.
        if (index)
            ps.arena.dict_set(ps.systemdict(), ps.arena.intern(e.name),
                              PsValue::make_operator(static_cast<Handle>(*index)));
    }
}

} // namespace tracer::postscript
