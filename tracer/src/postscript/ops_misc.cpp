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

// Messages a program writes to its standard output have no reader here.
O op_nothing(PsInterpreter&) { return O::ok(); }
// A program that gives up says why on its standard output just before it stops:
// the words it writes in one burst are kept for the refusal.
void note_printed(PsInterpreter& ps, std::string_view text)
{
    if (ps.steps - ps.printed_at > kPrintBurstSteps)
        ps.printed.clear();
    ps.printed_at = ps.steps;
    if (ps.printed.size() < 1000)
        ps.printed.append(text.substr(0, 1000 - ps.printed.size()));
}

O op_print(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    if (v.kind == PsKind::string)
        note_printed(ps, ps.arena.string(v.handle));
    return O::ok();
}

// = and ==: a line with the value; only texts carry words worth keeping.
O op_print_line(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    if (v.kind == PsKind::string)
        note_printed(ps, ps.arena.string(v.handle));
    else if (v.kind == PsKind::name)
        note_printed(ps, ps.arena.name_text(v.handle));
    note_printed(ps, "\n");
    return O::ok();
}

// Dictionaries of the printer's own that prologs read and fill: printer settings
// (statusdict) and error handling (errordict, $error). Nothing here acts on what
// they hold; each is made on first use.
template <PsInterpreter::SystemDictionary Which>
O op_system_dictionary(PsInterpreter& ps)
{
    auto& slot = ps.system_dictionaries[static_cast<std::size_t>(Which)];
    if (!slot)
        slot = ps.arena.new_dictionary();
    ps.push(PsValue::make_dictionary(*slot));
    return O::ok();
}

// A graphics-state object is a dictionary holding the index of its copy among the
// run's kept states; the key cannot be written in a program, which has no way to
// put a NUL byte into a name.
constexpr std::string_view kGstateKey{"\0gstate", 7};

Result<std::size_t> gstate_index(PsInterpreter& ps, const PsValue& v)
{
    if (v.kind == PsKind::dictionary)
        if (const PsValue* index = ps.arena.dict_find(v.handle, kGstateKey);
            index && index->kind == PsKind::integer && index->integer >= 0 &&
            static_cast<std::size_t>(index->integer) < ps.gstate_objects.size())
            return static_cast<std::size_t>(index->integer);
    return fail("expected a graphics state, found " + std::string(type_name(v.kind)));
}

O op_gstate(PsInterpreter& ps)
{
    if (ps.gstate_objects.size() >= kMaxGraphicsStates)
        return O::limit_error(std::string(kTooMuchMemory));
    const Handle dict = ps.arena.new_dictionary();
    ps.arena.dict_set(dict, ps.arena.intern(kGstateKey),
                      PsValue::make_integer(static_cast<std::int64_t>(ps.gstate_objects.size())));
    ps.gstate_objects.push_back(ps.graphics);
    ps.push(PsValue::make_dictionary(dict));
    return O::ok();
}

O op_setgstate(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    ps.graphics = ps.gstate_objects[PS_TRY(gstate_index(ps, v))];
    return O::ok();
}

O op_currentgstate(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    ps.gstate_objects[PS_TRY(gstate_index(ps, v))] = ps.graphics;
    ps.push(v);
    return O::ok();
}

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
    if (it == ps.resources.end()) {
        // The built-in encodings are resources too.
        if (category == "Encoding" && (key == "StandardEncoding" || key == "ISOLatin1Encoding"))
            if (const PsValue* builtin = ps.arena.dict_find(ps.systemdict(), key))
                return ps.execute_value(*builtin);
        // Its CMap operators are the interpreter's own: the procedure set only needs to exist.
        if (category == "ProcSet" && key == "CIDInit") {
            ps.push(PsValue::make_dictionary(ps.arena.new_dictionary()));
            return O::ok();
        }
        return O::error("unknown " + category + " resource " + key);
    }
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

O op_resourcestatus(PsInterpreter& ps)
{
    const std::string category = PS_TRY(pop_text(ps, "bad resource category"));
    const std::string key = PS_TRY(pop_text(ps, "bad resource key"));
    const bool known = category == "Font" ? ps.font_directory.contains(key) : ps.resources.contains({category, key});
    if (known) {
        ps.push(PsValue::make_integer(0)); // status: held in memory
        ps.push(PsValue::make_integer(0)); // size: not known
    }
    ps.push(PsValue::make_boolean(known));
    return O::ok();
}

} // namespace

void add_misc_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"languagelevel", op_languagelevel}, {"version", op_version}, {"save", op_save},
        {"restore", op_restore}, {"showpage", op_showpage}, 
        {"statusdict", op_system_dictionary<PsInterpreter::SystemDictionary::status>},
        {"errordict", op_system_dictionary<PsInterpreter::SystemDictionary::error>},
        {"$error", op_system_dictionary<PsInterpreter::SystemDictionary::error_state>},
        {"print", op_print}, {"=", op_print_line}, {"==", op_print_line}, {"flush", op_nothing}, {"quit", op_showpage},
        {"gstate", op_gstate}, {"setgstate", op_setgstate}, {"currentgstate", op_currentgstate}, {"add_res", op_add_res},
        {"get_res", op_get_res}, {"defineresource", op_defineresource},
        {"findresource", op_findresource}, {"resourcestatus", op_resourcestatus}, {"setglobal", op_pop}, {"setpacking", op_pop},
        {"setflat", op_pop}, {"setoverprint", op_pop}, {"setstrokeadjust", op_pop},
    });
}

} // namespace tracer::postscript
