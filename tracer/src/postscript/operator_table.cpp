/*
 * Builds the interpreter's operator list once, on the first call, by having each group append its
 * entries to one vector, and hands out a view of it.
 */
#include "operators.h"

#include "tracer/postscript/procset.h"

namespace tracer::postscript {

namespace {

std::size_t& core_count()
{
    static std::size_t n = 0;
    return n;
}

} // namespace

std::span<const PsOperator> operator_table()
{
    static const std::vector<PsOperator> table = [] {
        std::vector<PsOperator> t;
        add_stack_operators(t);
        add_control_operators(t);
        add_dictionary_operators(t);
        add_misc_operators(t);
        add_core_operators(t);
        add_graphics_operators(t);
        add_path_operators(t);
        add_colour_operators(t);
        add_file_operators(t);
        add_font_operators(t);
        add_device_operators(t);
        add_string_operators(t);
        // Later additions go last: moving the long-standing operators' names
        // and slots made the busiest lookups measurably slower.
        add_colour_readback_operators(t);
        add_rounded_path_operators(t);
        add_line_readback_operators(t);
        add_path_walk_operators(t);
        add_spaced_text_operators(t);
        // Taken before the procset group is added, so the count marks where that group's entries
        // begin; a group added below this line is left out of it.
        core_count() = t.size();
        add_procset_operators(t);
        return t;
    }();
    return table;
}

// Asks for the table first, because the count is 0 until the table has been built.
std::size_t core_operator_count()
{
    (void)operator_table();
    return core_count();
}

} // namespace tracer::postscript
