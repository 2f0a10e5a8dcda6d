// VM, resource and miscellaneous operators: save and restore as graphics-state
// bookkeeping, the end of the page, named resources, and settings not modelled.
#include "operators.h"

#include <algorithm>

namespace tracer::postscript {

OperatorOutcome op_definefont(PsInterpreter& ps);
OperatorOutcome op_findfont(PsInterpreter& ps);

namespace {

using O = OperatorOutcome;

O op_languagelevel(PsInterpreter& ps)
{
    ps.push(PsValue::make_integer(3));
    return O::ok();
}

O op_version(PsInterpreter& ps)
{
    ps.push(ps.new_string_value("3010"));
    return O::ok();
}

O op_save(PsInterpreter& ps)
{
    const auto depth = static_cast<std::int64_t>(ps.graphics_stack.size());
    ps.save_list.push_back(depth);
    ps.save_graphics_state();
    ps.push(PsValue::make_save(depth));
    return O::ok();
}

O op_restore(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    if (v.kind != PsKind::save)
        return O::error("restore needs a save");
    const std::int64_t depth = v.depth;
    while (static_cast<std::int64_t>(ps.graphics_stack.size()) > depth)
        ps.restore_graphics_state();
    std::erase_if(ps.save_list, [depth](std::int64_t d) { return d >= depth; });
    return O::ok();
}

O op_showpage(PsInterpreter&) { return O::page_done(); }

Result<std::string> pop_text(PsInterpreter& ps, const char* bad)
{
    const PsValue v = TRY(ps.pop_operand());
    if (auto text = ps.dictionary_key_text(v))
        return *text;
    return fail(bad);
}

O op_add_res(PsInterpreter& ps)
{
    const std::string category = PS_TRY(pop_text(ps, "bad resource category"));
    const PsValue value = PS_TRY(ps.pop_operand());
    const std::string key = PS_TRY(pop_text(ps, "bad resource key"));
    ps.resources.insert_or_assign({category, key}, value);
    return O::ok();
}

O find_stored(PsInterpreter& ps, const std::string& category, const std::string& key)
{
    const auto it = ps.resources.find({category, key});
    if (it == ps.resources.end())
        return O::error("unknown " + category + " resource " + key);
    ps.push(it->second);
    return O::ok();
}

O op_get_res(PsInterpreter& ps)
{
    const std::string category = PS_TRY(pop_text(ps, "bad resource category"));
    const std::string key = PS_TRY(pop_text(ps, "bad resource key"));
    return find_stored(ps, category, key);
}

O op_defineresource(PsInterpreter& ps)
{
    const std::string category = PS_TRY(pop_text(ps, "bad resource category"));
    const PsValue instance = PS_TRY(ps.pop_operand());
    const std::string key = PS_TRY(pop_text(ps, "bad resource key"));
    if (category == "Font") {
        ps.push(ps.new_name_value(key, false));
        ps.push(instance);
        return op_definefont(ps);
    }
    ps.resources.insert_or_assign({category, key}, instance);
    ps.push(instance);
    return O::ok();
}

O op_findresource(PsInterpreter& ps)
{
    const std::string category = PS_TRY(pop_text(ps, "bad resource category"));
    const std::string key = PS_TRY(pop_text(ps, "bad resource key"));
    if (category == "Font") {
        ps.push(ps.new_name_value(key, false));
        return op_findfont(ps);
    }
    return find_stored(ps, category, key);
}

} // namespace

void add_misc_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"languagelevel", op_languagelevel}, {"version", op_version}, {"save", op_save},
        {"restore", op_restore}, {"showpage", op_showpage}, {"add_res", op_add_res},
        {"get_res", op_get_res}, {"defineresource", op_defineresource},
        {"findresource", op_findresource}, {"setglobal", op_pop}, {"setpacking", op_pop},
        {"setflat", op_pop}, {"setoverprint", op_pop}, {"setstrokeadjust", op_pop},
    });
}

} // namespace tracer::postscript
